// libFuzzer entry for the layer-properties reader: any input must end in a
// normal return (or a kivException from a full layer table).

#include "techFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    techFuzz::init();
    static const std::string input = techFuzz::scratch("lyp_in");
    if (!techFuzz::writeBytes(input, data, size))
        return 0;
    cdb::library* lib = techFuzz::freshLibrary(0);
    try {
        lib->tech()->techLoadLyp(input.c_str(), false, false);
    } catch (kivException* e) {
        delete e;
    }
    return 0;
}
