// Feeds any bytes to the checkpoint reader as a file, on a small fixed
// design; a file it takes is committed into the design and then written
// again, which must succeed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_MemFile.h"
#include "rtCheckpoint_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rtCheckpointFuzz::design s_design;
    fuzzMemFile file("checkpoint", data, size);
    if (!file.ok())
        return 0;
    rtDetailRouter& r = *s_design.router;
    std::vector<unsigned char> loaded(r.m_nets.size(), 0);
    if (!r.loadCheckpoint(file.path(), loaded))
        return 0;
    static const std::string s_out = "/tmp/rtCheckpoint_fuzz_" + std::to_string(getpid()) + ".ckpt";
    if (!r.saveCheckpoint(s_out))
        std::abort();
    return 0;
}
