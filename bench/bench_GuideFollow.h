// How a routed design follows the guide file it was routed from, measured
// apart from the router: from the cell view's own figures and the file's
// text alone.
//
// Wire is the centre-line length of the top cell's paths of a net on a
// routing layer. Its share outside the guides is the length of those centre
// lines outside every rectangle that the file gives the net on the path's
// layer (closed rectangles, not grown: contest terms). A dangling end is a
// path end from which the wire runs further than a minimum-area patch could
// reach (the layer's minimum area over its width, plus one width) before
// it meets other metal of its net on its layer: another path, a via pad or
// a pin of an instance, one level deep. A path's own bends join it.
//
// The calling thread only; the design is only read.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_KdTree.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Pin.h"
#include "db_Techfile.h"
#include "db_Transform.h"
#include "db_Via.h"
#include "db_ViaInst.h"

namespace benchGuides {

struct followFigures {
    double wire = 0;    // database units
    double outside = 0; // of it outside the net's guides
    int danglingEnds = 0;
};

namespace detail {

struct metal {
    std::string name;
    int width = 0;
    int64_t minArea = 0;
};

// A routing layer's figure of one owner: its box and the object it came
// from (a path's segments share their path).
struct piece {
    cdb::Rect box;
    const void* source = nullptr;
};

inline cdb::Rect mappedBox(const cdb::transform& t, const cdb::Rect& b)
{
    const cdb::PointF a = t.map(double(b.x1), double(b.y1)), c = t.map(double(b.x2), double(b.y2));
    const int x1 = int(std::llround(std::min(a.x, c.x))), x2 = int(std::llround(std::max(a.x, c.x)));
    const int y1 = int(std::llround(std::min(a.y, c.y))), y2 = int(std::llround(std::max(a.y, c.y)));
    return cdb::Rect(x1, y1, x2, y2);
}

template <class F>
void eachObject(cdb::cellView* cv, short layer, F f)
{
    cdb::lpp* l = cv->getLpp(layer);
    if (!l)
        return;
    cdb::kdtree::iterator it(l->m_tree);
    while (cdb::dbObj* obj = it.next())
        if (!obj->isDead())
            f(obj);
}

// The boxes of a path's segments, each grown by half the width across and
// by the path's extension at its ends (half the width at bends).
inline void pathBoxes(const cdb::path* p, std::vector<cdb::Rect>& out)
{
    out.clear();
    const unsigned n = p->nPoints();
    const cdb::Point* pts = p->points();
    const int h = p->width() / 2;
    for (unsigned i = 0; i + 1 < n; ++i) {
        const cdb::Point a = pts[i], b = pts[i + 1];
        const int ea = i == 0 ? p->beginExt() : h, eb = i + 2 == n ? p->endExt() : h;
        if (a.y == b.y) {
            const bool up = a.x <= b.x;
            out.push_back(cdb::Rect(up ? a.x - ea : b.x - eb, a.y - h, up ? b.x + eb : a.x + ea, a.y + h));
        } else {
            const bool up = a.y <= b.y;
            out.push_back(cdb::Rect(a.x - h, up ? a.y - ea : b.y - eb, a.x + h, up ? b.y + eb : a.y + ea));
        }
    }
}

// The length of [lo, hi] that no interval of the list covers.
inline double uncovered(double lo, double hi, std::vector<std::pair<double, double>>& cover)
{
    std::sort(cover.begin(), cover.end());
    double done = lo, free = 0;
    for (const auto& [a, b] : cover) {
        if (a > done)
            free += std::min(a, hi) - done;
        done = std::max(done, b);
        if (done >= hi)
            break;
    }
    return free + std::max(0.0, hi - done);
}

} // namespace detail

// Reads the guide file (net name, "(", "x1 y1 x2 y2 layer" lines, ")") into
// per-net, per-layer-name rectangles.
inline std::map<std::string, std::map<std::string, std::vector<cdb::Rect>>> readGuides(const std::string& file)
{
    std::map<std::string, std::map<std::string, std::vector<cdb::Rect>>> out;
    std::ifstream in(file);
    std::string line, net;
    bool inside = false;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string first;
        if (!(s >> first))
            continue;
        if (first == "(") {
            inside = true;
        } else if (first == ")") {
            inside = false;
        } else if (!inside) {
            net = first;
            out[net];
        } else {
            long long x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            std::string layer;
            std::istringstream r(line);
            if (r >> x1 >> y1 >> x2 >> y2 >> layer)
                out[net][layer].push_back(cdb::Rect(int(x1), int(y1), int(x2), int(y2)));
        }
    }
    return out;
}

// Measures the routed view against the guide file.
inline followFigures follow(cdb::cellView* top, const std::string& guideFile)
{
    using namespace detail;
    followFigures f;
    const auto guides = readGuides(guideFile);
    cdb::library* lib = top->lib();
    cdb::techFile* t = lib->tech();
    // Routing layers and every layer number drawn on one (any purpose).
    std::vector<metal> metals;
    std::map<std::string, int> byName;
    for (int n = 0; n <= cdb::techFile::lastUserLayer; ++n) {
        const char* name = t->getLayerName(short(n), false);
        const char* purpose = t->getLayerPurpose(short(n), false);
        if (name && *name && t->getLayerType(short(n)) == ROUTING && purpose && std::string(purpose) == "net") {
            metals.push_back({name, t->getLayerWidth(short(n)), t->getLayerArea(short(n))});
            byName[name] = int(metals.size()) - 1;
        }
    }
    std::map<short, int> metalOf;
    for (int n = 0; n <= cdb::techFile::lastUserLayer; ++n) {
        const char* name = t->getLayerName(short(n), false);
        const auto it = name ? byName.find(name) : byName.end();
        if (it != byName.end())
            metalOf[short(n)] = it->second;
    }
    // Every owner's metal by (net, layer).
    std::map<std::pair<const cdb::net*, int>, std::vector<piece>> owned;
    std::vector<std::pair<cdb::path*, int>> paths;
    std::vector<cdb::Rect> boxes;
    for (const auto& [num, d] : metalOf)
        eachObject(top, num, [&](cdb::dbObj* obj) {
            const cdb::net* n = obj->getNet();
            if (!n)
                return;
            auto& list = owned[{n, d}];
            if (obj->objType() == 8) {
                auto* p = static_cast<cdb::path*>(obj);
                paths.push_back({p, d});
                pathBoxes(p, boxes);
                for (const cdb::Rect& b : boxes)
                    list.push_back({b, p});
            } else {
                list.push_back({obj->bBox(), obj});
            }
        });
    const cdb::transform identity(R0, 1.0, cdb::Point(0, 0));
    auto addVias = [&](cdb::cellView* cv, const cdb::transform& at, auto ownerOf) {
        eachObject(cv, cdb::viaInst::viaInstLayer, [&](cdb::dbObj* obj) {
            if (obj->objType() != 10)
                return;
            auto* vi = static_cast<cdb::viaInst*>(obj);
            const cdb::via* v = vi->getVia();
            const cdb::net* n = ownerOf(obj);
            if (!v || !n)
                return;
            const cdb::transform place = at.compose(cdb::transform(vi->orient(), 1.0, vi->origin()));
            for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next) {
                const auto it = metalOf.find(e->m_layer);
                if (it != metalOf.end())
                    owned[{n, it->second}].push_back({mappedBox(place, e->m_rect), obj});
            }
        });
    };
    addVias(top, identity, [](cdb::dbObj* obj) { return obj->getNet(); });
    // Instance pins: a master's figure belongs to the top net on the
    // instance's terminal of its net's first pin (else of the net's name).
    std::map<std::pair<cdb::inst*, std::string>, const cdb::net*> terminal;
    cdb::dbNameForEach(top->netTable(), [&](cdb::net* n) {
        if (n && n->instPins())
            for (cdb::instPin* ip : *n->instPins())
                if (ip && ip->getInst() && ip->name())
                    terminal[{ip->getInst(), ip->name()}] = n;
    });
    cdb::dbNameForEach(top->instTable(), [&](cdb::inst* in) {
        if (!in || in->objType() != 4 || !in->master())
            return;
        cdb::cellView* master = in->master();
        const cdb::transform at = in->placement();
        std::map<const cdb::dbObj*, cdb::net*> ports;
        cdb::dbNameForEach(master->netTable(), [&](cdb::net* mn) {
            if (mn && mn->pins())
                for (cdb::pin* p : *mn->pins())
                    if (p && p->ports())
                        for (cdb::shape* s : *p->ports())
                            ports[reinterpret_cast<const cdb::dbObj*>(s)] = mn;
        });
        auto ownerOf = [&](cdb::dbObj* obj) -> const cdb::net* {
            cdb::net* mn = obj->getNet();
            const auto it = ports.find(obj);
            if (it != ports.end())
                mn = it->second;
            if (!mn)
                return nullptr;
            const char* term = mn->name();
            if (mn->pins())
                for (cdb::pin* p : *mn->pins())
                    if (p && p->name()) {
                        term = p->name();
                        break;
                    }
            const auto top = terminal.find({in, term ? term : ""});
            return top == terminal.end() ? nullptr : top->second;
        };
        for (const auto& [num, d] : metalOf)
            eachObject(master, num, [&](cdb::dbObj* obj) {
                if (const cdb::net* n = ownerOf(obj))
                    owned[{n, d}].push_back({mappedBox(at, obj->bBox()), obj});
            });
        addVias(master, at, ownerOf);
    });
    // Each list sorted by low x, with its widest box, for the end queries.
    std::map<std::pair<const cdb::net*, int>, int> widest;
    for (auto& [key, list] : owned) {
        std::sort(list.begin(), list.end(), [](const piece& a, const piece& b) { return a.box.x1 < b.box.x1; });
        int w = 0;
        for (const piece& p : list)
            w = std::max(w, p.box.x2 - p.box.x1);
        widest[key] = w;
    }
    std::vector<std::pair<double, double>> cover;
    for (const auto& [p, d] : paths) {
        const cdb::net* n = p->getNet();
        const unsigned np = p->nPoints();
        const cdb::Point* pts = p->points();
        const std::vector<cdb::Rect>* rects = nullptr;
        if (const auto g = guides.find(n->name() ? n->name() : ""); g != guides.end())
            if (const auto l = g->second.find(metals[size_t(d)].name); l != g->second.end())
                rects = &l->second;
        double wire = 0, outside = 0;
        for (unsigned i = 0; i + 1 < np; ++i) {
            const cdb::Point a = pts[i], b = pts[i + 1];
            const bool horizontal = a.y == b.y;
            const double lo = horizontal ? std::min(a.x, b.x) : std::min(a.y, b.y);
            const double hi = horizontal ? std::max(a.x, b.x) : std::max(a.y, b.y);
            const int across = horizontal ? a.y : a.x;
            cover.clear();
            if (rects)
                for (const cdb::Rect& r : *rects) {
                    const int c0 = horizontal ? r.y1 : r.x1, c1 = horizontal ? r.y2 : r.x2;
                    const int a0 = horizontal ? r.x1 : r.y1, a1 = horizontal ? r.x2 : r.y2;
                    if (c0 <= across && across <= c1 && a0 < hi && a1 > lo)
                        cover.push_back({double(a0), double(a1)});
                }
            wire += hi - lo;
            outside += uncovered(lo, hi, cover);
        }
        f.wire += wire;
        f.outside += outside;
        // The ends: how far each runs along its segment before it meets
        // other metal of the net, a bend of its own path counting as met.
        if (np < 2)
            continue;
        const metal& m = metals[size_t(d)];
        const double reach = (m.width > 0 ? double(m.minArea) / m.width : 0.0) + m.width;
        const auto& list = owned[{n, d}];
        const int wide = widest[{n, d}];
        for (int end = 0; end < 2; ++end) {
            const cdb::Point e = end == 0 ? pts[0] : pts[np - 1];
            const cdb::Point o = end == 0 ? pts[1] : pts[np - 2];
            const bool horizontal = e.y == o.y;
            const double length = horizontal ? std::abs(o.x - e.x) : std::abs(o.y - e.y);
            const int h = p->width() / 2;
            // The wire's own box from its end, with the end's extension (the
            // metal that another wire ending flush joins), to the next point.
            const int ext = end == 0 ? p->beginExt() : p->endExt();
            const int ex = horizontal ? (e.x <= o.x ? e.x - ext : e.x + ext) : e.x;
            const int ey = horizontal ? e.y : (e.y <= o.y ? e.y - ext : e.y + ext);
            const cdb::Rect wireBox = horizontal
                                          ? cdb::Rect(std::min(ex, o.x), e.y - h, std::max(ex, o.x), e.y + h)
                                          : cdb::Rect(e.x - h, std::min(ey, o.y), e.x + h, std::max(ey, o.y));
            double met = np > 2 ? length : -1;
            auto lower = std::lower_bound(list.begin(), list.end(), wireBox.x1 - wide,
                                          [](const piece& q, int x) { return q.box.x1 < x; });
            for (auto it = lower; it != list.end() && it->box.x1 <= wireBox.x2; ++it) {
                const cdb::Rect& r = it->box;
                if (it->source == p || r.x2 < wireBox.x1 || r.y2 < wireBox.y1 || r.y1 > wireBox.y2)
                    continue;
                double at = 0;
                if (horizontal)
                    at = e.x <= o.x ? std::max(0, r.x1 - e.x) : std::max(0, e.x - r.x2);
                else
                    at = e.y <= o.y ? std::max(0, r.y1 - e.y) : std::max(0, e.y - r.y2);
                met = met < 0 ? at : std::min(met, at);
            }
            // A lone two-point path: its length is what runs free.
            if (met < 0)
                met = length;
            if (met > reach)
                ++f.danglingEnds;
        }
    }
    return f;
}

} // namespace benchGuides
