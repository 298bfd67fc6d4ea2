/*
 * Implements the corner handle as a bare point with a link to its figure. Moving and transforming
 * change only the handle's own point, and the layer is asked of the owner, giving -1 without one.
 */
#include "db_Vertex.h"

#include "db_BoxHandles.h"
#include "db_HandleMath.h"
#include "kiv_exception.h"

namespace cdb {

using namespace handleMath;

vertex::vertex(int x, int y) : m_point(point(x, y)) {}

vertex::~vertex() = default;

int vertex::objType() const { return 15; }
const char* vertex::objName() const { return "VERTEX"; }

Rect vertex::bBox() const
{
    // The cache is refreshed on each call, so Move and transform need not update it; m_box read
    // directly may be out of date.
    m_box = box(wrapSub(m_point.x, 10), wrapSub(m_point.y, 10), wrapAdd(m_point.x, 10),
                wrapAdd(m_point.y, 10));
    return m_box;
}

void vertex::bBox(const Rect&)
{
    kivThrow("Hit unreachable code! ", "db_Vertex", __LINE__);
}

QRect vertex::qBox() const
{
    Rect r = bBox();
    // QRect counts both corners as inside, so its width is 21 where the Rect spans 20.
    return QRect(QPoint(r.x1, r.y1), QPoint(r.x2, r.y2));
}

void vertex::Move(cellView*, Point offset, bool)
{
    m_point = point(wrapAdd(m_point.x, offset.x), wrapAdd(m_point.y, offset.y));
}

// Handles are not duplicated; callers must expect null.
dbObj* vertex::Copy(cellView*, Point, short) { return nullptr; }

void vertex::transform(cdb::transform& t)
{
    m_point = turnAbout(m_point, t);
}

void vertex::transform(cdb::transform64& t)
{
    m_point = turnAbout(m_point, t);
}

short vertex::layer() const
{
    return m_owner ? m_owner->layer() : -1;
}

} // namespace cdb
