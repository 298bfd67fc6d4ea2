#include "rtPlacementCheck.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <tuple>

#include "db_CellView.h"
#include "db_HSeg.h"
#include "db_Inst.h"
#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Shape.h"
#include "db_VSeg.h"
#include "rtBoxTree.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

constexpr short s_boundaryLayer = 4079;
constexpr short s_rowLayer = 4081;
constexpr int s_statusUnplaced = 1;
constexpr int s_kindFollowpin = 5;
constexpr int s_kinds = 6;

struct Row {
    cdb::Rect box;
    int32_t siteWidth = 0;
};

struct Placed {
    cdb::Rect box;
    const cdb::inst* inst = nullptr;
    bool core = false;
};

struct Wire {
    cdb::Rect box;
    const char* net = nullptr;
};

void countUp(int32_t& counter)
{
    if (counter < INT32_MAX)
        ++counter;
}

// The common part of two boxes when it has positive width and height.
bool overlap(const cdb::Rect& a, const cdb::Rect& b, cdb::Rect& common)
{
    common = cdb::Rect(std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2));
    return common.x1 < common.x2 && common.y1 < common.y2;
}

// Boxes found by overlap: for a query, the positions of the boxes that
// overlap it with positive width and height, ascending. The same answer as
// walking the boxes in order and testing each, in n log n.
class boxIndex {
public:
    template <class Records>
    explicit boxIndex(const Records& records)
    {
        m_tree.build(records.size(), [&](size_t k) -> const cdb::Rect* {
            const cdb::Rect& r = records[k].box;
            return r.x1 < r.x2 && r.y1 < r.y2 ? &r : nullptr;
        });
        m_boxes.reserve(records.size());
        for (const auto& rec : records)
            m_boxes.push_back(rec.box);
    }

    void overlapping(const cdb::Rect& q, std::vector<size_t>& out) const
    {
        out.clear();
        if (!(q.x1 < q.x2 && q.y1 < q.y2))
            return;
        m_tree.meeting(q, 0, [&](size_t k) {
            const cdb::Rect& r = m_boxes[k];
            // Touching edges meet the query but are no overlap.
            if (r.x1 < q.x2 && r.x2 > q.x1 && r.y1 < q.y2 && r.y2 > q.y1)
                out.push_back(k);
        });
        std::sort(out.begin(), out.end());
    }

private:
    rtBoxTree m_tree;
    std::vector<cdb::Rect> m_boxes;
};

// The problems of one run: a counter and a bounded list per kind.
class problemLists {
public:
    problemLists(rtPlacementCheck& result, int limit) : m_result(result), m_limit(limit) {}

    void add(rtPlacementCheck::Kind kind, const char* name, const char* other, const cdb::Rect& box)
    {
        countUp(counter(kind));
        std::vector<rtPlacementCheck::Problem>& list = m_lists[kind];
        if (m_limit > 0 && list.size() < size_t(m_limit))
            list.push_back({kind, name ? name : "", other ? other : "", box});
    }

    // The lists in kind order until the result holds limit problems.
    void finish()
    {
        for (auto& list : m_lists)
            for (auto& p : list) {
                if (m_result.problems.size() >= size_t(std::max(m_limit, 0)))
                    return;
                m_result.problems.push_back(std::move(p));
            }
    }

private:
    int32_t& counter(rtPlacementCheck::Kind kind)
    {
        switch (kind) {
        case rtPlacementCheck::Unplaced:
            return m_result.unplaced;
        case rtPlacementCheck::OutsideDie:
            return m_result.outsideDie;
        case rtPlacementCheck::NotOnRow:
            return m_result.notOnRow;
        case rtPlacementCheck::OffSiteGrid:
            return m_result.offSiteGrid;
        case rtPlacementCheck::Overlap:
            return m_result.overlaps;
        default:
            return m_result.specialWiring;
        }
    }

    rtPlacementCheck& m_result;
    int m_limit;
    std::vector<rtPlacementCheck::Problem> m_lists[s_kinds];
};

// Rows of the horizontal type (or of no type) by the low y of their box,
// each key's rows in the order found; counts every object on the layer.
std::map<int32_t, std::vector<Row>> readRows(cdb::cellView* view, int32_t& count)
{
    std::map<int32_t, std::vector<Row>> rows;
    cdb::lpp* layer = view->getLpp(s_rowLayer);
    if (!layer || !layer->m_tree)
        return rows;
    cdb::kdtree::iterator it(layer->m_tree);
    while (cdb::dbObj* obj = it.next()) {
        countUp(count);
        const char* type = obj->dbGetStringProp("type", true);
        if (type && std::strcmp(type, "horizontal") != 0)
            continue;
        const cdb::Rect box = obj->bBox();
        rows[box.y1].push_back({box, obj->dbGetIntProp("sitewidth", true)});
    }
    return rows;
}

// The DEF shape type of a figure the special-wiring check reads.
int shapeKind(const cdb::dbObj* obj)
{
    switch (obj->objType()) {
    case 16:
        return static_cast<const cdb::HSeg*>(obj)->shapeType();
    case 17:
        return static_cast<const cdb::VSeg*>(obj)->shapeType();
    default:
        return static_cast<const cdb::shape*>(obj)->shapeType();
    }
}

// The special wiring of special nets on the two lowest routing layers,
// sorted by box, one of each set of equal boxes.
std::vector<Wire> specialWires(cdb::cellView* view)
{
    std::vector<Wire> wires;
    rtTech tech;
    if (!tech.build(view, true))
        return wires;
    std::vector<cdb::Rect> rects;
    cdb::dbNameForEach(view->netTable(), [&](cdb::net* net) {
        if (!net->isSpecial() || !net->shapes())
            return;
        for (cdb::dbObj* obj : *net->shapes()) {
            const int type = obj->objType();
            if (type != 5 && type != 8 && type != 16 && type != 17)
                continue;
            if (!obj->isSpecial() || shapeKind(obj) == s_kindFollowpin)
                continue;
            const int index = tech.layerIndex(obj->layer());
            if (index != 0 && index != 1)
                continue;
            // A path of one point has no segment.
            if (type == 8 && obj->nPoints() < 2)
                continue;
            rtShapeRects(obj, cdb::transform(), rects);
            for (const cdb::Rect& r : rects)
                wires.push_back({r, net->name()});
        }
    });
    std::stable_sort(wires.begin(), wires.end(), [](const Wire& a, const Wire& b) {
        return std::tie(a.box.x1, a.box.y1, a.box.x2, a.box.y2) < std::tie(b.box.x1, b.box.y1, b.box.x2, b.box.y2);
    });
    wires.erase(std::unique(wires.begin(), wires.end(), [](const Wire& a, const Wire& b) { return a.box == b.box; }),
                wires.end());
    return wires;
}

} // namespace

int rtPlacementCheck::total() const
{
    const int64_t sum = int64_t(unplaced) + outsideDie + notOnRow + offSiteGrid + overlaps;
    return int(std::min<int64_t>(sum, INT_MAX));
}

bool rtCheckPlacement(cdb::cellView* view, rtPlacementCheck& result, int limit)
{
    result = rtPlacementCheck();
    if (!view)
        return true;
    problemLists found(result, limit);

    cdb::Rect die;
    if (cdb::lpp* boundary = view->getLpp(s_boundaryLayer); boundary && boundary->m_count > 0) {
        die = boundary->m_bBox;
        result.hasDie = true;
    }
    const std::map<int32_t, std::vector<Row>> rows = readRows(view, result.rows);

    std::vector<Placed> placed;
    cdb::dbNameForEach(view->instTable(), [&](cdb::inst* inst) {
        cdb::cellView* master = inst->master();
        if (!master)
            return;
        const char* lib = master->libName();
        if (lib && std::strcmp(lib, "basic") == 0)
            return;
        countUp(result.instances);
        // A master without figures has the empty box, which placing would
        // wrap into a box over nearly the whole plane, overlapping every
        // cell: such an instance sits nowhere.
        const cdb::Rect box = master->getBoundary().isEmpty() ? cdb::Rect::emptyBox() : inst->getBoundary();
        if (inst->placementStatus() == s_statusUnplaced) {
            found.add(rtPlacementCheck::Unplaced, inst->name(), nullptr, box);
            return;
        }
        const char* cls = master->dbGetStringProp("class", true);
        const bool core = cls && std::strcmp(cls, "CORE") == 0;
        placed.push_back({box, inst, core});
        if (result.hasDie && (die.x1 > box.x1 || die.y1 > box.y1 || box.x2 > die.x2 || box.y2 > die.y2))
            found.add(rtPlacementCheck::OutsideDie, inst->name(), nullptr, box);
        if (!core || rows.empty())
            return;
        auto key = rows.find(box.y1);
        const Row* row = nullptr;
        if (key != rows.end())
            for (const Row& r : key->second)
                if (r.box.x1 <= box.x1 && box.x2 <= r.box.x2) {
                    row = &r;
                    break;
                }
        if (!row)
            found.add(rtPlacementCheck::NotOnRow, inst->name(), nullptr, box);
        else if (row->siteWidth > 0 && (int64_t(box.x1) - row->box.x1) % row->siteWidth != 0)
            found.add(rtPlacementCheck::OffSiteGrid, inst->name(), nullptr, box);
    });

    // Stable, so that a report repeats on the same design.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.box.x1 < b.box.x1; });
    // Each pair once, from the earlier record in that order, its partners
    // in order: what a sweep over the later records that start left of the
    // record's high x gives, without its cost when rows stack thousands of
    // cells over one x.
    cdb::Rect common;
    std::vector<size_t> hits;
    {
        const boxIndex index(placed);
        for (size_t i = 0; i < placed.size(); ++i) {
            index.overlapping(placed[i].box, hits);
            for (size_t j : hits)
                if (j > i && overlap(placed[i].box, placed[j].box, common))
                    found.add(rtPlacementCheck::Overlap, placed[i].inst->name(), placed[j].inst->name(), common);
        }
    }

    const std::vector<Wire> wires = view->netTable() && view->netTable()->Count() > 0 ? specialWires(view)
                                                                                       : std::vector<Wire>();
    if (!wires.empty()) {
        const boxIndex index(wires);
        for (const Placed& p : placed) {
            if (!p.core)
                continue;
            index.overlapping(p.box, hits);
            for (size_t k : hits)
                if (overlap(p.box, wires[k].box, common))
                    found.add(rtPlacementCheck::UnderSpecialWiring, p.inst->name(), wires[k].net, common);
        }
    }

    found.finish();
    return result.total() == 0;
}

void rtReportPlacement(const rtPlacementCheck& result, int dbuPerUU)
{
    static const char* const what[] = {"unplaced",     "outside the die", "not on a row",
                                       "off the site grid", "overlaps",   "is under special wiring of"};
    const double unit = dbuPerUU > 0 ? double(dbuPerUU) : 1.0;
    const int total = result.total();
    if (total == 0) {
        rtMsg("Placement check: %d instances, %d rows, no problems\n", result.instances, result.rows);
    } else {
        rtWarn("Placement check: %d instances, %d rows: %d unplaced, %d outside the die, %d not on a row, %d off "
               "the site grid, %d overlapping pairs\n",
               result.instances, result.rows, result.unplaced, result.outsideDie, result.notOnRow,
               result.offSiteGrid, result.overlaps);
        if (!result.hasDie)
            rtMsg("  the design has no die area, so that wasn't checked\n");
    }
    if (result.specialWiring > 0)
        rtMsg("  %d places where a core cell is under special wiring, so its pins may be hard to reach\n",
              result.specialWiring);
    for (const rtPlacementCheck::Problem& p : result.problems) {
        const int kind = int(p.kind);
        const char* word = kind >= 0 && kind < s_kinds ? what[kind] : "";
        const double x1 = p.box.x1 / unit, y1 = p.box.y1 / unit, x2 = p.box.x2 / unit, y2 = p.box.y2 / unit;
        if (p.kind == rtPlacementCheck::Overlap || p.kind == rtPlacementCheck::UnderSpecialWiring)
            rtMsg("  %s %s %s at (%.3f %.3f) (%.3f %.3f)\n", p.name.c_str(), word, p.other.c_str(), x1, y1, x2, y2);
        else
            rtMsg("  %s %s at (%.3f %.3f) (%.3f %.3f)\n", p.name.c_str(), word, x1, y1, x2, y2);
    }
    const int64_t more = int64_t(total) + result.specialWiring - int64_t(result.problems.size());
    if (more > 0)
        rtMsg("  ... and %d more\n", int(std::min<int64_t>(more, INT_MAX)));
}
