// Writes seed inputs for grTracks_fuzz into the folder given: TRACK and
// GCELLGRID values as a DEF reader stores them, with grid settings.

#include <cstdio>
#include <string>
#include <vector>

#include "grTracks_input.h"

// Seeds are built with the same header that the fuzz target parses with, so both sides agree on
// the byte layout.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // The first call packs 2 and 2 into byte 0x22; the second packs 3 and 1 into 0x13 and sets
    // byte 1 to 1. In the third, the M3 line puts its second track at 2147483000 + 1000, past the
    // largest 32-bit int.
    const std::string seeds[] = {
        grTracksFuzz::encode(2, 2, false, {"TY 5 DO 12 STEP 20 LAYER M1", "TX 5 DO 15 STEP 20 LAYER M2"}),
        grTracksFuzz::encode(3, 1, true,
                             {"TY 5 DO 12 STEP 20 LAYER M1", "TX 0 DO 30 STEP 10 LAYER M2", "GX 0 DO 6 STEP 50",
                              "GY -10 DO 5 STEP 60", "GX 0 DO 9 STEP 0"}),
        grTracksFuzz::encode(1, 0, true, {"GY 0 DO 3 STEP 80", "TY 2147483000 DO 3 STEP 1000 LAYER M3"}),
        grTracksFuzz::encode(4, 4, false, {"TX -100 DO 100 STEP 7 LAYER M2", "TY 0 DO 2 STEP 300 LAYER M3"}),
    };
    int n = 0;
    for (const auto& s : seeds) {
        const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return 1;
        const std::string& bytes = s;
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // Closing comes first in the test, so the file is closed even after a short write, and a
        // failure to flush buffered bytes is caught too.
        if (std::fclose(f) != 0 || !ok)
            return 1;
    }
    return 0;
}
