// An instance's placement: its box from the master, moves, turns, scaling,
// copies and flattening.
#include <cmath>
#include <vector>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_FigureEdit.h"
#include "db_Inst.h"
#include "db_Properties.h"
#include "db_Registry.h"
#include "db_Segment.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

// The masters being flattened on this thread, outermost first: a master
// that places itself (directly or further down) is not entered again.
thread_local std::vector<const cellView*> t_flattenPath;

// Keeps a master on t_flattenPath for the length of a scope, so the path is restored on every
// exit, exceptions included. It cannot be copied, as a second destructor would pop an entry that
// belongs to an outer level.
struct flattenStep {
    explicit flattenStep(const cellView* m) { t_flattenPath.push_back(m); }
    ~flattenStep() { t_flattenPath.pop_back(); }
    flattenStep(const flattenStep&) = delete;
    flattenStep& operator=(const flattenStep&) = delete;
};

// Deeper than any real design: flattening goes no further down, so that a
// hostile hierarchy cannot run the call stack out (reported once per
// outermost flattening).
constexpr size_t maxFlattenDepth = 1000;
thread_local bool t_depthReported = false;

bool onFlattenPath(const cellView* m)
{
    for (const cellView* v : t_flattenPath)
        if (v == m)
            return true;
    return false;
}

// Moves the results of a nested Flatten to the end of out and deletes the list that carried them;
// a null list adds nothing.
void appendAll(dbObjList<dbObj>* out, dbObjList<dbObj>* made)
{
    if (!made)
        return;
    for (dbObj* obj : *made)
        out->append(obj);
    delete made;
}

// The magnification of a placement matrix (the square root of |det|).
double placeScaleOf(const cdb::transform& t)
{
    // A mirror makes the determinant negative, hence the fabs: m0 = -2, m3 = 2 with zeros
    // elsewhere gives |-4| and a magnification of 2.
    return std::sqrt(std::fabs(t.m0 * t.m3 - t.m2 * t.m1));
}

} // namespace

// Multiplies the matrices so that the child's turn applies first and the parent's second; the
// translation is left at 0. With (m0, m1, m2, m3) = (0, 1, -1, 0) for both, the product is (-1, 0,
// 0, -1): two quarter turns make a half turn.
orient_t orientProduct(const cdb::transform& parent, orient_t child)
{
    const orientMatrix c = orientCoefficients(child);
    const cdb::transform product(parent.m0 * c.m0 + parent.m2 * c.m1, parent.m1 * c.m0 + parent.m3 * c.m1,
                                 parent.m0 * c.m2 + parent.m2 * c.m3, parent.m1 * c.m2 + parent.m3 * c.m3, 0, 0);
    return product.getOrient();
}

bool inst::offGrid(int grid) const
{
    return offGridCoord(m_origin.x, grid) || offGridCoord(m_origin.y, grid);
}

// The low y becomes QRect's top. QRect counts both corners as inside, so its width() is x2 - x1 +
// 1.
QRect inst::qBox() const
{
    return QRect(QPoint(m_bBox.x1, m_bBox.y1), QPoint(m_bBox.x2, m_bBox.y2));
}

int inst::coord(int index)
{
    return boxCoord(m_bBox, index);
}

int inst::getNearestEdge(const Point& p, segment& seg, bool, bool) const
{
    return boxHandles{m_bBox.x1, m_bBox.y1, m_bBox.x2, m_bBox.y2}.nearestEdge(p, seg);
}

// The corners run counter-clockwise from the low one, in a new array that the caller must
// delete[].
Point* inst::ptlist() const
{
    return new Point[4]{Point(m_bBox.x1, m_bBox.y1), Point(m_bBox.x2, m_bBox.y1), Point(m_bBox.x2, m_bBox.y2),
                        Point(m_bBox.x1, m_bBox.y2)};
}

void inst::numRows(unsigned short) { kivThrow("Hit unreachable code! ", "db_Inst", __LINE__); }
void inst::numCols(unsigned short) { kivThrow("Hit unreachable code! ", "db_Inst", __LINE__); }
void inst::rowSpacing(int) { kivThrow("Hit unreachable code! ", "db_Inst", __LINE__); }
void inst::rowXSpacing(int) { kivThrow("Hit unreachable code! ", "db_Inst", __LINE__); }
void inst::rowYSpacing(int) { kivThrow("Hit unreachable code! ", "db_Inst", __LINE__); }
void inst::colSpacing(int) { kivThrow("Hit unreachable code! ", "db_Inst", __LINE__); }
void inst::colXSpacing(int) { kivThrow("Hit unreachable code! ", "db_Inst", __LINE__); }
void inst::colYSpacing(int) { kivThrow("Hit unreachable code! ", "db_Inst", __LINE__); }

// The master's box in the parent's coordinates, shifted by offset. It needs a master, so callers
// check for one first.
Rect inst::placedMasterBox(const Point& offset) const
{
    const Rect box = master()->bBox();
    cdb::transform t = placement();
    t.tx += offset.x;
    t.ty += offset.y;
    // The identity flag is worked out again because the offset may have changed the translation.
    if (t.updateIdentity())
        return box;
    const Point lo = placePoint(Point(box.x1, box.y1), t);
    const Point hi = placePoint(Point(box.x2, box.y2), t);
    // Two opposite corners are enough for quarter turns and mirrors, but they can change sides.
    // The box (0, 0, 10, 4) turned by R90 gives the corners (0, 0) and (-4, 10), put in order as
    // (-4, 0, 0, 10).
    return normalised(Rect(lo.x, lo.y, hi.x, hi.y));
}

// Without a master there is nothing to measure, and the box keeps its last value.
void inst::updateBbox()
{
    if (master())
        m_bBox = placedMasterBox(Point(0, 0));
}

void inst::origin(const Point& p)
{
    m_origin = p;
    updateBbox();
}

// Places the master's boundary, which is asked for at each call, unlike m_bBox, which is stored.
// An unbound instance gives a zero box.
Rect inst::getBoundary() const
{
    cellView* m = master();
    if (!m)
        return Rect(0, 0, 0, 0);
    const Rect b = m->getBoundary();
    const cdb::transform t = placement();
    if (t.identity)
        return b;
    const Point lo = placePoint(Point(b.x1, b.y1), t);
    const Point hi = placePoint(Point(b.x2, b.y2), t);
    return normalised(Rect(lo.x, lo.y, hi.x, hi.y));
}

// Only the origin is scaled; m_bBox stays as it was until updateBbox runs.
void inst::scale(double factor, int grid)
{
    m_origin = Point(scaledCoord(m_origin.x, factor, grid), scaledCoord(m_origin.y, factor, grid));
}

void inst::Move(cellView* cv, Point delta, bool rebuild)
{
    m_origin = Point(detail::wrapAdd(m_origin.x, delta.x), detail::wrapAdd(m_origin.y, delta.y));
    // The box is shifted by hand so that an unbound instance moves too; with a master, updateBbox
    // then replaces it with the measured box.
    m_bBox = Rect(detail::wrapAdd(m_bBox.x1, delta.x), detail::wrapAdd(m_bBox.y1, delta.y), detail::wrapAdd(m_bBox.x2, delta.x),
                  detail::wrapAdd(m_bBox.y2, delta.y));
    updateBbox();
    if (!cv)
        return;
    // The tree is rebuilt only after the box has its new value, since it finds the instance by
    // that box.
    if (rebuild)
        if (lpp* container = cv->getLpp(cellView::instLayer))
            container->optimiseTree(true);
    cv->bBox(m_bBox);
}

// Turns the origin and box about the transform's translation, where placePoint would add the
// translation to the turned point. With R90 about (10, 0), an origin at (12, 0) goes to (10, 2).
// The stored box is turned directly, so no master is needed.
void inst::transform(cdb::transform& t)
{
    const orient_t turned = orientProduct(t, orient());
    m_origin = turnAbout(m_origin, t);
    const Point lo = turnAbout(Point(m_bBox.x1, m_bBox.y1), t);
    const Point hi = turnAbout(Point(m_bBox.x2, m_bBox.y2), t);
    m_bBox = normalised(Rect(lo.x, lo.y, hi.x, hi.y));
    setOrient(turned);
}

void inst::transform(cdb::transform64&)
{
    kivThrow("Hit unreachable code! ", "db_Inst", __LINE__);
}

// Builds a name from the target's instance count and keeps the bus range of this name. With 12
// instances in the target and a range from 7 to 0, the copy is I12<7:0>, or I12<7:0:2> for a step
// of 2; equal ends add no range.
std::string inst::copyName(cellView* target) const
{
    const unsigned n = target->instTable() ? target->instTable()->Count() : 0;
    short from = 0, to = 0, step = 1;
    // Only the range is wanted, so the returned string is freed at once.
    delete[] busbits(m_name, from, to, step);
    // Appended piece by piece: GCC 12 at -O2 and above takes "text" +
    // std::string for an overlapping copy (-Wrestrict).
    std::string name = "I";
    name += std::to_string(n);
    if (from != to) {
        name += '<';
        name += std::to_string(from);
        name += ':';
        name += std::to_string(to);
        if (step != 1) {
            name += ':';
            name += std::to_string(step);
        }
        name += '>';
    }
    return name;
}

void inst::copyProperties(inst* copy) const
{
    if (pListItem* props = dbGetPropList())
        copy->dbSetPropList(props);
}

// Creates the copy from the library, cell and view names, not from the master pointer. The
// transform is not read here: the position, orientation and magnification passed in already
// include it. Null comes back when the target makes no instance.
inst* inst::makeCopy(cellView* target, const Point& at, orient_t o, double magnification,
                     const cdb::transform*) const
{
    inst* copy = target->dbCreateInst(libName(), cellName(), m_viewName, at, o, magnification,
                                      copyName(target).c_str());
    if (copy)
        copyProperties(copy);
    return copy;
}

dbObj* inst::Copy(cellView* target, Point delta, short)
{
    if (!master() || !target)
        return nullptr;
    inst* copy = makeCopy(target, m_origin, orient(), double(m_mag), nullptr);
    // The copy is created at this instance's origin, so a nonzero delta needs a Move that also
    // rebuilds the index; a zero delta skips that work.
    if (copy && (delta.x != 0 || delta.y != 0))
        copy->Move(target, delta, true);
    return copy;
}

// The copy is made in its final place, so that the target's index holds it
// under its final box. The placement's turn and magnification apply to the
// copy as they apply to the figures around it: its orientation is the
// product, its magnification grows by the placement's, and an array's steps
// turn with it.
inst* inst::copyPlaced(cellView* target, const cdb::transform& t) const
{
    if (!master())
        return nullptr;
    if (t.identity)
        return makeCopy(target, m_origin, orient(), double(m_mag), nullptr);
    // With a placement that doubles, turns by R90 and shifts by (100, 0), an origin at (5, 0) goes
    // to (100, 10) and a magnification of 1 becomes 2.
    return makeCopy(target, placePoint(m_origin, t), orientProduct(t, orient()), double(m_mag) * placeScaleOf(t), &t);
}

// Adds the master's contents to target, with t leading from the master's coordinates to the
// target's. With recurse, child instances come back here through Flatten, one level deeper on
// t_flattenPath; without it they are copied as instances.
void inst::flattenMaster(cellView* target, const cdb::transform& t, bool recurse, dbObjList<dbObj>* out) const
{
    cellView* m = master();
    // An empty path marks the outermost call, the one place where the report may be armed again.
    if (t_flattenPath.empty())
        t_depthReported = false;
    if (!m || onFlattenPath(m))
        return;
    if (t_flattenPath.size() >= maxFlattenDepth) {
        if (!t_depthReported)
            db::errorNoPrompt("Hierarchy deeper than %zu levels at %s, not flattened further\n", maxFlattenDepth,
                              m->cellName() ? m->cellName() : "(null)");
        t_depthReported = true;
        return;
    }
    flattenStep step(m);
    // Flatten takes its transform by non-const reference, so the children get this local copy.
    cdb::transform placed = t;
    auto visit = [&](lpp* container) {
        if (!container->m_tree)
            return;
        // The walk reads a snapshot: flattening into the master itself must
        // not walk what it adds.
        std::vector<dbObj*> objects;
        kdtree::iterator it(container->m_tree);
        while (dbObj* obj = it.next())
            if (!obj->isDead())
                objects.push_back(obj);
        for (dbObj* obj : objects) {
            const int type = obj->objType();
            // These two types are handled as inst, so an object that reports either must derive
            // from it.
            if (type == 4 || type == 7) {
                auto* child = static_cast<inst*>(obj);
                if (recurse)
                    appendAll(out, child->Flatten(target, placed, true));
                else if (inst* copy = child->copyPlaced(target, placed))
                    out->append(copy);
            } else {
                appendAll(out, obj->Flatten(target, placed, recurse));
            }
        }
    };
    for (const auto& entry : m->lpps())
        visit(entry.first);
    for (lpp* container : m->refusedLpps())
        visit(container);
}

// Combines this instance's placement with the outer transform and hands both on as one. An
// instance at (5, 0) inside a master placed at (100, 0) puts its point (1, 0) at (106, 0). The
// list is never null, but it is empty without a master, and the caller deletes it.
dbObjList<dbObj>* inst::Flatten(cellView* target, cdb::transform& t, bool recurse)
{
    auto* out = new dbObjList<dbObj>;
    if (!master())
        return out;
    const cdb::transform I = placement();
    flattenMaster(target, I.identity ? t : t.identity ? I : t.compose(I), recurse, out);
    return out;
}

} // namespace cdb
