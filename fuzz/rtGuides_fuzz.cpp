// Feeds any bytes to the route guide reader as a file, on a database of
// 64 x 64 gcells and three layers, then stores and reads a chain on each
// net's first guide.

#include <cstddef>
#include <cstdint>

#include "fuzz_MemFile.h"
#include "rtGuides_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const rtGuidesFuzz::design s_design;
    rtRouteDB db = s_design.db;
    fuzzMemFile file("guides", data, size);
    if (!file.ok())
        return 0;
    std::string summary;
    if (!db.loadGuides(file.path().c_str(), summary))
        return 0;
    std::vector<rtGuide> guides;
    std::vector<rtPoint3> points;
    for (size_t n = 0; n < db.m_nets.size(); ++n) {
        db.guides(n, guides, true);
        if (!guides.empty() && db.addDetail(n, {{guides[0].box.x1, guides[0].box.y1, guides[0].zlo},
                                                 {guides[0].box.x2, guides[0].box.y1, guides[0].zhi}}))
            db.chain(n, db.m_nets[n].gnodes.size() - 1, points);
        db.clearDetail(n);
    }
    return 0;
}
