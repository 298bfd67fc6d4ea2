#pragma once

#include <QRunnable>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "db_Obj.h"

namespace cdb {

class cellView;

// One entry of the pending queue or one slot of the node array. In the
// queue the four integers are the object's key (left, bottom, right, top);
// in the node array they are lomin, lomax, himin, himax: the extent, on the
// slot's axis, of the boxes below it on the low and on the high side.
struct kdnode {
    dbObj* m_obj;
    int32_t m_k[4];
};

// What a window query reads of one slot, kept beside the node array: the
// slot's four extents (a copy of its lomin, lomax, himin, himax) and the box
// its object had when the tree was built, kept when a remove empties the
// slot (its object is then null). A slot built while its object's box was
// empty (a group before its members) keeps the empty box and is tested by
// the object's box at search time. One cache line holds two, so a query touches one line per slot;
// a hit takes its object from a dense array of the slots' objects, never
// from the object itself.
struct alignas(32) kdsearchslot {
    int32_t m_k[4];
    Rect m_box;
};

// The room of the pending queue. A queue of millions is a mapping of its
// own that asks for large pages: on a virtual machine, each small page of a
// fresh block costs a fault that weighs more than writing the page, and
// growing the queue writes a whole new block. The advice ends with the
// mapping, so it never reaches heap memory that small blocks reuse.
struct kdQueueRoom : std::allocator<kdnode> {
    template <class U>
    struct rebind {
        using other = std::conditional_t<std::is_same_v<U, kdnode>, kdQueueRoom, std::allocator<U>>;
    };
    static constexpr size_t ownMapping = size_t(4) << 20;
    kdnode* allocate(size_t n);
    void deallocate(kdnode* p, size_t n) noexcept;
};
using kdqueue = std::vector<kdnode, kdQueueRoom>;

// 0 left, 1 bottom, 2 right, 3 top; x for 0 and 2, y for 1 and 3.
using discriminator = int;

// Spatial index over the bounding boxes of one layer's objects, answering
// "which objects touch this box". A balanced k-d tree over four keys laid out
// as an implicit heap in one array (root at slot 1, children 2i and 2i + 1).
//
// Inserts are queued and scanned linearly until the queue outgrows the scan
// limit; removes empty a slot and remember its key; the tree is rebuilt when
// a search finds too much pending or dead. In level mode, every 512 queued
// objects form a small tree of their own, merged like a binary counter.
//
// The tree owns its objects: destroying it deletes them. Inserts, removes,
// builds and clears need exclusive access. Searches from several threads are
// safe after prepare() while nothing is inserted or removed.
class kdtree : public kivObjectAlloc {
public:
    static constexpr int levelSize = 512;
    static constexpr size_t parallelThreshold = 100000;
    // Build arrays of this many bytes together or more share a mapping of
    // their own.
    static constexpr size_t arraysOwnMapping = size_t(4) << 20;

    struct DeadKey {
        Rect m_key;
        dbObj* m_obj;
    };

    struct Level {
        size_t m_first;
        size_t m_end;
        kdtree* m_tree;
    };

    // One search: what is asked and what was seen. Hits are gathered in a
    // small batch and handed to the list together, so that the list's free
    // nodes are fetched once a batch. A window expected to touch many boxes
    // is tested without a branch on each test's outcome (m_manyHits).
    struct SearchState {
        static constexpr unsigned batchSize = 64;

        SearchState(const Rect& box, int minSize, const cdb::transform* t, dbObjList<dbObj>* flat,
                    dbObjList<dbHierObj>* hier)
            : m_box(box), m_minSize(minSize), m_transform(t), m_flat(flat), m_hier(hier)
        {
        }

        Rect m_box;
        int m_minSize;
        const cdb::transform* m_transform;
        dbObjList<dbObj>* m_flat;
        dbObjList<dbHierObj>* m_hier;
        unsigned m_hits = 0;
        uint64_t m_visited = 0;
        unsigned m_pending = 0;
        bool m_manyHits = false;
        dbObj* m_batch[batchSize];
    };

    // Walks every live object: the node array of a built tree, else a copy of
    // the queue. Constructing it prepares the tree.
    class iterator {
    public:
        explicit iterator(kdtree* tree);
        // The next object, or null at the end.
        dbObj* next();

    private:
        kdtree* m_tree;
        size_t m_index;
        bool m_walkNodes;
        const kdnode* m_nodes;
        kdqueue m_queue;
        size_t m_end;
    };

    explicit kdtree(cellView* cv);
    ~kdtree();
    kdtree(const kdtree&) = delete;
    kdtree& operator=(const kdtree&) = delete;

    void insert(dbObj* obj);
    // insert of each object in turn.
    void insert(dbObj* const* objs, size_t n);
    // Removing an object the tree does not hold changes nothing.
    void remove(dbObj* obj, bool = false);
    // Files anew each object of moved whose box changed since it was filed,
    // with the outcome of removing and inserting each in turn (the queue ends
    // up in the same order), in one pass over the tree. Returns the objects
    // the tree held, in the order given; the others are left out.
    std::vector<dbObj*> refile(const std::vector<dbObj*>& moved);
    void build();
    // Drops the dead slots of a built tree; false when it is not built.
    bool rebuild();
    // Whether a rebuild would give back this very tree: it is built, no
    // remove emptied a slot, and every object's box is the one the build
    // took. (A build places each object by its box and its address alone,
    // whatever order the objects came in.) Reads every object; visit(obj,
    // box) sees each one found as built (every object when the answer is
    // yes), while it is at hand.
    template <class F>
    bool builtAsNow(F visit) const;
    bool builtAsNow() const
    {
        return builtAsNow([](const dbObj*, const Rect&) {});
    }
    // The largest width or height among the boxes the last build took,
    // each as max(x2 - x1, y2 - y1) cut to int; 0 when there are none.
    int builtExtent() const;
    // What the last build read of its objects, for a caller that needs it
    // without reading them again: the box around their boxes (as each
    // object gives it) and their types (bit t for type t, bit 63 for any
    // type from 63 up).
    struct builtObjects {
        Rect box = Rect::emptyBox();
        uint64_t types = 0;
    };
    const builtObjects& lastBuilt() const { return m_lastBuilt; }
    // After prepare, searches change nothing until the next insert or remove.
    bool prepare();

    // Appends every object whose current box touches box and whose width or
    // height exceeds minSize; found is set to their number.
    void search(dbObjList<dbObj>* list, const Rect& box, unsigned& found, int minSize);
    void search(dbObjList<dbObj>* list, const Rect& box, unsigned& found);
    // The same, each hit as a new dbHierObj naming this tree's cell view and a
    // copy of t; box is in this tree's coordinates.
    void search(dbObjList<dbHierObj>* list, cdb::transform& t, const Rect& box, unsigned& found,
                int minSize);
    void search(dbObjList<dbHierObj>* list, cdb::transform& t, const Rect& box, unsigned& found);

    bool usePending() const;
    void setLevelMode(bool on);
    // Room for n queued entries; only the first `written` are mapped ahead
    // (room kept for later growth stays unmapped until it is used).
    void sizeHint(size_t n, size_t written = SIZE_MAX);
    void cacheKeys();
    // Empties the tree (deleting its objects when asked) and forgets its cell view.
    void clear(bool deleteObjects);
    unsigned vmusage() const;
    void printTree();
    void dropLevels();

    // max(256, node count / 16): the pending objects a search scans before
    // it builds instead.
    unsigned scanLimit() const;
    double deadRatio() const;

    bool upToDate() const { return m_upToDate; }
    unsigned nodeCount() const { return m_nodeCount; }
    int deadCount() const { return m_deadCount; }
    size_t pendingCount() const { return m_queue.size() - m_queueHoles; }
    bool levelMode() const { return m_levelMode; }
    const std::vector<Level>& levels() const { return m_levels; }
    uint64_t coveredCount() const { return m_covered; }
    int defaultMinSize() const { return m_defaultMinSize; }
    void setDefaultMinSize(int s) { m_defaultMinSize = s; }
    cellView* getCellView() const { return m_cellView; }
    const kdnode* nodes() const { return m_nodes; }
    // Whether a window is expected to touch so many boxes that they are
    // tested without a branch on each outcome; it changes no answer.
    bool expectManyHits(const Rect& box) const;

    // Work of one balancing step over the queue range [first, end) into
    // slot i; called by the build and by its tasks.
    void balance(unsigned i, size_t first, size_t end, int depth, discriminator parent);
    void taskFinished();

private:
    friend class iterator;

    void searchAll(SearchState& s);
    void searchNodes(SearchState& s) const;
    void searchNode(SearchState& s, unsigned i, discriminator parent, bool otherInside) const;
    void walkInside(SearchState& s, unsigned root) const;
    void walkObjects(SearchState& s, unsigned root) const;
    bool visitSlot(SearchState& s, unsigned i, const Rect& q, int minSize, bool many) const;
    static bool hit(const SearchState& s, const Rect& b);
    void addHit(SearchState& s, dbObj* obj) const;
    void flushHits(SearchState& s) const;
    void takeEstimate(std::vector<Rect>& sample);
    void buildArray(bool withLevels);
    void balanceLater(unsigned i, size_t first, size_t end, int depth, discriminator parent);
    unsigned findSlot(dbObj* obj, const Rect& box) const;
    // A remove's work on a built slot: empty it and remember its key.
    void emptySlot(unsigned slot, dbObj* obj);
    // Notes an object about to be appended to the queue.
    void noteQueued(const dbObj* obj);
    // The newest queue entry of obj, or SIZE_MAX when it is not queued.
    size_t findQueued(dbObj* obj);
    // A remove's work on queue entry p of obj.
    void removeQueued(size_t p, dbObj* obj);
    void indexPositions();
    void forgetPositions();
    // Squeezes the removed entries out of the queue, keeping the order; the
    // levels' ranges and the expected place of the next remove follow.
    void compactQueue();
    void levelInsert();
    // Makes again the level trees that removes left with too many emptied
    // slots.
    void refreshLevels();
    kdtree* makeLevelTree(size_t first, size_t end);
    static void discardLevelTree(kdtree* t);
    void discardLevels();
    void printNode(unsigned i, discriminator parent);
    void deleteObjects();
    // The node, search slot and slot object arrays of a build, `entries`
    // slots each, not yet written; throws std::bad_alloc without them.
    void takeArrays(size_t entries);
    // Writes the search slots of the m balanced entries from the queue and
    // the node array, letting go of the queue's pages behind it.
    void fillSearchSlots(size_t m);
    void releaseArrays();

    unsigned m_nodeCount = 0;
    discriminator m_successor[4] = {1, 2, 3, 0};
    kdqueue m_queue;
    kdnode* m_nodes = nullptr;
    int m_defaultMinSize = 0;
    cellView* m_cellView;
    bool m_upToDate = false;
    int m_deadCount = 0;
    int m_pendingTasks = 0;
    // Guard only the pending task count, for the build's wait.
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::unordered_map<unsigned, DeadKey> m_deadKeys;
    bool m_levelMode;
    std::vector<Level> m_levels;
    // No level tree lost an object since refreshLevels() last ran.
    bool m_levelsRefreshed = true;
    uint64_t m_covered = 0;
    // A remove empties its queue entry (null object) and leaves it in place:
    // erasing each from a long queue was quadratic. The empty entries are
    // passed over by every reader and squeezed out once they are half the
    // queue, or before a build; in level mode a level's range keeps its
    // empty entries until then, and its tree its emptied slots.
    size_t m_queueHoles = 0;
    // Whether the queue is known to name no object twice: every object
    // appended since it was last empty came at an address outside the
    // spans of addresses of the entries before it. The spans, apart and in
    // rising order, are runs of rising addresses, the newest run being
    // m_queueRuns[m_runQueuing]; an object above the newest run's end and
    // below the next span extends the run. Objects are handed out in rising
    // address order within each block of memory the allocator takes from
    // the system (kivReleaseInAddressOrder), so a burst of new objects keeps
    // it with a run per block; past a few dozen runs it is given up.
    struct addressSpan {
        uintptr_t m_low;
        uintptr_t m_high;
    };
    static constexpr size_t queueRunsKept = 64;
    bool m_queueDistinct = true;
    std::vector<addressSpan> m_queueRuns;
    size_t m_runQueuing = 0;
    // The entry after the one the last remove emptied: removes in the order
    // of the queue (oldest first) find their entry there.
    size_t m_nextRemoval = 0;
    bool m_removingInOrder = false;
    // Where each object was last queued, entries [0, m_positionsOf) being
    // looked at, for removes far from both places above; an open table
    // keyed by the object, made on the first such remove and forgotten
    // whenever queued entries move. A position with positionShared set was
    // the object's second entry or later: an older one may remain.
    struct positionEntry {
        dbObj* m_obj;
        uint32_t m_position;
    };
    static constexpr uint32_t positionShared = uint32_t(1) << 31;
    std::vector<positionEntry> m_positions;
    size_t m_positionsOf = 0;
    size_t m_positionsHeld = 0;
    // Slot i of the search array belongs to slot i of the node array. Builds
    // and rebuilds take every box afresh from its object, as they do the
    // node array's keys; a remove leaves the slot's box and empties its
    // object.
    kdsearchslot* m_search = nullptr;
    // The object of each slot of the node array, eight to a cache line: what
    // a hit hands over, read without the wider node. Null where the node
    // array's slot is null.
    dbObj** m_searchObj = nullptr;
    // The length of the mapping that holds the three arrays above, starting
    // at m_search; 0 when they are blocks of the heap.
    size_t m_arraysMapped = 0;
    // What the last build saw of its boxes, to guess how many a window
    // touches: the box around nearly all, a typical width and height, and
    // how many boxes were not empty.
    Rect m_builtBounds;
    double m_typicalWidth = 0;
    double m_typicalHeight = 0;
    size_t m_boxesBuilt = 0;
    builtObjects m_lastBuilt;
    // The least of width and height, the larger of the two, over the boxes
    // the last build took (as the search slots hold them): a minimum size
    // below it lets every box pass the size rule.
    int64_t m_leastExtent = INT64_MIN;
};

template <class F>
bool kdtree::builtAsNow(F visit) const
{
    if (!m_upToDate || m_deadCount != 0 || !m_queue.empty())
        return false;
    // The slots' objects lie anywhere in memory: each is asked for a few
    // slots ahead.
    constexpr unsigned kAhead = 8;
    for (unsigned i = 1; i < m_nodeCount && i <= kAhead; ++i)
        __builtin_prefetch(m_searchObj[i]);
    for (unsigned i = 1; i < m_nodeCount; ++i) {
        if (i + kAhead < m_nodeCount)
            __builtin_prefetch(m_searchObj[i + kAhead]);
        const dbObj* obj = m_searchObj[i];
        if (!obj)
            return false;
        const Rect box = obj->bBox();
        if (!(box == m_search[i].m_box))
            return false;
        visit(obj, box);
    }
    return true;
}

// The process-wide default of level mode for trees constructed from now on.
void kdtreeSetPendingLevels(bool on);
bool kdtreeGetPendingLevels();

// One balancing call run on the global thread pool.
class balanceTreeTask : public QRunnable {
public:
    balanceTreeTask(kdtree* tree, unsigned slot, size_t first, size_t end, int depth,
                    discriminator parent);
    void run() override;

private:
    kdtree* m_tree;
    unsigned m_slot;
    size_t m_first;
    size_t m_end;
    int m_depth;
    discriminator m_parent;
};

} // namespace cdb
