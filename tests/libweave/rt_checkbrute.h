#pragma once

// Brute-force rule checks that judge the router's checker. The rectangles
// of top-level nets are read straight from the database (a path's segment
// boxes, a figure's box, a via instance's layer boxes turned and moved to
// its origin), and every pair of rectangles of different nets on one router
// layer is compared: a positive overlap is a short (type 3); otherwise a
// Euclidean distance below the layer's minimum spacing, measured by the
// independent geometry judge, is a spacing violation (type 4). Each marker
// gets the box the checker builds, each violation once.
//
// Cut spacing likewise between the cuts of via instances, also of one net.
//
// Also: a generator of random top-level wiring (paths, rectangles and via
// instances of several nets on given layers), and helpers that put marker
// lists into one comparable order.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Rectangle.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "judge_Geometry.h"
#include "rtMarker.h"
#include "rtTech.h"

// One rectangle of a net on a router layer.
struct rtBruteShape {
    int layer = 0;
    cdb::Rect box;
    cdb::net* net = nullptr;
};

// The rectangles of the nets' figures on the router layers (pins left out).
inline std::vector<rtBruteShape> rtBruteShapes(const rtTech& tech, const std::vector<cdb::net*>& nets)
{
    std::vector<rtBruteShape> out;
    for (cdb::net* n : nets) {
        if (!n || !n->shapes())
            continue;
        for (cdb::dbObj* obj : *n->shapes()) {
            const int type = obj->objType();
            if (type == 10) {
                const auto* vi = static_cast<const cdb::viaInst*>(obj);
                const cdb::via* v = vi->getVia();
                for (const cdb::via::layerEntry* e = v ? v->layers() : nullptr; e; e = e->m_next) {
                    const int z = tech.layerIndex(e->m_layer);
                    if (z < 0)
                        continue;
                    cdb::Rect r = e->m_rect;
                    // Turned about the via's own origin, then moved to the instance's.
                    r.transform(vi->orient(), cdb::Point(0, 0));
                    r = cdb::Rect(r.x1 + vi->origin().x, r.y1 + vi->origin().y, r.x2 + vi->origin().x,
                                  r.y2 + vi->origin().y);
                    out.push_back({z, r, n});
                }
                continue;
            }
            const int z = tech.layerIndex(obj->layer());
            if (z < 0)
                continue;
            if (type == 8) {
                auto* p = static_cast<cdb::path*>(obj);
                for (unsigned i = 0; i + 1 < p->nPoints(); ++i)
                    out.push_back({z,
                                   cdb::Rect(std::min(p->rectXLo(i), p->rectXHi(i)), std::min(p->rectYLo(i), p->rectYHi(i)),
                                             std::max(p->rectXLo(i), p->rectXHi(i)), std::max(p->rectYLo(i), p->rectYHi(i))),
                                   n});
            } else if (type == 5 || type == 16 || type == 17) {
                out.push_back({z, obj->bBox(), n});
            }
        }
    }
    return out;
}

inline judge::Polygon rtBrutePolygon(const cdb::Rect& r)
{
    return judge::Polygon{{{double(r.x1), double(r.y1)},
                           {double(r.x2), double(r.y1)},
                           {double(r.x2), double(r.y2)},
                           {double(r.x1), double(r.y2)}},
                          {}};
}

// Whether two boxes lie at least s apart along x or along y: their distance
// is then at least s, and the judge need not measure it. Most pairs of a
// routed design are far apart, and measuring each took most of a whole-run
// test's checking time.
inline bool rtBruteApart(const cdb::Rect& a, const cdb::Rect& b, int s)
{
    const int64_t gx = std::max(int64_t(a.x1) - b.x2, int64_t(b.x1) - a.x2);
    const int64_t gy = std::max(int64_t(a.y1) - b.y2, int64_t(b.y1) - a.y2);
    return std::max(gx, gy) >= s;
}

// Markers in one order: type, layer, box, then net pointers; repeats gone.
inline void rtBruteCanonical(std::vector<rtMarker>& v)
{
    auto key = [](const rtMarker& m) {
        return std::make_tuple(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2, m.nets);
    };
    std::sort(v.begin(), v.end(), [&](const rtMarker& a, const rtMarker& b) { return key(a) < key(b); });
    v.erase(std::unique(v.begin(), v.end(), [&](const rtMarker& a, const rtMarker& b) { return key(a) == key(b); }),
            v.end());
}

// The markers of the given types, in the canonical order.
inline std::vector<rtMarker> rtBruteOfTypes(const std::vector<rtMarker>& v, std::initializer_list<int> types)
{
    std::vector<rtMarker> out;
    for (const rtMarker& m : v)
        if (std::find(types.begin(), types.end(), m.type) != types.end())
            out.push_back(m);
    rtBruteCanonical(out);
    return out;
}

// Shorts and minimum spacing between every pair of different nets' shapes.
inline std::vector<rtMarker> rtBruteShortsAndSpacing(const rtTech& tech, const std::vector<rtBruteShape>& shapes)
{
    auto clip = [](const cdb::Rect& a, const cdb::Rect& b) {
        const cdb::Rect c(std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2));
        return c.x1 > c.x2 || c.y1 > c.y2 ? cdb::Rect() : c;
    };
    auto grow = [](const cdb::Rect& r, int s) { return cdb::Rect(r.x1 - s, r.y1 - s, r.x2 + s, r.y2 + s); };
    std::vector<rtMarker> out;
    for (size_t i = 0; i < shapes.size(); ++i)
        for (size_t j = i + 1; j < shapes.size(); ++j) {
            const rtBruteShape &a = shapes[i], &b = shapes[j];
            if (a.layer != b.layer || a.net == b.net || a.box.x1 >= a.box.x2 || a.box.y1 >= a.box.y2
                || b.box.x1 >= b.box.x2 || b.box.y1 >= b.box.y2)
                continue;
            const int s = tech.m_layers[size_t(a.layer)].m_spacing;
            const bool overlap = a.box.x1 < b.box.x2 && b.box.x1 < a.box.x2 && a.box.y1 < b.box.y2 && b.box.y1 < a.box.y2;
            rtMarker m;
            if (overlap)
                m.type = 3;
            else if (!rtBruteApart(a.box, b.box, s)
                     && judge::distance(rtBrutePolygon(a.box), rtBrutePolygon(b.box)) < double(s))
                m.type = 4;
            else
                continue;
            m.layer = a.layer;
            m.box = clip(a.box, grow(b.box, s));
            m.box.unionWith(clip(b.box, grow(a.box, s)));
            m.nets = {a.net, b.net};
            // The checker lists a pair's nets by name.
            std::sort(m.nets.begin(), m.nets.end(), [](const cdb::net* x, const cdb::net* y) {
                return std::string(x && x->name() ? x->name() : "") < std::string(y && y->name() ? y->name() : "");
            });
            out.push_back(m);
        }
    rtBruteCanonical(out);
    return out;
}

// Cut spacing between every pair of cuts of the nets' via instances on one
// cut layer, of different nets or of one: cuts that do not touch, closer
// than the cut's spacing (the judge's distance), are a spacing violation
// (type 4) on the router layer below the cut, with the box the checker
// builds.
inline std::vector<rtMarker> rtBruteCutSpacing(const rtTech& tech, const std::vector<cdb::net*>& nets)
{
    std::vector<rtBruteShape> cuts;
    for (cdb::net* n : nets) {
        if (!n || !n->shapes())
            continue;
        for (cdb::dbObj* obj : *n->shapes()) {
            if (obj->objType() != 10)
                continue;
            const auto* vi = static_cast<const cdb::viaInst*>(obj);
            const cdb::via* v = vi->getVia();
            for (const cdb::via::layerEntry* e = v ? v->layers() : nullptr; e; e = e->m_next)
                for (size_t c = 0; c < tech.m_cuts.size(); ++c) {
                    if (tech.m_cuts[c].layer != e->m_layer)
                        continue;
                    cdb::Rect r = e->m_rect;
                    r.transform(vi->orient(), cdb::Point(0, 0));
                    r = cdb::Rect(r.x1 + vi->origin().x, r.y1 + vi->origin().y, r.x2 + vi->origin().x,
                                  r.y2 + vi->origin().y);
                    cuts.push_back({int(c), r, n});
                }
        }
    }
    auto clip = [](const cdb::Rect& a, const cdb::Rect& b) {
        const cdb::Rect c(std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2));
        return c.x1 > c.x2 || c.y1 > c.y2 ? cdb::Rect() : c;
    };
    auto grow = [](const cdb::Rect& r, int s) { return cdb::Rect(r.x1 - s, r.y1 - s, r.x2 + s, r.y2 + s); };
    std::vector<rtMarker> out;
    for (size_t i = 0; i < cuts.size(); ++i)
        for (size_t j = i + 1; j < cuts.size(); ++j) {
            const rtBruteShape &a = cuts[i], &b = cuts[j];
            const int s = tech.m_cuts[size_t(a.layer)].spacing;
            if (a.layer != b.layer || s <= 0 || rtBruteApart(a.box, b.box, s))
                continue;
            const double d = judge::distance(rtBrutePolygon(a.box), rtBrutePolygon(b.box));
            if (d <= 0.0 || d >= double(s))
                continue;
            rtMarker m;
            m.type = 4;
            m.layer = a.layer;
            m.box = clip(a.box, grow(b.box, s));
            m.box.unionWith(clip(b.box, grow(a.box, s)));
            m.nets = {a.net};
            if (b.net != a.net)
                m.nets.push_back(b.net);
            std::sort(m.nets.begin(), m.nets.end(), [](const cdb::net* x, const cdb::net* y) {
                return std::string(x && x->name() ? x->name() : "") < std::string(y && y->name() ? y->name() : "");
            });
            out.push_back(m);
        }
    rtBruteCanonical(out);
    return out;
}

// What random wiring to make: nets, figures per net, the router-layer
// numbers to draw on (a via instance joins the first two), the area, the
// wire width and the via's name.
struct rtBruteWiringSpec {
    int nets = 6;
    int figuresPerNet = 5;
    std::vector<short> layers;
    cdb::Rect area = cdb::Rect(0, 0, 3000, 3000);
    int width = 60;
    std::string via;
    unsigned seed = 1;
    std::string prefix = "w";
};

// Random top-level nets: horizontal and vertical two-point paths (flush or
// extended), rectangles and via instances, made in view. Returns the nets.
inline std::vector<cdb::net*> rtBruteWiring(cdb::cellView* view, const rtBruteWiringSpec& spec)
{
    std::mt19937 rng(spec.seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const cdb::Rect& a = spec.area;
    std::vector<cdb::net*> nets;
    for (int k = 0; k < spec.nets; ++k) {
        cdb::net* n = view->dbCreateNet((spec.prefix + std::to_string(k)).c_str());
        nets.push_back(n);
        for (int f = 0; f < spec.figuresPerNet; ++f) {
            const int kind = uni(0, 3);
            const short layer = spec.layers[size_t(uni(0, int(spec.layers.size()) - 1))];
            const int x = uni(a.x1, a.x2), y = uni(a.y1, a.y2);
            cdb::dbObj* obj = nullptr;
            if (kind <= 1) {
                const int len = uni(0, 800);
                cdb::Point pts[2] = {cdb::Point(x, y), kind == 0 ? cdb::Point(x + len, y) : cdb::Point(x, y + len)};
                obj = view->dbCreatePath(pts, 2, layer, spec.width, uni(0, 1) ? PATH_FLUSH : PATH_EXTEND, 0, 0);
            } else if (kind == 2 || spec.via.empty()) {
                obj = view->dbCreateRect(cdb::Rect(x, y, x + uni(1, 300), y + uni(1, 300)), layer, false);
            } else {
                obj = view->dbCreateViaInst(spec.via.c_str(), cdb::Point(x, y), uni(0, 1) ? R0 : R90);
            }
            if (obj)
                obj->setNet(n, false);
        }
    }
    return nets;
}
