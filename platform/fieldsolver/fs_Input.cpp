// Reading the solver's list and panel files. Everything read is outside
// input: numbers must be finite, panels must have area, and the panel count
// is bounded, so a hostile file ends in a clear message, never a huge
// allocation or a singular system.

#include "fs_Problem.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// The prefix for messages about one line: where("a.lst", 3) gives "a.lst:3: ". Lines count from 1.
std::string where(const std::string& name, size_t line)
{
    return name + ":" + std::to_string(line) + ": ";
}

// Splits at runs of white space, so neither leading nor repeated blanks give empty words. A blank
// line gives an empty list, which callers must test before they look at w[0].
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        // The cast matters: isspace is undefined for a negative char, which a byte above 127 can
        // be.
        while (i < line.size() && std::isspace((unsigned char)line[i]))
            ++i;
        size_t j = i;
        while (j < line.size() && !std::isspace((unsigned char)line[j]))
            ++j;
        if (j > i)
            out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Takes the word only if strtod uses all of it: "1.5x" stops at the x and fails. The isfinite test
// turns down "inf" and "nan", and "1e999", which overflows to infinity. v is written even when the
// result is false.
bool number(const std::string& w, double& v)
{
    char* end = nullptr;
    v = std::strtod(w.c_str(), &end);
    return end && *end == 0 && end != w.c_str() && std::isfinite(v);
}


// Adds one panel, or two triangles for a warped quadrilateral, and throws if it is degenerate or
// the list is full. `at` is the finished file and line prefix for the messages.
void addPanel(fs_Problem& out, fs_Panel p, const std::string& at)
{
    if (out.panels.size() >= fs_maxPanels)
        throw fs_Error(at + "more than " + std::to_string(fs_maxPanels) + " panels");
    // The longest edge, which makes the limits below relative: the same shape passes or fails
    // alike in metres and in microns.
    double size = 0;
    for (int i = 0; i < p.corners; ++i)
        size = std::max(size, fs_norm(fs_sub(p.v[i], p.v[(i + 1) % p.corners])));
    // Twice the vector area, from the fan's triangles: a flat panel far from
    // the origin stays flat.
    fs_Vec n{0, 0, 0};
    for (int i = 1; i + 1 < p.corners; ++i) {
        fs_Vec c = fs_fanCross(p, i);
        n = {n.x + c.x, n.y + c.y, n.z + c.z};
    }
    double area = fs_norm(n) / 2;
    // A triangle with a 1 m base and a height of 1e-12 m has an area of 5e-13, under the limit of
    // 1e-12, and is refused. Coinciding corners leave size at 0.
    if (!(size > 0) || !std::isfinite(area) || area <= 1e-12 * size * size)
        throw fs_Error(at + "a panel with no area");
    if (p.corners == 4) {
        // A warped quadrilateral is two triangles.
        fs_Vec un{n.x / (2 * area), n.y / (2 * area), n.z / (2 * area)};
        // How far corners 2 and 3 lie from the plane through corner 0 across the mean normal. On a
        // unit square with corner 3 lifted by 0.001 this is about 0.0005, far above the limit of
        // 1e-6, so the panel is split.
        double off = std::fabs(fs_dot(fs_sub(p.v[3], p.v[0]), un)) + std::fabs(fs_dot(fs_sub(p.v[2], p.v[0]), un));
        if (off > 1e-6 * size) {
            fs_Panel a = p, b = p;
            a.corners = b.corners = 3;
            // Cut along the diagonal from corner 0 to corner 2: a keeps corners 0, 1, 2 and b
            // takes 0, 2, 3, so both keep the winding of the whole.
            b.v[1] = p.v[2];
            b.v[2] = p.v[3];
            // Both halves are tested before either is stored. The whole can have area while one
            // half has none, as when two neighbouring corners coincide.
            for (const fs_Panel* t : {&a, &b}) {
                fs_Vec tn = fs_cross(fs_sub(t->v[1], t->v[0]), fs_sub(t->v[2], t->v[0]));
                if (fs_norm(tn) <= 1e-12 * size * size)
                    throw fs_Error(at + "a panel with no area");
            }
            // The test at the top made sure of one free place only; a split needs two.
            if (out.panels.size() + 2 > fs_maxPanels)
                throw fs_Error(at + "more than " + std::to_string(fs_maxPanels) + " panels");
            out.panels.push_back(a);
            out.panels.push_back(b);
            return;
        }
    }
    out.panels.push_back(p);
}

// Reads one line of at most fs_maxLineLength bytes; false at the end.
bool readLine(std::istream& in, const std::string& name, size_t lineNo, std::string& line)
{
    line.clear();
    std::streambuf* buf = in.rdbuf();
    // After a last line without a newline, the eofbit set below makes the next call stop here.
    if (!buf || !in.good())
        return false;
    bool any = false;
    for (;;) {
        int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            // Bytes read before the end still count as a line, so a file need not end in a
            // newline.
            return any;
        }
        any = true;
        if (c == '\n')
            return true;
        // Tested before the byte is stored, so the line never grows past the limit; one of exactly
        // that length still passes if its newline follows.
        if (line.size() >= fs_maxLineLength)
            throw fs_Error(where(name, lineNo) + "a line longer than " + std::to_string(fs_maxLineLength) +
                           " bytes");
        line.push_back(char(c));
    }
}

} // namespace

std::unique_ptr<std::istream> fs_openFile(const std::string& path)
{
    std::error_code ec;
    // Opening a directory can succeed on Linux and fail only when read, hence the separate test.
    // With the error_code form a missing path gives false instead of an exception, and the open
    // below reports it.
    if (std::filesystem::is_directory(path, ec))
        throw fs_Error(path + ": is a directory, not a file");
    auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*in)
        throw fs_Error(path + ": cannot open it for reading");
    return in;
}

// Appends one conductor's panels, moved by offset. out.conductors must already hold the entry
// numbered `conductor`, since the title is stored there.
void fs_readPanels(std::istream& in, const std::string& name, int conductor, fs_Vec offset, fs_Problem& out)
{
    std::string line;
    size_t lineNo = 0;
    bool title = true;
    while (readLine(in, name, lineNo + 1, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first line is the title whatever it holds, even if it is blank or looks like a
        // panel.
        if (title) {
            out.conductors[size_t(conductor)].title = line;
            title = false;
            continue;
        }
        std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '*')
            continue;
        int corners = w[0] == "Q" || w[0] == "q" ? 4 : (w[0] == "T" || w[0] == "t" ? 3 : 0);
        if (corners == 0)
            throw fs_Error(where(name, lineNo) + "unknown line \"" + w[0] + "\"");
        // The letter, a name and three coordinates a corner: 14 words for Q, 11 for T. The name
        // must be there but is not used.
        if (w.size() < size_t(2 + 3 * corners))
            throw fs_Error(where(name, lineNo) + "a panel needs a name and " + std::to_string(3 * corners) +
                           " coordinates");
        if (w.size() > size_t(2 + 3 * corners))
            throw fs_Error(where(name, lineNo) + "\"" + w[size_t(2 + 3 * corners)] +
                           "\" after the panel's coordinates");
        fs_Panel p;
        p.corners = corners;
        p.conductor = conductor;
        for (int i = 0; i < corners; ++i) {
            double c[3];
            for (int k = 0; k < 3; ++k) {
                if (!number(w[size_t(2 + 3 * i + k)], c[k]))
                    throw fs_Error(where(name, lineNo) + "\"" + w[size_t(2 + 3 * i + k)] + "\" is not a number");
            }
            p.v[i] = {c[0] + offset.x, c[1] + offset.y, c[2] + offset.z};
            // Tested after the offset is added, so the limit holds for the final position.
            if (!(std::fabs(p.v[i].x) <= fs_maxCoordinate && std::fabs(p.v[i].y) <= fs_maxCoordinate &&
                  std::fabs(p.v[i].z) <= fs_maxCoordinate))
                throw fs_Error(where(name, lineNo) + "a panel out of range (a corner beyond " +
                               std::to_string(int(fs_maxCoordinate)) + " metres)");
        }
        addPanel(out, p, where(name, lineNo));
    }
    if (in.bad())
        throw fs_Error(name + ": read error");
    // Still set only if no line was read at all. A file with just a title passes here and is
    // reported by fs_readList as having no panels.
    if (title)
        throw fs_Error(name + ": empty panel file");
}

void fs_readList(std::istream& list, const std::string& listName, const fs_Opener& open, fs_Problem& out)
{
    std::string line;
    size_t lineNo = 0;
    while (readLine(list, listName, lineNo + 1, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '*')
            continue;
        if (w[0] != "C" && w[0] != "c")
            throw fs_Error(where(listName, lineNo) + "unknown line \"" + w[0] + "\"");
        // The words are C, the file, the permittivity and the x, y and z offsets; any after the
        // sixth are not looked at.
        if (w.size() < 6)
            throw fs_Error(where(listName, lineNo) + "a conductor line needs a file, a permittivity and 3 offsets");
        double v[4];
        for (int k = 0; k < 4; ++k) {
            if (!number(w[size_t(2 + k)], v[k]))
                throw fs_Error(where(listName, lineNo) + "\"" + w[size_t(2 + k)] + "\" is not a number");
        }
        if (!(v[0] > 0))
            throw fs_Error(where(listName, lineNo) + "the permittivity must be above 0");
        // An exact comparison: 3.9 and 3.90 read as the same number, 3.9 and 3.9001 do not.
        if (!out.conductors.empty() && v[0] != out.conductors[0].permittivity)
            throw fs_Error(where(listName, lineNo) + "every conductor must lie in the same dielectric");
        // The entry must come before its panels are read: fs_readPanels writes the title into it,
        // and its index is the new size less one.
        out.conductors.push_back({w[1], std::string(), v[0]});
        // The opener must return a stream or throw, as the result is dereferenced at once.
        std::unique_ptr<std::istream> in = open(w[1]);
        fs_readPanels(*in, w[1], int(out.conductors.size()) - 1, {v[1], v[2], v[3]}, out);
    }
    if (list.bad())
        throw fs_Error(listName + ": read error");
    if (out.conductors.empty())
        throw fs_Error(listName + ": no conductors");
    // Checked once the whole list is read, by marking each conductor that some panel names.
    std::vector<char> has(out.conductors.size(), 0);
    for (auto& p : out.panels)
        has[size_t(p.conductor)] = 1;
    for (size_t i = 0; i < has.size(); ++i)
        if (!has[i])
            throw fs_Error(out.conductors[i].file + ": no panels");
}

// Writes the title line and then a Q or T line a panel, in the form fs_readPanels takes, with the
// conductor's number as the panel's name. Offsets are already in the corners, so reading it back
// needs an offset of zero.
std::string fs_writePanels(const std::string& title, const std::vector<fs_Panel>& panels)
{
    std::string out = title + "\n";
    char buf[400];
    for (const fs_Panel& p : panels) {
        int n = std::snprintf(buf, sizeof buf, "%c %d", p.corners == 4 ? 'Q' : 'T', p.conductor);
        out.append(buf, size_t(n));
        for (int i = 0; i < p.corners; ++i) {
            // 17 significant digits bring back the same double when read. Each number takes at
            // most 24 characters, so three with their blanks need 75 of the buffer's 400 and n is
            // never a truncated length.
            n = std::snprintf(buf, sizeof buf, " %.17g %.17g %.17g", p.v[i].x, p.v[i].y, p.v[i].z);
            out.append(buf, size_t(n));
        }
        out += "\n";
    }
    return out;
}
