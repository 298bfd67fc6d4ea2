// libFuzzer entry for the technology text reader. Any input must end in a
// normal return or a kivException; and what the writer then saves without
// complaint must load again to its end.

#include <cstdlib>

#include "techFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    techFuzz::init();
    static const std::string input = techFuzz::scratch("techLoad_in");
    static const std::string output = techFuzz::scratch("techLoad_out");
    if (!techFuzz::writeBytes(input, data, size))
        return 0;
    cdb::library* lib = techFuzz::freshLibrary(0);
    bool loaded = false;
    try {
        loaded = lib->tech()->techLoad(input.c_str(), size % 2 == 1, size % 3 == 0);
    } catch (kivException* e) {
        delete e;
    }
    if (loaded && lib->tech()->techSave(output.c_str(), size % 5 == 0)) {
        cdb::library* again = techFuzz::freshLibrary(1);
        bool reloaded = false;
        try {
            reloaded = again->tech()->techLoad(output.c_str(), false, false);
        } catch (kivException* e) {
            delete e;
        }
        if (!reloaded) {
            std::fprintf(stderr, "saved technology does not load again\n");
            std::abort();
        }
    }
    return 0;
}
