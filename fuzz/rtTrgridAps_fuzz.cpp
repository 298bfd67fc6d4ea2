// Feeds any bytes to the single-clip test's access-point reader as a file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_MemFile.h"
#include "rtApLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzMemFile file("aps", data, size);
    if (!file.ok())
        return 0;
    std::FILE* f = std::fopen(file.path().c_str(), "r");
    if (!f)
        return 0;
    std::vector<rtPoint3> points;
    rtReadApLines(f, points);
    std::fclose(f);
    return 0;
}
