// libFuzzer entry for netunroll's CDL reader: any input must be read and
// bound, or refused with a kivException, within bounded memory and time.
// When the flat netlist stays small it is written too, and the hierarchy
// dumped, so that the writer walks what the reader built.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "kiv_alloc.h"
#include "kiv_exception.h"
#include "netunroll.h"
#include "fuzz_MemFile.h"

namespace {

constexpr double s_flatLimit = 20000;

// Leaf lines of the flat netlist of a subcircuit (each instance expanded);
// a hierarchy that contains itself counts as too large, which the writer
// would refuse anyway.
double flatSize(const cdlSubckt* subckt, std::unordered_map<const cdlSubckt*, double>& memo)
{
    auto it = memo.find(subckt);
    if (it != memo.end())
        return it->second;
    memo[subckt] = 2 * s_flatLimit; // in progress: a cycle through here is too large
    double size = 0;
    subckt->m_elements.walk([&](cdlElement* element) {
        if (!element->m_master)
            return;
        if (element->m_master->isSubCkt())
            size += flatSize(static_cast<const cdlSubckt*>(element->m_master), memo);
        else
            size += 1;
        if (size > s_flatLimit)
            size = 2 * s_flatLimit;
    });
    memo[subckt] = size;
    return size;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kivPageAlloc::Initialize();
    // netunroll's messages go to standard output; the fuzzer reports on
    // standard error, which stays.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzMemFile file("cdl", data, size);
    if (!file.ok())
        return 0;
    const std::string& path = file.path();
    try {
        io_NetUnroll netlist;
        netlist.read(path.c_str(), "TOP");
        // The first subcircuit of the walk serves as the top cell.
        cdlSubckt* top = nullptr;
        netlist.m_devices->walk([&](cdlDevice* device) {
            if (!top && device->isSubCkt())
                top = static_cast<cdlSubckt*>(device);
        });
        std::unordered_map<const cdlSubckt*, double> memo;
        if (top && flatSize(top, memo) <= s_flatLimit) {
            try {
                netlist.printHierachy(top->m_name);
                netlist.write("/dev/null", top->m_name, "/");
            } catch (kivException* e) {
                delete e;
            }
        }
    } catch (kivException* e) {
        delete e;
    }
    return 0;
}
