// A debug check that the design objects of every routed piece still match
// the path the router keeps for it.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db_Net.h"
#include "db_Obj.h"
#include "db_Path.h"
#include "db_ViaInst.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtTech.h"

namespace {

// Reduces a piece's path and its design objects to text keys and compares the two sorted lists.
// Wires and paths share one key builder, so equal geometry gives equal text on both sides. The
// check does nothing unless its environment variable is set, and it reports differences without
// repairing them.
std::string stalePathKey(int layerNum, const std::vector<cdb::Point>& pts)
{
    // Ends and bounding box stand for the whole point list, which must not be empty. Points (0,0),
    // (10,0), (10,5) on layer 3 give "P 3 0,0 10,5 0 0 10 5". A bend the other way round gives the
    // same key; reversed points give another.
    int x1 = INT_MAX, y1 = INT_MAX, x2 = INT_MIN, y2 = INT_MIN;
    for (const cdb::Point& p : pts) {
        x1 = std::min(x1, p.x), y1 = std::min(y1, p.y);
        x2 = std::max(x2, p.x), y2 = std::max(y2, p.y);
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "P %d %d,%d %d,%d %d %d %d %d", layerNum, pts.front().x, pts.front().y,
                  pts.back().x, pts.back().y, x1, y1, x2, y2);
    return buf;
}

// The keys of a piece's path: wires of two or more points, and vias that
// resolve to a via of their cut.
void stalePathKeys(const rtTech& tech, const rtRoutedPath& path, std::vector<std::string>& out)
{
    for (const rtRoutedPath::Wire& w : path.wires)
        if (w.points.size() >= 2 && w.layer >= 0 && size_t(w.layer) < tech.m_layers.size())
            out.push_back(stalePathKey(tech.m_layers[size_t(w.layer)].m_num, w.points));
    // The key uses the layer's m_num above because the objects report that number, not the index
    // into m_layers. A via's key is its place alone, without layer or variant, as on the object
    // side.
    for (const rtRoutedPath::Via& v : path.vias) {
        if (v.layer < 0 || size_t(v.layer) >= tech.m_cuts.size())
            continue;
        const rtCut& cut = tech.m_cuts[size_t(v.layer)];
        const cdb::via* via =
            v.variant >= 0 && size_t(v.variant) < cut.vias.size() ? cut.vias[size_t(v.variant)] : cut.via;
        if (!via)
            continue;
        char buf[80];
        std::snprintf(buf, sizeof buf, "V %d,%d", v.at.x, v.at.y);
        out.push_back(buf);
    }
}

// Each object yields one key. Null objects, paths without usable points and other types get texts
// that no path key can equal, so they show up as differences.
void staleObjectKeys(const std::vector<cdb::dbObj*>& objects, std::vector<std::string>& out)
{
    char buf[160];
    for (const cdb::dbObj* obj : objects) {
        if (!obj) {
            out.push_back("null");
            continue;
        }
        const int type = obj->objType();
        if (type == 8) {
            // The path's own points, not a copy to free.
            const unsigned n = obj->nPoints();
            const cdb::Point* pts = static_cast<const cdb::path*>(obj)->points();
            if (!pts || n < 2) {
                out.push_back("P ?");
                continue;
            }
            out.push_back(stalePathKey(obj->layer(), std::vector<cdb::Point>(pts, pts + n)));
        } else if (type == 10) {
            const cdb::Point& o = static_cast<const cdb::viaInst*>(obj)->origin();
            std::snprintf(buf, sizeof buf, "V %d,%d", o.x, o.y);
            out.push_back(buf);
        } else {
            std::snprintf(buf, sizeof buf, "O %d", type);
            out.push_back(buf);
        }
    }
}

// The keys of a that b lacks, each as " [key]"; a and b sorted.
std::string staleOnly(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::string s;
    // Tests presence, not count: a key held twice by a and once by b is not listed, although the
    // lists differ and the piece is counted.
    for (const std::string& k : a)
        if (!std::binary_search(b.begin(), b.end(), k))
            s += " [" + k + "]";
    return s;
}

} // namespace

void rtDetailRouter::staleCheck(const char* stage) const
{
    // Being set is enough; the variable's value is not read.
    if (!std::getenv("ZEVOZEDAR_DR_STALECHECK"))
        return;
    const char* st = stage ? stage : "";
    long long pieces = 0, bad = 0, badNets = 0;
    std::vector<std::string> fromPath, fromDesign;
    for (const NetState& ns : m_nets) {
        bool netBad = false;
        for (size_t i = 0; i < ns.pieces.size(); ++i) {
            const Piece& p = ns.pieces[i];
            ++pieces;
            fromPath.clear();
            fromDesign.clear();
            stalePathKeys(*m_tech, p.path, fromPath);
            staleObjectKeys(p.objects, fromDesign);
            // Objects may stand in another order than the path's wires and vias, so both lists are
            // sorted; staleOnly's binary search needs that too.
            std::sort(fromPath.begin(), fromPath.end());
            std::sort(fromDesign.begin(), fromDesign.end());
            if (fromPath == fromDesign)
                continue;
            // Details are printed for the first five bad pieces of a call, while the totals go on
            // counting.
            if (bad < 5)
                rtNote("  STALE %s: net %s piece %zu: path only%s; design only%s\n", st,
                       ns.net ? ns.net->name() : "", i, staleOnly(fromPath, fromDesign).c_str(),
                       staleOnly(fromDesign, fromPath).c_str());
            ++bad;
            netBad = true;
        }
        badNets += netBad ? 1 : 0;
    }
    rtNote("STALECHECK %s: %lld of %lld pieces in %lld nets don't match their paths\n", st, bad, pieces, badNets);
}
