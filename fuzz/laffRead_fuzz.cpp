// libFuzzer entry for the LAFF reader: any input must end in a normal run of
// laffRead and its field readers, within bounded memory and time, with no
// file left open.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "laffRead.h"
#include "fuzz_MemFile.h"

namespace {

// Each record gets the field reader a host would use for it, so that every
// reader meets hostile operands.
void readFields(int token)
{
    char buf[64];
    int v[7];
    int count = 0;
    int values[32];
    switch (token) {
    case laffREC:
        laffReadRectangle(&v[0], &v[1], &v[2], &v[3], &v[4]);
        break;
    case laffAR:
    case laffDT:
        laffReadPoly(&v[0], &count, values, 32);
        break;
    case laffOB:
        laffReadClf(&v[0], &v[1], &count, values, 32);
        break;
    case laffCL:
        laffReadCellName(buf, int(sizeof buf));
        break;
    case laffLI:
        laffReadLibName(buf, int(sizeof buf));
        break;
    case laffAT:
        laffReadAttrName(buf, int(sizeof buf));
        break;
    case laffT:
        laffReadTextName(buf, int(sizeof buf));
        break;
    case laffCI:
        laffReadCircle(&v[0], &v[1], &v[2], &v[3]);
        break;
    case laffSN:
        laffReadSignalName(&v[0], &v[1], &v[2], &v[3], &v[4], buf, int(sizeof buf));
        break;
    case laffX:
        laffReadInstance(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], buf, int(sizeof buf));
        break;
    case laffNAME:
        laffReadName(&v[0], buf, int(sizeof buf));
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzMemFile file("laff", data, size);
    if (!file.ok())
        return 0;
    const std::string& path = file.path();
    // Every call consumes input, so the loop ends with the file.
    for (int token = laffRead(path.c_str()); token != 0; token = laffRead(nullptr))
        readFields(token);
    return 0;
}
