// libFuzzer entry for the compressed stream reader: any input read as gzip
// members and as a raw deflate stream must give its bytes or a kivException,
// within bounded memory and time.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "kiv_exception.h"
#include "kiv_stream.h"
#include "fuzz_MemFile.h"

namespace {

// A deflate stream expands at most about 1032:1, so the bytes one input can
// give are bounded; the line readers, byte reads and block reads take turns
// so that every path meets refills at odd places.
void readAll(const std::string& path, bool gzip)
{
    try {
        kivStreamReader r(path.c_str());
        if (gzip)
            r.gunzip(true);
        else
            r.inflate(true);
        std::string line;
        char block[777];
        for (int turn = 0;; ++turn) {
            bool more = true;
            switch (turn % 4) {
            case 0:
                more = r.readLine(line, turn % 8 == 0);
                break;
            case 1:
                more = r.readByte() >= 0;
                break;
            case 2:
                more = r.read(block, int(sizeof block)) > 0;
                break;
            default:
                more = r.readLine(true) != nullptr;
                break;
            }
            if (!more)
                break;
        }
    } catch (kivException* e) {
        delete e;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzMemFile file("stream", data, size);
    if (!file.ok())
        return 0;
    const std::string& path = file.path();
    readAll(path, true);
    readAll(path, false);
    return 0;
}
