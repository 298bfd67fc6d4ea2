// Writes seed checkpoints for rtCheckpoint_fuzz into the folder given: the
// fuzz design's router empty, and holding pieces of wires and vias, a
// placeholder piece, failed terminals and markers, as saveCheckpoint writes
// them.

#include <cstdio>
#include <string>

#include "rtCheckpoint_input.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    rtCheckpointFuzz::design d;
    rtDetailRouter& r = *d.router;
    const std::string folder = argv[1];
    if (!r.saveCheckpoint(folder + "/seed0"))
        return 1;
    int k = 0;
    for (rtDetailRouter::NetState& ns : r.m_nets) {
        ++k;
        ns.failedPins = k;
        ns.wireLength = 1000 * k;
        ns.failBoxes = {cdb::Rect(100 * k, 100, 100 * k + 50, 150)};
        rtDetailRouter::Terminal t;
        t.point = cdb::Point(100 * k, 100);
        t.access = {rtPoint3{100 * k, 100, 0}};
        ns.failedTerminals = {t};
        rtDetailRouter::Piece p;
        rtRoutedPath::Wire w;
        w.layer = 0;
        w.points = {cdb::Point(1000, 1000 * k), cdb::Point(3000, 1000 * k)};
        p.path.wires.push_back(w);
        w.layer = 1;
        w.points = {cdb::Point(3000, 1000 * k), cdb::Point(3000, 1000 * k + 600)};
        p.path.wires.push_back(w);
        p.path.vias.push_back(rtRoutedPath::Via{0, cdb::Point(3000, 1000 * k), k - 2});
        p.path.points3 = {rtPoint3{1000, 1000 * k, 0}, rtPoint3{3000, 1000 * k, 0}, rtPoint3{3000, 1000 * k, 1}};
        p.links = rtPieceLink{0, 1, -1, -1};
        ns.pieces.push_back(p);
    }
    rtMarker m;
    m.type = 3;
    m.layer = 1;
    m.box = cdb::Rect(10, 10, 90, 90);
    m.nets = {r.m_nets[0].net, r.m_nets[1].net};
    r.m_markers = {m};
    if (!r.saveCheckpoint(folder + "/seed1"))
        return 1;
    // Read back: the pieces committed, then written once more with objects.
    std::vector<unsigned char> loaded(r.m_nets.size(), 0);
    if (!r.loadCheckpoint(folder + "/seed1", loaded))
        return 1;
    return r.saveCheckpoint(folder + "/seed2") ? 0 : 1;
}
