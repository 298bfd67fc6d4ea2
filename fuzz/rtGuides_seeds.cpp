// Writes seed guide files for rtGuides_fuzz into the folder given: the
// fuzz design's guides as our writer writes them, and once more after the
// database has read them back.

#include <cstdio>
#include <string>

#include "rtGuides_input.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    rtGuidesFuzz::design d;
    const std::string first = std::string(argv[1]) + "/seed0";
    if (!d.db.writeGuides(first.c_str()))
        return 1;
    std::string summary;
    if (!d.db.loadGuides(first.c_str(), summary))
        return 1;
    const std::string second = std::string(argv[1]) + "/seed1";
    if (!d.db.writeGuides(second.c_str()))
        return 1;
    return 0;
}
