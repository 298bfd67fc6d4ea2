// Collection of a clip's neighbourhood from the design: the clip nets'
// routing (cut at the route box), blockages, pins, special nets and rails,
// and the pads of fixed vias that cross the route box.

#include <algorithm>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "rtFixedShapes.h"
#include "rtTech.h"
#include "rtTrGrid.h"
#include "rtTrGridEnv.h"
#include "rtUtils.h"

namespace {

// Values compared with objType(). The two segment values also decide whether routedSeg rebuilds a
// horizontal or a vertical centreline.
constexpr int s_trViaInstType = 10;
constexpr int s_trPathType = 8;
constexpr int s_trHSegType = 16;
constexpr int s_trVSegType = 17;

// Closed-interval test: rectangles that share just an edge or a corner count as touching.
// Clipping, rail merging and the pad checks of step 6 all depend on this.
bool clTouch(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

// Borders count as inside, so a via origin exactly on the route box edge belongs to the box.
bool clInside(const cdb::Point& p, const cdb::Rect& r) { return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2; }

// Nearest point of r to p; a point already inside comes back unchanged. Needs r.x1 <= r.x2 and
// r.y1 <= r.y2, as std::clamp is undefined for reversed bounds.
cdb::Point clClamp(const cdb::Point& p, const cdb::Rect& r)
{
    return cdb::Point(std::clamp(p.x, r.x1, r.x2), std::clamp(p.y, r.y1, r.y2));
}

} // namespace

// Picks the one point by which collect files a patch as inside or outside the route box. The edge
// midpoints are tried in the order left, right, bottom, top, and the first one covered by other
// metal of the same net and layer wins; otherwise the centre is used. For a box (0,0)-(100,20) the
// tries are (0,10), (100,10), (50,0) and (50,20).
cdb::Point rtTrGrid::patchOrigin(cdb::cellView* cv, const rtTech& tech, const cdb::dbObj* obj)
{
    const Rect b = obj->bBox();
    // Summed in 64 bits because two large int coordinates could overflow before the halving.
    const cdb::Point centre(int((int64_t(b.x1) + b.x2) / 2), int((int64_t(b.y1) + b.y2) / 2));
    const cdb::net* net = obj->getNet();
    const int z = tech.layerIndex(obj->layer());
    // Without a net, a known routing layer or a view there is nothing to match against, so the
    // centre has to do.
    if (!net || z < 0 || !cv)
        return centre;
    const cdb::Point tries[4] = {cdb::Point(b.x1, centre.y), cdb::Point(b.x2, centre.y), cdb::Point(centre.x, b.y1),
                                 cdb::Point(centre.x, b.y2)};
    std::vector<cdb::Rect> rects;
    for (const cdb::Point& p : tries) {
        // A zero-size box turns the overlap query into a point query.
        const Rect at(p.x, p.y, p.x, p.y);
        dbObjList<cdb::dbObj> found;
        cv->dbGetOverlaps(found, at, obj->layer(), false, false, false);
        for (cdb::dbObj* o : found) {
            // The patch itself would cover each of its own midpoints, so it must be left out or
            // the left edge would win every time.
            if (!o || o == obj || o->getNet() != net || o->objType() == 9)
                continue;
            // The same vector is passed for each object without being cleared, here and in
            // collect, so the code relies on rtShapeRects replacing the old contents.
            rtShapeRects(o, cdb::transform(), rects);
            for (const Rect& r : rects)
                if (clInside(p, r))
                    return p;
        }
        found.clear();
        dbObjList<cdb::dbObj> vias;
        cv->dbGetOverlaps(vias, at, cdb::viaInst::viaInstLayer, false, false, false);
        for (cdb::dbObj* o : vias) {
            if (!o || o->objType() != s_trViaInstType || o->getNet() != net)
                continue;
            const auto* vi = static_cast<const cdb::viaInst*>(o);
            const cdb::via* v = vi->getVia();
            // A via anchors the patch only through its shapes on the patch's own layer. They are
            // stored relative to the via and need its orientation and origin applied before the
            // test.
            for (const cdb::via::layerEntry* e = v ? v->layers() : nullptr; e; e = e->m_next)
                if (tech.layerIndex(e->m_layer) == z
                    && clInside(p, rtPlaceRect(e->m_rect, cdb::transform(vi->orient(), 1.0, vi->origin()))))
                    return p;
        }
        vias.clear();
    }
    return centre;
}

// Converts the piece between points i and i+1 into a Seg running from the low to the high
// coordinate. Returns false, leaving out untouched, when there is no such piece or it is diagonal.
// With width 20, points (0,0) and (100,0) and a drawn rectangle (-10,-10)-(100,10), the result has
// halfWidth 10, beginExt 10 and endExt 0.
bool rtTrGrid::pathSeg(const cdb::path* cp, unsigned i, int z, Seg& out)
{
    auto* p = const_cast<cdb::path*>(cp);
    // Written as i + 1 rather than nPoints() - 1, which would wrap around for a path with no
    // points if the count is unsigned.
    if (i + 1 >= p->nPoints())
        return false;
    const Rect r(std::min(p->rectXLo(i), p->rectXHi(i)), std::min(p->rectYLo(i), p->rectYHi(i)),
                 std::max(p->rectXLo(i), p->rectXHi(i)), std::max(p->rectYLo(i), p->rectYHi(i)));
    cdb::Point a = p->points()[i], b = p->points()[i + 1];
    if (a.x != b.x && a.y != b.y)
        return false;
    // One coordinate is equal by now, so this orders the ends along the other. It must come before
    // the extensions are computed, so that beginExt belongs to the low end.
    if (a.x > b.x || a.y > b.y)
        std::swap(a, b);
    out = Seg();
    out.z = z;
    out.x1 = a.x;
    out.y1 = a.y;
    out.x2 = b.x;
    out.y2 = b.y;
    out.halfWidth = p->width() / 2;
    // A piece of zero length fails this test and is handled as horizontal.
    if (a.x == b.x && a.y != b.y) {
        out.beginExt = a.y - r.y1;
        out.endExt = r.y2 - b.y;
    } else {
        out.beginExt = a.x - r.x1;
        out.endExt = r.x2 - b.x;
    }
    return true;
}

// Works back from a bounding box to a centreline with square ends. Box (0,0)-(100,20), horizontal,
// gives y 10, x from 10 to 90 and both extensions 10. The extensions always add back up to the box
// ends, so no length is lost.
rtTrGrid::Seg rtTrGrid::routedSeg(const Rect& b, bool horizontal, int z)
{
    Seg s;
    s.z = z;
    if (horizontal) {
        s.halfWidth = (b.y2 - b.y1) / 2;
        s.y1 = s.y2 = int((int64_t(b.y1) + b.y2) / 2);
        s.x1 = b.x1 + s.halfWidth;
        // A box shorter than its width would put the end before the start. For (0,0)-(15,20) the
        // end would be 5, so it is raised to the start at 10, and endExt becomes 5 to still reach
        // 15.
        s.x2 = std::max(b.x2 - s.halfWidth, s.x1);
        s.beginExt = s.halfWidth;
        s.endExt = b.x2 - s.x2;
    } else {
        s.halfWidth = (b.x2 - b.x1) / 2;
        s.x1 = s.x2 = int((int64_t(b.x1) + b.x2) / 2);
        s.y1 = b.y1 + s.halfWidth;
        s.y2 = std::max(b.y2 - s.halfWidth, s.y1);
        s.beginExt = s.halfWidth;
        s.endExt = b.y2 - s.y2;
    }
    return s;
}

// Fills the grid's lists for one clip and needs tech, extBox and routeBox set beforehand. The
// order of steps matters: step 4 gathers the supply rectangles that step 5 merges, and step 6
// compares the segments, vias and patches filed by steps 1 and 3. Lists are appended to, and most
// counters go up from their current value, so the caller must provide the starting state.
void rtTrGrid::collect(cdb::cellView* cv, const rtFixedShapes* fixed)
{
    // Finds the entry of a net or appends one. The reference points into nets, which a later call
    // may grow, so fetch it anew for each object instead of keeping it.
    auto netOf = [this](const cdb::net* n) -> Net& {
        const int i = netIndex(n);
        if (i >= 0)
            return nets[size_t(i)];
        nets.emplace_back();
        nets.back().net = n;
        return nets.back();
    };
    int& cNets = buildStats[0];
    int& cWires = buildStats[1];
    int& cVias = buildStats[2];
    int& cPatches = buildStats[3];
    int& cBoundary = buildStats[4];
    // The unit differs by step: steps 1 and 2 count rectangles, while step 4 counts a blocking
    // instance shape once however many parts it has.
    int& cBlockages = buildStats[5];
    int& cInstPins = buildStats[6];
    int& cTopPins = buildStats[7];
    int& cSpecial = buildStats[8];
    int& cSpecialVias = buildStats[9];
    int& cFixedVias = buildStats[10];
    // cut is -1 for metal on routing layer z. A cut shape carries the same index in both fields,
    // so z 2 with cut 2 is the cut joining routing layers 2 and 3.
    auto fixedOf = [](int z, int cut, const Rect& r) {
        Fixed f;
        f.z = z;
        f.cut = cut;
        f.box = r;
        return f;
    };

    std::vector<Rect> rects;
    // 1. Shapes of the routing layers' drawing, pin and boundary numbers.
    for (int z = 0; z < nz(); ++z) {
        const rtLayer& l = tech->m_layers[size_t(z)];
        const short nums[3] = {l.m_num, l.m_pinNum, l.m_boundaryNum};
        for (int kind = 0; kind < 3; ++kind) {
            const short num = nums[kind];
            // A layer may use one number for several purposes. Each distinct number is queried
            // once, under the earliest kind that has it, since a second query would collect the
            // same shapes again.
            if (num < 0 || (kind > 0 && (num == nums[0] || (kind == 2 && num == nums[1]))))
                continue;
            dbObjList<cdb::dbObj> found;
            cv->dbGetOverlaps(found, extBox, num, false, false, false);
            for (cdb::dbObj* obj : found) {
                // Via instances are left to step 3, which needs their placement and layer entries.
                if (!obj || obj->objType() == s_trViaInstType)
                    continue;
                const cdb::net* net = obj->getNet();
                // Boundary shapes block whatever net they carry, and no owner is recorded.
                if (kind == 2) {
                    rtShapeRects(obj, cdb::transform(), rects);
                    for (const Rect& r : rects) {
                        fixedShapes.push_back(fixedOf(z, -1, r));
                        ++cBlockages;
                    }
                    continue;
                }
                // A pin shape with a net becomes a pin owned by that net; one without a net can
                // only be an obstacle.
                if (kind == 1) {
                    rtShapeRects(obj, cdb::transform(), rects);
                    for (const Rect& r : rects) {
                        Fixed f = fixedOf(z, -1, r);
                        f.owner = net;
                        (net ? pins : fixedShapes).push_back(f);
                        ++(net ? cTopPins : cBlockages);
                    }
                    continue;
                }
                // Metal of special nets is kept apart from the clip's nets, so it never becomes
                // routing that belongs to a Net entry.
                if (net && net->isSpecial()) {
                    rtShapeRects(obj, cdb::transform(), rects);
                    for (const Rect& r : rects) {
                        specialShapes.push_back(fixedOf(z, -1, r));
                        ++cSpecial;
                    }
                    continue;
                }
                Net& n = netOf(net);
                const int type = obj->objType();
                if (type == s_trPathType && obj->nPoints() >= 2) {
                    auto* p = const_cast<cdb::path*>(static_cast<const cdb::path*>(obj));
                    for (unsigned i = 0; i + 1 < p->nPoints(); ++i) {
                        const Rect r(std::min(p->rectXLo(i), p->rectXHi(i)), std::min(p->rectYLo(i), p->rectYHi(i)),
                                     std::max(p->rectXLo(i), p->rectXHi(i)), std::max(p->rectYLo(i), p->rectYHi(i)));
                        // The query matched the path as a whole, so pieces lying away from the
                        // extended box are dropped one by one.
                        if (!clTouch(r, extBox))
                            continue;
                        ++cWires;
                        Seg s;
                        // A diagonal piece cannot be a Seg. It is kept as its bounding rectangle
                        // among the outside patches, which step 6 does not count as routed metal.
                        if (pathSeg(p, i, z, s))
                            addSeg(n, s);
                        else
                            n.extPatches.push_back({z, r});
                    }
                    continue;
                }
                if (type == s_trHSegType || type == s_trVSegType) {
                    const Seg s = routedSeg(obj->bBox(), type == s_trHSegType, z);
                    ++cWires;
                    addSeg(n, s);
                    continue;
                }
                rtShapeRects(obj, cdb::transform(), rects);
                if (rects.empty())
                    continue;
                // Decided once per object, so all rectangles of a patch land in the same list even
                // if some of them cross the route box border.
                const bool inside = clInside(patchOrigin(cv, *tech, obj), routeBox);
                for (const Rect& r : rects) {
                    (inside ? n.patches : n.extPatches).push_back({z, r});
                    ++cPatches;
                }
            }
            found.clear();
        }
    }
    // 2. Net-less shapes on the cut layers.
    for (int z = 0; z + 1 < nz() && size_t(z) < tech->m_cuts.size(); ++z) {
        const short num = tech->m_cuts[size_t(z)].layer;
        if (num < 0)
            continue;
        dbObjList<cdb::dbObj> found;
        cv->dbGetOverlaps(found, extBox, num, false, false, false);
        for (cdb::dbObj* obj : found) {
            // Cut shapes that carry a net are passed over here; only net-less ones become
            // obstacles.
            if (!obj || obj->objType() == s_trViaInstType || obj->getNet())
                continue;
            rtShapeRects(obj, cdb::transform(), rects);
            for (const Rect& r : rects) {
                fixedShapes.push_back(fixedOf(z, z, r));
                ++cBlockages;
            }
        }
        found.clear();
    }
    // 3. Via instances.
    {
        dbObjList<cdb::dbObj> found;
        cv->dbGetOverlaps(found, extBox, cdb::viaInst::viaInstLayer, false, false, false);
        for (cdb::dbObj* obj : found) {
            if (!obj || obj->objType() != s_trViaInstType)
                continue;
            const auto* vi = static_cast<const cdb::viaInst*>(obj);
            const cdb::via* v = vi->getVia();
            if (!v)
                continue;
            const cdb::net* net = vi->getNet();
            // Special vias are broken up into placed rectangles instead of being kept as Via
            // objects: routing-layer entries are flagged specialVia, and the rest are matched
            // against the cut layers.
            if (net && net->isSpecial()) {
                const cdb::transform place(vi->orient(), 1.0, vi->origin());
                for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next) {
                    const Rect r = rtPlaceRect(e->m_rect, place);
                    const int z = tech->layerIndex(e->m_layer);
                    if (z >= 0) {
                        Fixed f = fixedOf(z, -1, r);
                        f.specialVia = 1;
                        specialShapes.push_back(f);
                    } else if (nz() >= 2) {
                        for (int c = 0; c + 1 < nz() && size_t(c) < tech->m_cuts.size(); ++c)
                            if (tech->m_cuts[size_t(c)].layer == e->m_layer)
                                specialShapes.push_back(fixedOf(c, c, r));
                    }
                }
                ++cSpecialVias;
                continue;
            }
            // A via is filed under the lowest cut index found among its layers, which makes z its
            // bottom routing layer and z + 1 its top one. A via with no known cut layer is
            // dropped.
            int pair = -1;
            for (int c = 0; c + 1 < nz() && size_t(c) < tech->m_cuts.size() && pair < 0; ++c)
                for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next)
                    if (e->m_layer == tech->m_cuts[size_t(c)].layer) {
                        pair = c;
                        break;
                    }
            if (pair < 0)
                continue;
            Via via;
            via.z = pair;
            via.x = vi->origin().x;
            via.y = vi->origin().y;
            via.via = v;
            // The origin alone decides between vias and extVias. A pad may still reach over the
            // border, which step 6 handles.
            Net& n = netOf(net);
            (clInside(vi->origin(), routeBox) ? n.vias : n.extVias).push_back(via);
            ++cVias;
        }
        found.clear();
    }
    // 4. Shapes of placed instances.
    std::vector<std::pair<int, Rect>> supply;
    // Without fixed shapes no supply rectangles are gathered either, and step 5 then does nothing.
    if (fixed) {
        for (int z = 0; z < nz() && size_t(z) < fixed->m_layers.size(); ++z)
            fixed->visit(fixed->m_layers[size_t(z)], extBox, [&](const rtFixedShapes::Shape& s) {
                // The parts of a shape are a contiguous run in m_parts. Each has its own layer, so
                // the layer being visited is not used when they are stored.
                auto partsOf = [&](auto&& put) {
                    for (uint32_t k = 0; k < s.numParts; ++k) {
                        const rtFixedShapes::Part& part = fixed->m_parts[s.firstPart + k];
                        put(part);
                    }
                };
                // Only with blockSupply on are supply shapes set aside for rail merging. Otherwise
                // they fall through and become ordinary instance pins.
                if (blockSupply && s.net && !s.blockage && s.supply) {
                    partsOf([&](const rtFixedShapes::Part& p) {
                        if (p.layer >= 0) {
                            supply.push_back({p.layer, p.rect});
                            ++cSpecial;
                        }
                    });
                    return;
                }
                if (s.blockage || !s.net) {
                    partsOf([&](const rtFixedShapes::Part& p) {
                        if (p.layer >= 0)
                            fixedShapes.push_back(fixedOf(p.layer, -1, p.rect));
                    });
                    ++cBlockages;
                    return;
                }
                // One entry per part, each with the owner, master and placement of its shape,
                // while the counter goes up once per shape.
                partsOf([&](const rtFixedShapes::Part& p) {
                    if (p.layer < 0)
                        return;
                    Fixed f = fixedOf(p.layer, -1, p.rect);
                    f.owner = s.net;
                    f.obj = s.master;
                    f.xform = s.xform;
                    instPins.push_back(f);
                });
                ++cInstPins;
            });
        fixed->visit(fixed->m_vias, extBox, [&](const rtFixedShapes::Shape& s) {
            for (uint32_t k = 0; k < s.numParts; ++k) {
                const rtFixedShapes::Part& p = fixed->m_parts[s.firstPart + k];
                // A negative layer means the part is a cut, or is ignored if its cut index is
                // negative too. Cuts become obstacles even when the via has a net; only the metal
                // parts can become pins.
                if (p.layer < 0) {
                    if (p.cut >= 0)
                        fixedShapes.push_back(fixedOf(p.cut, p.cut, p.rect));
                } else if (s.net) {
                    Fixed f = fixedOf(p.layer, -1, p.rect);
                    f.owner = s.net;
                    f.obj = s.master;
                    f.xform = s.xform;
                    instPins.push_back(f);
                } else {
                    fixedShapes.push_back(fixedOf(p.layer, -1, p.rect));
                }
            }
            ++cFixedVias;
        });
    }
    // 5. Rails: where two supply rectangles meet, the crossing's long shape.
    const size_t before = supply.size();
    for (size_t i = 0; i < before; ++i)
        for (size_t j = i + 1; j < before; ++j) {
            const auto& [za, a] = supply[i];
            const auto& [zb, b] = supply[j];
            if (za != zb || !clTouch(a, b))
                continue;
            const Rect inter(std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2));
            const Rect uni(std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2));
            // The larger of the two narrow sides. A merged shape is worth adding only if it is
            // wider than this in both directions.
            const int64_t limit = std::max(std::min<int64_t>(int64_t(a.x2) - a.x1, int64_t(a.y2) - a.y1),
                                           std::min<int64_t>(int64_t(b.x2) - b.x1, int64_t(b.y2) - b.y1));
            // Candidates are the shared x range over the full height, and the shared y range over
            // the full width. Rectangles (0,0)-(100,10) and (20,10)-(120,20) have limit 10 and
            // yield (20,0)-(100,20). A thin vertical strap crossing a thin horizontal one yields
            // nothing. At most one candidate passes, because a's narrow side is within the limit
            // and caps one of them; so supply grows at most once per pair, and za, which refers
            // into it, is not read again afterwards.
            for (const Rect& c : {Rect(inter.x1, uni.y1, inter.x2, uni.y2), Rect(uni.x1, inter.y1, uni.x2, inter.y2)}) {
                const int64_t w = int64_t(c.x2) - c.x1, h = int64_t(c.y2) - c.y1;
                if (w > 0 && h > 0 && std::min(w, h) > limit)
                    supply.push_back({za, c});
            }
        }
    // Both the original supply rectangles and the merged ones are stored, all flagged as rails.
    for (const auto& [z, r] : supply) {
        Fixed f = fixedOf(z, -1, r);
        f.rail = 1;
        specialShapes.push_back(f);
    }
    // 6. Pads of vias crossing the route box border.
    static const bool padCross = rtTrEnvLong("ZEVOZEDAR_TRGRID_PADCROSS", 1) != 0;
    // The setting is read once per process and defaults to on. When off, existing stubs are kept
    // and this step adds no aps.
    if (padCross) {
        stubs.clear();
        const Rect& rb = routeBox;
        for (Net& n : nets) {
            // Snapshots of the net's metal outside and inside the route box, taken before the
            // loops below. Pieces added to extPatches later therefore cannot trigger further
            // matches.
            std::vector<std::pair<int, Rect>> fixedMetal, routeMetal;
            for (const Seg& s : n.extSegs)
                fixedMetal.push_back({s.z, s.box()});
            for (const Via& v : n.extVias) {
                Rect bottom, top;
                viaShapes(v.via, v.z, cdb::Point(v.x, v.y), bottom, top, nullptr);
                if (!bottom.isEmpty())
                    fixedMetal.push_back({v.z, bottom});
                if (!top.isEmpty())
                    fixedMetal.push_back({v.z + 1, top});
            }
            for (const Seg& s : n.segs)
                routeMetal.push_back({s.z, s.box()});
            for (const Via& v : n.vias) {
                Rect bottom, top;
                viaShapes(v.via, v.z, cdb::Point(v.x, v.y), bottom, top, nullptr);
                if (!bottom.isEmpty())
                    routeMetal.push_back({v.z, bottom});
                if (!top.isEmpty())
                    routeMetal.push_back({v.z + 1, top});
            }
            for (const Patch& p : n.patches)
                routeMetal.push_back(p);
            // Contact requires the same layer; a shared edge is enough.
            auto meets = [](const std::vector<std::pair<int, Rect>>& metal, int z, const Rect& r) {
                return std::any_of(metal.begin(), metal.end(),
                                   [&](const std::pair<int, Rect>& m) { return m.first == z && clTouch(m.second, r); });
            };
            // The same point can be reached through a via and a segment, so duplicates are dropped
            // to keep aps and its count free of repeats.
            auto addAp = [&n](const rtPoint3& p) {
                if (std::find(n.aps.begin(), n.aps.end(), p) == n.aps.end())
                    n.aps.push_back(p);
            };
            // First direction: vias of the route box whose pads stick out and meet the net's
            // outside metal.
            for (const Via& v : n.vias) {
                Rect pads[2];
                viaShapes(v.via, v.z, cdb::Point(v.x, v.y), pads[0], pads[1], nullptr);
                for (int k = 0; k < 2; ++k) {
                    const Rect& pad = pads[k];
                    const int z = v.z + k;
                    if (pad.isEmpty())
                        continue;
                    const int cx = std::clamp(v.x, rb.x1, rb.x2), cy = std::clamp(v.y, rb.y1, rb.y2);
                    // Each entry is the part of the pad beyond one border, with the border point
                    // level with the via. With the left border at 0, a via at (5,50) and a pad
                    // (-5,40)-(15,60) give piece (-5,40)-(0,60) and point (0,50). A pad over a
                    // corner yields two pieces, both covering the corner area.
                    struct Piece {
                        bool exists;
                        Rect r;
                        cdb::Point at;
                    } pieces[4] = {
                        {pad.x1 < rb.x1, Rect(pad.x1, pad.y1, std::min(pad.x2, rb.x1), pad.y2), cdb::Point(rb.x1, cy)},
                        {pad.x2 > rb.x2, Rect(std::max(pad.x1, rb.x2), pad.y1, pad.x2, pad.y2), cdb::Point(rb.x2, cy)},
                        {pad.y1 < rb.y1, Rect(pad.x1, pad.y1, pad.x2, std::min(pad.y2, rb.y1)), cdb::Point(cx, rb.y1)},
                        {pad.y2 > rb.y2, Rect(pad.x1, std::max(pad.y1, rb.y2), pad.x2, pad.y2), cdb::Point(cx, rb.y2)},
                    };
                    for (const Piece& p : pieces) {
                        // Only a piece that touches outside metal of the same net needs a stub; an
                        // overhang meeting nothing is ignored.
                        if (!p.exists || !meets(fixedMetal, z, p.r))
                            continue;
                        EdgeStub st;
                        st.net = n.net;
                        st.x = p.at.x;
                        st.y = p.at.y;
                        st.z = z;
                        st.box = p.r;
                        stubs.push_back(st);
                        n.extPatches.push_back({z, p.r});
                        addAp({p.at.x, p.at.y, z});
                    }
                }
            }
            // Opposite direction: outside vias whose pads meet routed metal. The connection point
            // is the origin moved onto the border, so (-8,50) becomes (0,50) when the left border
            // is 0.
            for (const Via& v : n.extVias) {
                if (clInside(cdb::Point(v.x, v.y), rb))
                    continue;
                Rect pads[2];
                viaShapes(v.via, v.z, cdb::Point(v.x, v.y), pads[0], pads[1], nullptr);
                const cdb::Point c = clClamp(cdb::Point(v.x, v.y), rb);
                for (int k = 0; k < 2; ++k)
                    if (!pads[k].isEmpty() && meets(routeMetal, v.z + k, pads[k]))
                        addAp({c.x, c.y, v.z + k});
            }
            // Outside segments with both ends off the box can still touch routed metal through
            // their width or end extension. The end closer to the box by Manhattan distance gives
            // the point, and a tie goes to the first. With the left border at 0, ends (-30,50) and
            // (-10,50) are 30 and 10 away, so the second is used.
            for (const Seg& s : n.extSegs) {
                const cdb::Point a(s.x1, s.y1), b(s.x2, s.y2);
                if (clInside(a, rb) || clInside(b, rb) || !meets(routeMetal, s.z, s.box()))
                    continue;
                const cdb::Point ca = clClamp(a, rb), cb = clClamp(b, rb);
                const int64_t da = std::abs(int64_t(ca.x) - a.x) + std::abs(int64_t(ca.y) - a.y);
                const int64_t db = std::abs(int64_t(cb.x) - b.x) + std::abs(int64_t(cb.y) - b.y);
                const cdb::Point& c = db < da ? cb : ca;
                addAp({c.x, c.y, s.z});
            }
        }
    }
    // Set rather than added to, because both totals cover whatever nets now holds, including
    // entries present before this call.
    cNets = int(nets.size());
    cBoundary = 0;
    for (const Net& n : nets)
        cBoundary += int(n.aps.size());
}
