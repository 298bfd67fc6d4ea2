// Writes seed access-point files for rtTrgridAps_fuzz into the folder given:
// a clip grid's dump as the grid writes it (its "ap" lines flagged 0), and
// the same dump with the access points flagged 1, as a test would edit it.

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rtTech.h"
#include "rtTrGrid.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    rtTech tech;
    for (const char* name : {"M1", "M2", "M3"}) {
        rtLayer l;
        l.m_name = name;
        tech.m_layers.push_back(l);
    }
    rtTrGrid grid(tech);
    grid.routeBox = rtTrGrid::Rect(0, 0, 4000, 3000);
    grid.extBox = rtTrGrid::Rect(-2000, -2000, 6000, 5000);
    for (int n = 0; n < 3; ++n) {
        rtTrGrid::Net& net = grid.nets.emplace_back();
        for (int k = 0; k < 4; ++k)
            net.aps.push_back({100 * k + 10 * n, 200 * n - 50, k % 3});
    }
    const std::string first = std::string(argv[1]) + "/seed0";
    std::FILE* f = std::fopen(first.c_str(), "w");
    if (!f)
        return 1;
    grid.dump(f, 2);
    if (std::fclose(f) != 0)
        return 1;
    // The same lines with the flag set.
    std::FILE* in = std::fopen(first.c_str(), "r");
    const std::string second = std::string(argv[1]) + "/seed1";
    std::FILE* out = std::fopen(second.c_str(), "w");
    if (!in || !out)
        return 1;
    char* line = nullptr;
    size_t capacity = 0;
    for (ssize_t n; (n = getline(&line, &capacity, in)) >= 0;) {
        std::string s(line, size_t(n));
        if (s.rfind("ap ", 0) == 0 && s.size() >= 3 && s.compare(s.size() - 3, 3, " 0\n") == 0)
            s.replace(s.size() - 2, 1, "1");
        std::fputs(s.c_str(), out);
    }
    std::free(line);
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
