#pragma once

// Figures made in bulk on one layer of a cell view, with the outcome of the
// calls one by one: a box outline as dbCreatePolygon makes it (a rectangle),
// any other outline of three points or more a polygon, two points a line as
// dbCreateLine makes it. The same objects are filed in the layer's index in
// the same order, and the view and the layer grow by the same boxes.
//
// The object allocator keeps its lists per thread and the index takes no
// lock: take() and file() run on the thread that makes the view's objects,
// in the order of the calls one by one, so that every figure gets the room
// the call would have given it. build(), the part that writes the objects,
// may run on many threads at once, each figure built once.

#include <climits>
#include <cstddef>
#include <vector>

#include "db_Rect.h"

namespace cdb {

class cellView;
class dbObj;

// Every edge of the closed outline of four points keeps its x or its y.
template <class X, class Y>
bool outlinesBox(X x, Y y)
{
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        if (x(i) != x(j) && y(i) != y(j))
            return false;
    }
    return true;
}

class figureBatch {
public:
    // layer must not be negative.
    figureBatch(cellView* cv, short layer);
    // Gives back the room of figures taken and not filed.
    ~figureBatch();
    figureBatch(const figureBatch&) = delete;
    figureBatch& operator=(const figureBatch&) = delete;

    // Room for the next figure, of n points (two or more); its index.
    std::size_t take(const int* xs, const int* ys, unsigned n);
    // Room in the lists for n more figures taken before the next file(),
    // so that taking them does not copy the lists as they grow.
    void reserve(std::size_t n);
    // Writes figure i from the points take() was given; its property list
    // is the one of index props (INT_MIN: none), as dbSharePropList gives.
    void build(std::size_t i, const int* xs, const int* ys, unsigned n, int props = INT_MIN);
    // Files every figure, all built, in the order taken, and starts an empty
    // batch.
    void file();

    std::size_t size() const { return m_items.size(); }
    dbObj* figure(std::size_t i) const { return m_objects[i]; }

private:
    enum class kind : unsigned char { rect, polygon, line };
    struct item {
        void* room;
        kind what;
    };

    void release();

    cellView* m_cv;
    short m_layer;
    std::vector<item> m_items;
    // Filled by build(): the object made in each room and its box.
    std::vector<dbObj*> m_objects;
    std::vector<Rect> m_boxes;

    // The emptied lists of the last batches this thread dropped, kept for
    // its next ones: a batch of many figures would otherwise write fresh
    // lists, faulting their pages one by one, every time.
    struct lists {
        std::vector<item> items;
        std::vector<dbObj*> objects;
        std::vector<Rect> boxes;
    };
    static thread_local std::vector<lists> s_spare;
};

} // namespace cdb
