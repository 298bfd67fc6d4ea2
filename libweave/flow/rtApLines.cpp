// Reading access-point lines back from a clip-grid dump.

#include "rtApLines.h"

#include <climits>
#include <cstdint>
#include <string>

namespace {

// Lines longer than this hold no point worth reading; they are passed over
// whole, so that a stream without newlines cannot fill the memory.
constexpr size_t s_apLineMax = size_t(1) << 20;

bool apLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal int after optional white space and sign, as "%d" reads it; false
// without digits or outside the int range.
bool apLineInt(const char* s, size_t n, size_t& i, int& out)
{
    while (i < n && apLineSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    const size_t first = i;
    int64_t v = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i++] - '0');
        if (v > int64_t(INT_MAX) + 1)
            return false;
    }
    if (i == first)
        return false;
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    out = int(v);
    return true;
}

} // namespace

bool rtApLine(const char* line, size_t length, rtPoint3& p)
{
    if (length < 2 || line[0] != 'a' || line[1] != 'p')
        return false;
    size_t i = 2;
    int v[4] = {};
    for (int& x : v)
        if (!apLineInt(line, length, i, x))
            return false;
    if (v[3] != 1)
        return false;
    p.x = v[0];
    p.y = v[1];
    p.z = int((int64_t(v[2]) - 2) / 2);
    return true;
}

bool rtReadApLines(std::FILE* f, std::vector<rtPoint3>& out)
{
    if (!f)
        return false;
    std::vector<rtPoint3> points;
    std::string line;
    bool overlong = false;
    // A line is taken once its newline (or the end of the file) is read.
    auto take = [&] {
        rtPoint3 p;
        if (!overlong && rtApLine(line.data(), line.size(), p))
            points.push_back(p);
        line.clear();
        overlong = false;
    };
    for (int c; (c = std::getc(f)) != EOF;) {
        if (c == '\n') {
            take();
        } else if (!overlong) {
            line.push_back(char(c));
            if (line.size() > s_apLineMax) {
                overlong = true;
                line.clear();
            }
        }
    }
    if (std::ferror(f))
        return false;
    if (!line.empty() || overlong)
        take();
    out.insert(out.end(), points.begin(), points.end());
    return true;
}
