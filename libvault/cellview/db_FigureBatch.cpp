// Figures made in bulk: room taken and objects filed in order on the view's
// thread, the objects written anywhere.
#include "db_FigureBatch.h"

#include <new>

#include "db_CellView.h"
#include "db_Line.h"
#include "db_Lpp.h"
#include "db_Polygon.h"
#include "db_Rectangle.h"

namespace cdb {

thread_local std::vector<figureBatch::lists> figureBatch::s_spare;

namespace {
// Lists a thread keeps: a maker may have two batches in flight. Lists of
// more figures than a block go with their batch, so that one very large
// batch does not hold its memory for as long as the thread lives.
constexpr std::size_t kSpareLists = 2;
constexpr std::size_t kSpareFigures = std::size_t(1) << 16;
} // namespace

figureBatch::figureBatch(cellView* cv, short layer) : m_cv(cv), m_layer(layer)
{
    if (s_spare.empty())
        return;
    lists& spare = s_spare.back();
    m_items.swap(spare.items);
    m_objects.swap(spare.objects);
    m_boxes.swap(spare.boxes);
    s_spare.pop_back();
}

figureBatch::~figureBatch()
{
    release();
    if (m_items.capacity() == 0 || m_items.capacity() > kSpareFigures || s_spare.size() >= kSpareLists)
        return;
    try {
        s_spare.push_back({std::move(m_items), std::move(m_objects), std::move(m_boxes)});
    } catch (const std::bad_alloc&) {
        // No room to keep them: they go with the batch.
    }
}

std::size_t figureBatch::take(const int* xs, const int* ys, unsigned n)
{
    kind what = kind::polygon;
    if (n == 2)
        what = kind::line;
    else if (n == 4 && outlinesBox([xs](int i) { return xs[i]; }, [ys](int i) { return ys[i]; }))
        what = kind::rect;
    // The lists take their room first: once the room below is taken, the
    // three appends cannot throw and leave the lists of unequal length.
    if (m_items.size() == m_items.capacity() || m_objects.size() == m_objects.capacity() ||
        m_boxes.size() == m_boxes.capacity())
        reserve(std::max<std::size_t>(1, m_items.size()));
    // The class's own operator new: the room the call one by one would get.
    void* room = what == kind::rect      ? rectangle::operator new(sizeof(rectangle))
                 : what == kind::polygon ? polygon::operator new(sizeof(polygon))
                                         : line::operator new(sizeof(line));
    m_items.push_back({room, what});
    m_objects.push_back(nullptr);
    m_boxes.emplace_back();
    return m_items.size() - 1;
}

void figureBatch::reserve(std::size_t n)
{
    m_items.reserve(m_items.size() + n);
    m_objects.reserve(m_objects.size() + n);
    m_boxes.reserve(m_boxes.size() + n);
}

void figureBatch::build(std::size_t i, const int* xs, const int* ys, unsigned n, int props)
{
    const item& it = m_items[i];
    dbObj* made = nullptr;
    Rect box;
    switch (it.what) {
    case kind::rect: {
        auto* r = ::new (it.room) rectangle;
        made = r;
        r->bBox(Rect(xs[0], ys[0], xs[2], ys[2]));
        r->setLayer(m_layer);
        box = r->bBox();
        break;
    }
    case kind::polygon: {
        auto* p = ::new (it.room) polygon;
        made = p;
        p->setLayer(m_layer);
        p->ptlist(const_cast<int*>(xs), const_cast<int*>(ys), n, false);
        box = p->bBox();
        break;
    }
    case kind::line: {
        auto* l = ::new (it.room) line;
        made = l;
        l->ptlist(const_cast<int*>(xs), const_cast<int*>(ys), n, true);
        l->setFlags(uint16_t(m_layer));
        box = l->bBox();
        break;
    }
    }
    made->m_propIndex = props;
    m_objects[i] = made;
    m_boxes[i] = box;
}

void figureBatch::file()
{
    if (m_items.empty())
        return;
    for (const Rect& box : m_boxes)
        m_cv->bBox(box);
    lpp* layer = m_cv->lppFor(m_layer);
    // The figures are the index's as it takes them: the batch lets go of
    // them first, so that an index stopping half way never has the figures
    // it filed deleted again by the batch (the rest are lost instead).
    std::vector<dbObj*> objects;
    std::vector<Rect> boxes;
    objects.swap(m_objects);
    boxes.swap(m_boxes);
    m_items.clear();
    layer->insertObjs(objects.data(), boxes.data(), objects.size());
    objects.clear();
    boxes.clear();
    m_objects.swap(objects);
    m_boxes.swap(boxes);
}

void figureBatch::release()
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_objects[i]) {
            delete m_objects[i];
            continue;
        }
        switch (m_items[i].what) {
        case kind::rect:
            rectangle::operator delete(m_items[i].room, sizeof(rectangle));
            break;
        case kind::polygon:
            polygon::operator delete(m_items[i].room, sizeof(polygon));
            break;
        case kind::line:
            line::operator delete(m_items[i].room, sizeof(line));
            break;
        }
    }
    m_items.clear();
    m_objects.clear();
    m_boxes.clear();
}

} // namespace cdb
