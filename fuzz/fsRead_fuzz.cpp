// libFuzzer entry for the field solver's reader: any input must end in a
// normal read or an fs_Error, within bounded memory. The input is a list file
// and, after the first zero byte, the panel file every "C" line names; the
// whole input is also read as a panel file. Small problems that read cleanly
// are solved too, so hostile geometry meets the solver.

#include "fs_Problem.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t zero = all.find('\0');
    std::string list = all.substr(0, zero);
    std::string panels = zero == std::string::npos ? std::string() : all.substr(zero + 1);
    fs_Opener open = [&](const std::string&) -> std::unique_ptr<std::istream> {
        return std::make_unique<std::istringstream>(panels);
    };
    fs_Problem p;
    try {
        std::istringstream in(list);
        fs_readList(in, "input.lst", open, p);
        if (p.panels.size() <= 48 && p.conductors.size() <= 4) {
            fs_Options o;
            fs_solve(p, o);
            o.method = fs_Method::accelerated;
            o.depth = 2;
            fs_solve(p, o);
        }
    } catch (const fs_Error&) {
    }
    fs_Problem q;
    q.conductors.push_back({"f", "", 1});
    try {
        std::istringstream in(all);
        fs_readPanels(in, "f", 0, {0, 0, 0}, q);
    } catch (const fs_Error&) {
    }
    return 0;
}
