// Shared by the router's TRACK/GCELLGRID fuzz target and its seed program:
// how one input becomes cell-view properties and grid settings.
//
// Byte 0: tracks per gcell in x (low nibble) and y (high nibble); byte 1 bit
// 0: take the DEF gcell grid. The rest is lines: "T..." becomes a TRACK
// property with the text after the T, "G..." a GCELLGRID property; other
// lines are skipped.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace grTracksFuzz {

struct Input {
    int tracksX = 1;
    int tracksY = 1;
    bool defGrid = false;
    std::vector<std::pair<std::string, std::string>> props; // name, value
};

inline Input parse(const uint8_t* data, size_t size)
{
    Input in;
    if (size < 2)
        return in;
    in.tracksX = data[0] & 0xf;
    in.tracksY = data[0] >> 4;
    in.defGrid = data[1] & 1;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    size_t pos = 0;
    int n = 0;
    while (pos < text.size() && in.props.size() < 64) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line.find('\0') != std::string::npos)
            continue;
        const std::string suffix = std::to_string(n++);
        if (line[0] == 'T')
            in.props.emplace_back("TRACK" + suffix, line.substr(1));
        else if (line[0] == 'G')
            in.props.emplace_back("GCELLGRID" + suffix, line.substr(1));
    }
    return in;
}

inline std::string encode(int tracksX, int tracksY, bool defGrid, const std::vector<std::string>& lines)
{
    std::string out;
    out += char((tracksX & 0xf) | ((tracksY & 0xf) << 4));
    out += char(defGrid ? 1 : 0);
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

} // namespace grTracksFuzz
