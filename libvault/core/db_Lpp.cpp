#include "db_Lpp.h"

#include <algorithm>
#include <climits>

#include "db_TreeStats.h"

namespace cdb {

namespace {

int extentOf(const Rect& r)
{
    return int(std::max(int64_t(r.x2) - r.x1, int64_t(r.y2) - r.y1));
}

} // namespace

lpp::lpp(cellView* cv) : m_bBox(Rect::emptyBox()), m_cellView(cv), m_tree(new kdtree(cv)) {}

lpp::lpp(unsigned sizeHint, cellView* cv) : lpp(cv)
{
    m_tree->sizeHint(sizeHint);
}

lpp::~lpp()
{
    delete m_tree;
    m_tree = nullptr;
}

bool lpp::insertObj(dbObj* obj, const Rect& box)
{
    m_liveBoxKnown = false;
    if (!m_tree)
        m_tree = new kdtree(m_cellView);
    m_tree->insert(obj);
    ++m_count;
    grow(obj, box);
    return true;
}

void lpp::insertObjs(dbObj* const* objs, const Rect* boxes, std::size_t n)
{
    m_liveBoxKnown = false;
    if (!m_tree)
        m_tree = new kdtree(m_cellView);
    m_tree->insert(objs, n);
    m_count += int(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Rect& own = boxes[i];
        m_bBox.x1 = std::min(m_bBox.x1, own.x1);
        m_bBox.y1 = std::min(m_bBox.y1, own.y1);
        m_bBox.x2 = std::max(m_bBox.x2, own.x2);
        m_bBox.y2 = std::max(m_bBox.y2, own.y2);
        m_maxExtent = std::max(m_maxExtent, extentOf(own));
    }
}

void lpp::grow(dbObj* obj, const Rect& box)
{
    const Rect own = obj->bBox();
    const bool point = box.x1 == box.x2 && box.y1 == box.y2;
    const Rect& grow = (point || box.isEmpty()) ? own : box;
    m_bBox.x1 = std::min(m_bBox.x1, grow.x1);
    m_bBox.y1 = std::min(m_bBox.y1, grow.y1);
    m_bBox.x2 = std::max(m_bBox.x2, grow.x2);
    m_bBox.y2 = std::max(m_bBox.y2, grow.y2);
    m_maxExtent = std::max(m_maxExtent, extentOf(own));
}

void lpp::refileObjs(const std::vector<dbObj*>& moved)
{
    m_liveBoxKnown = false;
    if (!m_tree)
        return;
    for (dbObj* obj : m_tree->refile(moved))
        grow(obj, obj->bBox());
}

// The tree tells whether it held the object only through its counts: a
// removal either drops a queued entry or leaves a dead slot.
bool lpp::deleteObj(dbObj* obj, bool update)
{
    m_liveBoxKnown = false;
    if (!m_tree || !obj)
        return false;
    const size_t queued = m_tree->pendingCount();
    const int dead = m_tree->deadCount();
    m_tree->remove(obj, update);
    if (m_tree->pendingCount() == queued && m_tree->deadCount() == dead)
        return false;
    --m_count;
    return true;
}

unsigned lpp::dbGetOverlaps(dbObjList<dbObj>* list, const Rect& box, int minSize)
{
    const bool stats = treeStatsEnabled();
    const uint64_t start = stats ? treeStatsNow() : 0;
    unsigned found = 0;
    if (m_count != 0) {
        if (m_tree->upToDate()) {
            m_tree->search(list, box, found, minSize);
        } else {
            dbObjList<dbObj> hits;
            m_tree->search(&hits, box, found, minSize);
            for (dbObj* obj : hits)
                if (obj)
                    list->append(obj);
        }
    }
    if (stats) {
        treeStatsAdd(treeStats::Searches, 1);
        treeStatsAdd(treeStats::Found, found);
        treeStatsAdd(treeStats::SearchNs, treeStatsNow() - start);
    }
    return found;
}

unsigned lpp::dbGetOverlaps(dbObjList<dbHierObj>* list, cdb::transform t, const Rect& box,
                            int minSize)
{
    const bool stats = treeStatsEnabled();
    const uint64_t start = stats ? treeStatsNow() : 0;
    unsigned found = 0;
    if (m_count != 0)
        m_tree->search(list, t, box, found, minSize);
    if (stats) {
        treeStatsAdd(treeStats::Searches, 1);
        treeStatsAdd(treeStats::Found, found);
        treeStatsAdd(treeStats::SearchNs, treeStatsNow() - start);
    }
    return found;
}

unsigned lpp::findOverlaps(const Rect& box)
{
    m_tree->setDefaultMinSize(0);
    dbObjList<dbObj> hits;
    unsigned found = 0;
    m_tree->search(&hits, box, found, 0);
    return found;
}

void lpp::prepareSearch()
{
    const bool stats = treeStatsEnabled();
    const uint64_t start = stats ? treeStatsNow() : 0;
    m_tree->prepare();
    if (stats) {
        treeStatsAdd(treeStats::Prepares, 1);
        treeStatsAdd(treeStats::PrepareNs, treeStatsNow() - start);
    }
}

void lpp::optimiseTree(bool force)
{
    if (!m_tree)
        return;
    m_liveBoxKnown = false;
    if (!m_tree->upToDate()) {
        m_tree->build();
        // The build read every object in the order they were queued (for a
        // view just read, as they lie in memory): what the view's box needs
        // of them is taken from there, where a walk in the tree's order
        // would wait for memory at each object.
        if (force && m_tree->upToDate()) {
            const kdtree::builtObjects& seen = m_tree->lastBuilt();
            constexpr uint64_t walkedTypes = (uint64_t(1) << 4) | (uint64_t(1) << 6) | (uint64_t(1) << 7);
            m_liveBoxKnown = (seen.types & walkedTypes) == 0;
            m_liveBox = seen.box;
        }
    } else if (force) {
        // The check that nothing changed reads every object: what the view's
        // box needs of them is taken on the way.
        Rect live = Rect::emptyBox();
        bool plain = true;
        const bool same = m_tree->builtAsNow([&](const dbObj* obj, const Rect& box) {
            if (obj->isDead())
                return;
            const int type = obj->objType();
            plain = plain && type != 4 && type != 6 && type != 7;
            live.x1 = std::min(live.x1, box.x1);
            live.y1 = std::min(live.y1, box.y1);
            live.x2 = std::max(live.x2, box.x2);
            live.y2 = std::max(live.y2, box.y2);
        });
        if (same) {
            m_liveBoxKnown = plain;
            m_liveBox = live;
        } else {
            m_tree->rebuild();
        }
    }
    if (!force)
        return;
    // Every box the tree holds was just taken from its object (or found the
    // same): the extent is read off the tree, not off the objects again.
    m_maxExtent = m_tree->builtExtent();
}

void lpp::clear(bool deleteObjects)
{
    m_liveBoxKnown = false;
    m_tree->clear(deleteObjects);
    m_count = 0;
    m_maxExtent = 0;
    m_bBox = Rect::emptyBox();
}

void lpp::bBox(Rect&)
{
    m_bBox = Rect::emptyBox();
    if (!m_tree)
        return;
    const Rect empty = Rect::emptyBox();
    forEachObject([&](dbObj* obj) {
        if (obj->isDead())
            return;
        const Rect r = obj->bBox();
        if (r == empty)
            return;
        m_bBox.x1 = std::min({m_bBox.x1, r.x1, r.x2});
        m_bBox.y1 = std::min({m_bBox.y1, r.y1, r.y2});
        m_bBox.x2 = std::max({m_bBox.x2, r.x1, r.x2});
        m_bBox.y2 = std::max({m_bBox.y2, r.y1, r.y2});
    });
}

} // namespace cdb
