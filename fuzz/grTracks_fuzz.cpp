// Feeds TRACK and GCELLGRID property values through the global router's
// readers and set-up: grReadTracks, grReadGcellGrid, getLayerInfo,
// setCellSize, createGraph and computeCapacity on a small technology.

#include <cstddef>
#include <cstdint>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Properties.h"
#include "grRoute.h"
#include "grTracks_input.h"
#include "techFuzzSupport.h"

namespace {

cdb::cellView* topView()
{
    static cdb::cellView* s_cv = nullptr;
    if (s_cv)
        return s_cv;
    techFuzz::init();
    cdb::library* lib = techFuzz::freshLibrary(0);
    cdb::techFile* t = lib->tech();
    const struct {
        short number;
        const char* name;
        db_RouteDir dir;
        int pitch;
    } layers[] = {{3, "M1", HORIZONTAL, 20}, {5, "M2", VERTICAL, 20}, {7, "M3", HORIZONTAL, 40}};
    for (const auto& l : layers) {
        t->setLayerName(l.number, l.name);
        t->setLayerPurpose(l.number, "net");
        t->layerTable(l.number).m_defined = true;
        t->setLayerType(l.number, ROUTING);
        t->setLayerDir(l.number, l.dir);
        t->setLayerPitch(l.number, l.pitch);
        t->setLayerOffset(l.number, 5);
        t->setLayerWidth(l.number, 8);
        t->setLayerSpacing(l.number, 8);
    }
    cdb::cell* c = lib->dbCreateCell("top");
    s_cv = new cdb::cellView;
    s_cv->lib(lib);
    s_cv->setCell(c);
    c->addCellView(s_cv);
    // Small enough that a gcell of one unit still gives a graph that fits.
    s_cv->dbCreateRect(cdb::Rect(0, 0, 300, 240), cdb::cellView::boundaryLayer, false);
    s_cv->dbCreateRect(cdb::Rect(40, 40, 120, 60), 3, false);
    s_cv->dbCreateRect(cdb::Rect(100, 10, 110, 200), 5, false);
    s_cv->update(false);
    return s_cv;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cdb::cellView* cv = topView();
    const grTracksFuzz::Input in = grTracksFuzz::parse(data, size);
    for (const auto& [name, value] : in.props)
        cv->dbAddProp(name.c_str(), value.c_str());

    (void)grReadTracks(cv);
    (void)grReadGcellGrid(cv);
    {
        grRoute gr(cv);
        gr.m_tracksPerGcellX = in.tracksX;
        gr.m_tracksPerGcellY = in.tracksY;
        gr.m_useDefGcellGrid = in.defGrid;
        gr.m_options.m_keepRunTracks = true;
        gr.m_options.m_obstacles.push_back({1, cdb::Rect(30, 30, 90, 90)});
        if (gr.getLayerInfo()) {
            gr.setCellSize();
            // The flow stops before the graph when a gcell has no size.
            if (gr.m_gcellWidth > 0 && gr.m_gcellHeight > 0) {
                gr.createGraph();
                gr.computeCapacity();
            }
        }
    }

    for (const auto& [name, value] : in.props)
        cv->dbDeleteProp(name.c_str());
    return 0;
}
