#pragma once

#include <atomic>
#include <unordered_map>
#include <vector>

#include "db_Obj.h"

namespace cdb {

// A named set of objects of one cell view that is moved, copied and
// transformed as one. It is itself an object on the system layer 4067,
// created, indexed and deleted by its cell view; for picking and editing it
// behaves like a rectangle of its bounding box. The group does not own its
// members; members reach it through their index into db::m_GroupTable.
//
// A member that is destroyed leaves the member list, and a group that is
// destroyed leaves its members without a group, so neither side is left
// holding a dead pointer. Code that destroys members while walking
// members() walks a copy; the list changes only through the group's own
// operations. A group of many members answers member() from a table of
// positions, so that filling it stays linear, and a member leaving it only
// empties its place: emptying a group one member at a time stays linear
// too. The box (and the origin taken from it) that a leaving member leaves
// to be recomputed is recomputed when it is next read.
class group : public dbObj {
public:
    static constexpr short groupLayer = 4067;

    group() = default;
    ~group() override;
    group(const group&) = delete;
    group& operator=(const group&) = delete;

    void setName(const char* name);
    const char* name() const { return m_name; }
    orient_t orient() const { return m_orient; }
    void setOrient(orient_t o) { m_orient = o; }
    const Point& origin() const
    {
        settle();
        return m_origin;
    }
    void setOrigin(const Point& p)
    {
        m_origin = p;
        m_originFromBox = false;
    }

    bool member(dbObj* obj) const;
    std::vector<dbObj*>& members();
    unsigned size() const { return unsigned(m_members.size() - m_holes); }

    // Adds an object once, taking it from any group it was in; the box grows
    // by it and the origin becomes the box's lower-left corner.
    void addObject(dbObj* obj);
    // Removes a member; the box and origin are recomputed from the others
    // (when next read) and the object is left without a group.
    void deleteObj(dbObj* obj);
    // Drops every member; empty box, origin (0, 0), orientation R0.
    void clear();

    int objType() const override;
    const char* objName() const override;
    Rect bBox() const override;
    // Stores the box as given, not normalised.
    void bBox(const Rect& box) override;
    QRect qBox() const override;
    int left() const override;
    int right() const override;
    int bottom() const override;
    int top() const override;
    int coord(int index) override;
    bool getSegAdjPts(const segment& seg, Point& p1, Point& p2) const override;
    bool getVertexAdjPts(const vertex& vtx, Point& p1, Point& p2) const override;
    void getSegsInRect(const Rect& r, dbObjList<segment>* list) const override;
    void getVertsInRect(const Rect& r, dbObjList<vertex>* list) const override;
    int getNearestEdge(const Point& p, segment& seg, bool, bool) const override;
    int getNearestVertex(const Point& p, vertex& vtx) const override;
    // Moves every member, the box and the origin, then updates the view.
    void Move(cellView* cv, Point offset, bool) override;
    // A new group "Group<n>" (n: the groups the view holds) with a copy of
    // every member, moved by offset.
    dbObj* Copy(cellView* cv, Point offset, short) override;
    // Every member turns with t; the orientation becomes t's own, the box
    // and origin turn like a vertex handle.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    short layer() const override;
    unsigned nPoints() const override;
    Point* ptlist() const override;

    // Inside or on the box.
    bool ptInPoly(const QPoint& p) const;
    bool ptInPoly(const Point& p) const;

    // Called by a dying object: it leaves the member list without touching
    // the group table.
    void forgetMember(dbObj* obj);

private:
    // From this many members on, each member's place is kept in m_positions.
    static constexpr size_t positionsFrom = 32;

    // Recomputes the box, and the origin from it, when a member left since
    // they were last read. Safe from several readers at once.
    void settle() const;
    const Rect& settledBox() const
    {
        settle();
        return m_box;
    }
    // Squeezes the emptied places out of the member list, keeping the order.
    void compact();
    template <class T>
    void turn(T& t);

    // In order of addition. A group with places kept empties the place of a
    // member that leaves (null), m_holes of them, until they are half the
    // list; a shorter one erases the member.
    std::vector<dbObj*> m_members;
    size_t m_holes = 0;
    // Each member's place in m_members once the group has reached
    // positionsFrom members; empty before (a short list is walked faster
    // than it is hashed) and after the last member left.
    std::unordered_map<const dbObj*, size_t> m_positions;
    // The entries of db::m_GroupTable handed out naming this group: the
    // ones a dying group empties, without reading the whole table.
    std::vector<int> m_tableEntries;
    // Set when a member left: m_box is then the box before, to be made
    // again from the members, and m_origin too when m_originFromBox is set
    // (nothing set it since).
    mutable std::atomic<bool> m_boxStale{false};
    mutable bool m_originFromBox = false;
    mutable Rect m_box;
    char* m_name = nullptr;
    orient_t m_orient = R0;
    mutable Point m_origin;
};

} // namespace cdb
