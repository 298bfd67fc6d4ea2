#include "db_Group.h"

#include <algorithm>
#include <mutex>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_Registry.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

boxHandles handlesOf(const Rect& r)
{
    return boxHandles{r.x1, r.y1, r.x2, r.y2};
}

} // namespace

group::~group()
{
    // Objects still holding an entry that names this group would reach a
    // dead group through the table: those entries are emptied. The members
    // themselves are not touched, since one may have died without leaving.
    for (int entry : m_tableEntries)
        if (size_t(entry) < db::m_GroupTable.size() && db::m_GroupTable[size_t(entry)] == this)
            db::m_GroupTable[size_t(entry)] = nullptr;
    delete[] m_name;
}

void group::setName(const char* name)
{
    char* copy = kivStrdup(name);
    delete[] m_name;
    m_name = copy;
}

bool group::member(dbObj* obj) const
{
    if (!m_positions.empty())
        return m_positions.count(obj) != 0;
    return std::find(m_members.begin(), m_members.end(), obj) != m_members.end();
}

std::vector<dbObj*>& group::members()
{
    compact();
    return m_members;
}

void group::addObject(dbObj* obj)
{
    if (member(obj))
        return;
    // An object reaches one group only: a group it leaves this way would
    // otherwise go on listing it, and hold a dead pointer once it dies.
    if (cdb::group* previous = obj->group(); previous && previous != this)
        previous->forgetMember(obj);
    m_members.push_back(obj);
    if (!m_positions.empty())
        m_positions.emplace(obj, m_members.size() - 1);
    else if (m_members.size() == positionsFrom)
        for (size_t p = 0; p < m_members.size(); ++p)
            m_positions.emplace(m_members[p], p);
    obj->setGroup(this);
    m_tableEntries.push_back(obj->m_groupIndex);
    if (m_boxStale.load(std::memory_order_relaxed)) {
        // The box to be made again takes this member in with the others,
        // and the origin follows it as it does after any addition.
        m_originFromBox = true;
        return;
    }
    m_box.unionWith(obj->bBox());
    m_origin = Point(m_box.x1, m_box.y1);
}

void group::deleteObj(dbObj* obj)
{
    if (!member(obj))
        return;
    forgetMember(obj);
    obj->setGroup(nullptr);
}

void group::forgetMember(dbObj* obj)
{
    if (!m_positions.empty()) {
        auto it = m_positions.find(obj);
        if (it == m_positions.end())
            return;
        m_members[it->second] = nullptr;
        ++m_holes;
        m_positions.erase(it);
        if (m_positions.empty()) {
            m_members.clear();
            m_holes = 0;
        } else if (m_holes * 2 > m_members.size()) {
            compact();
        }
    } else {
        auto it = std::find(m_members.begin(), m_members.end(), obj);
        if (it == m_members.end())
            return;
        m_members.erase(it);
    }
    // Recomputing the box from every other member at each departure made
    // emptying a group quadratic: it is left to the next reader.
    m_originFromBox = true;
    m_boxStale.store(true, std::memory_order_relaxed);
}

void group::compact()
{
    if (m_holes == 0)
        return;
    std::erase(m_members, nullptr);
    m_holes = 0;
    for (size_t p = 0; p < m_members.size(); ++p)
        m_positions[m_members[p]] = p;
}

namespace {

// Readers of the box may be searches of the view's index on several
// threads; the first to find it stale and done making it stores it.
std::mutex s_settleMutex;

} // namespace

void group::settle() const
{
    if (!m_boxStale.load(std::memory_order_acquire))
        return;
    // The members are read outside the lock: a member that is a group makes
    // its own box again, taking the lock in its turn.
    Rect made;
    for (const dbObj* obj : m_members)
        if (obj)
            made.unionWith(obj->bBox());
    std::lock_guard lock(s_settleMutex);
    if (!m_boxStale.load(std::memory_order_relaxed))
        return;
    m_box = made;
    if (m_originFromBox)
        m_origin = Point(made.x1, made.y1);
    m_originFromBox = false;
    m_boxStale.store(false, std::memory_order_release);
}

void group::clear()
{
    for (dbObj* obj : m_members)
        if (obj)
            obj->setGroup(nullptr);
    m_members.clear();
    m_holes = 0;
    m_positions.clear();
    m_boxStale.store(false, std::memory_order_relaxed);
    m_originFromBox = false;
    m_box = Rect();
    m_origin = Point(0, 0);
    m_orient = R0;
}

int group::objType() const { return 23; }
const char* group::objName() const { return "FIGGROUP"; }
Rect group::bBox() const { return settledBox(); }

void group::bBox(const Rect& box)
{
    // The origin owed to an earlier departure is settled first.
    settle();
    m_box = box;
}

QRect group::qBox() const
{
    const Rect& b = settledBox();
    return QRect(QPoint(b.x1, b.y1), QPoint(b.x2, b.y2));
}

int group::left() const { return settledBox().x1; }
int group::right() const { return settledBox().x2; }
int group::bottom() const { return settledBox().y1; }
int group::top() const { return settledBox().y2; }

int group::coord(int index) { return boxCoord(settledBox(), index); }

bool group::getSegAdjPts(const segment& seg, Point& p1, Point& p2) const
{
    return handlesOf(settledBox()).segAdjPts(seg, p1, p2);
}

bool group::getVertexAdjPts(const vertex& vtx, Point& p1, Point& p2) const
{
    return handlesOf(settledBox()).vertexAdjPts(vtx, p1, p2);
}

void group::getSegsInRect(const Rect& r, dbObjList<segment>* list) const
{
    handlesOf(settledBox()).segsInRect(r, list, const_cast<group*>(this));
}

void group::getVertsInRect(const Rect& r, dbObjList<vertex>* list) const
{
    handlesOf(settledBox()).vertsInRect(r, list, const_cast<group*>(this));
}

int group::getNearestEdge(const Point& p, segment& seg, bool, bool) const
{
    return handlesOf(settledBox()).nearestEdge(p, seg);
}

int group::getNearestVertex(const Point& p, vertex& vtx) const
{
    return handlesOf(settledBox()).nearestVertex(p, vtx, const_cast<group*>(this));
}

void group::Move(cellView* cv, Point offset, bool)
{
    settle();
    compact();
    for (dbObj* obj : m_members)
        obj->Move(cv, offset, true);
    auto shift = [&offset](int32_t& x, int32_t& y) {
        x = int32_t(uint32_t(x) + uint32_t(offset.x));
        y = int32_t(uint32_t(y) + uint32_t(offset.y));
    };
    if (!m_box.isEmpty()) {
        shift(m_box.x1, m_box.y1);
        shift(m_box.x2, m_box.y2);
    }
    shift(m_origin.x, m_origin.y);
    if (cv)
        cv->update(true);
}

dbObj* group::Copy(cellView* cv, Point offset, short)
{
    const lpp* groups = cv->getLpp(groupLayer);
    char name[32];
    snprintf(name, sizeof name, "Group%d", groups ? groups->m_count : 0);
    group* copy = cv->dbCreateGroup(name, origin(), m_orient);
    // Members are copied in order onto their own layers and joined as the
    // copies come; a member the view refuses to copy is left out.
    const std::vector<dbObj*> members = this->members();
    for (dbObj* obj : members)
        if (dbObj* c = obj->Copy(cv, Point(0, 0), -1))
            copy->addObject(c);
    copy->Move(cv, offset, true);
    cv->update(true);
    return copy;
}

template <class T>
void group::turn(T& t)
{
    // The orientation is classified first: a matrix that is no orientation
    // throws before anything has moved.
    const orient_t o = t.getOrient();
    settle();
    compact();
    for (dbObj* obj : m_members)
        obj->transform(t);
    m_orient = o;
    m_origin = turnAbout(m_origin, t);
    if (m_box.isEmpty())
        return;
    const Point lo = turnAbout(Point(m_box.x1, m_box.y1), t);
    const Point hi = turnAbout(Point(m_box.x2, m_box.y2), t);
    m_box = normalised(Rect(lo.x, lo.y, hi.x, hi.y));
}

void group::transform(cdb::transform& t) { turn(t); }
void group::transform(cdb::transform64& t) { turn(t); }

short group::layer() const { return groupLayer; }
unsigned group::nPoints() const { return 4; }

Point* group::ptlist() const
{
    const Rect& b = settledBox();
    return new Point[4]{Point(b.x1, b.y1), Point(b.x2, b.y1), Point(b.x2, b.y2), Point(b.x1, b.y2)};
}

bool group::ptInPoly(const QPoint& p) const
{
    return ptInPoly(Point(p.x(), p.y()));
}

bool group::ptInPoly(const Point& p) const
{
    const Rect& b = settledBox();
    return p.x >= b.x1 && p.x <= b.x2 && p.y >= b.y1 && p.y <= b.y2;
}

} // namespace cdb
