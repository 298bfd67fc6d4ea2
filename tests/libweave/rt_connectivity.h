#pragma once

// The connectivity of one net as the design holds it: its routing read back
// (paths and rectangles on the net, via instances on the net) and its pin
// shapes (the ports of its instance pins, placed, and of its top-level pins),
// joined by union-find: shapes on one router layer join when they touch or
// overlap (edges count), and a via's shapes on every layer join each other.
// For the router tests that walk a net's connections.

#include <algorithm>
#include <numeric>
#include <vector>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_ObjList.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "rtNetGeometry.h"
#include "rtPinAccess.h"
#include "rtTech.h"
#include "rtUtils.h"

class rtNetConnectivity {
public:
    struct Shape {
        int layer = 0;
        cdb::Rect box;
    };

    rtNetConnectivity(cdb::cellView* view, const rtTech& tech, const cdb::net* net)
    {
        const int n = int(tech.m_layers.size());
        const cdb::Rect all = view->bBox();
        const cdb::Rect area(all.x1 - 100000, all.y1 - 100000, all.x2 + 100000, all.y2 + 100000);
        std::vector<cdb::Rect> rects;
        // Paths and rectangles on the net, per router layer.
        for (int z = 0; z < n; ++z) {
            const rtLayer& l = tech.m_layers[size_t(z)];
            for (short number : {l.m_num, l.m_pinNum}) {
                if (number < 0)
                    continue;
                dbObjList<cdb::dbObj> found;
                view->dbGetOverlaps(found, area, number, false, false, false);
                for (cdb::dbObj* obj : found) {
                    if (!obj || obj->getNet() != net)
                        continue;
                    objRects(obj, cdb::transform(), tech, z, rects);
                    for (const cdb::Rect& r : rects)
                        add(z, r);
                }
            }
        }
        // Via instances: their shapes on every router layer, joined.
        {
            dbObjList<cdb::dbObj> found;
            view->dbGetOverlaps(found, area, 4093, false, false, true);
            for (cdb::dbObj* obj : found) {
                if (!obj || obj->getNet() != net)
                    continue;
                int first = -1;
                for (int z = 0; z < n; ++z) {
                    objRects(obj, cdb::transform(), tech, z, rects);
                    for (const cdb::Rect& r : rects) {
                        const int id = add(z, r);
                        if (first < 0)
                            first = id;
                        else
                            join(first, id);
                    }
                }
            }
        }
        // Pin shapes.
        if (net->instPins())
            for (cdb::instPin* ip : *net->instPins()) {
                const cdb::inst* inst = ip ? ip->getInst() : nullptr;
                const cdb::pin* master = ip ? ip->masterPin() : nullptr;
                if (!inst || !master || !master->ports())
                    continue;
                const cdb::transform xf = rtPinAccess::placementOf(inst);
                for (cdb::shape* s : *master->ports()) {
                    const int z = tech.layerIndex(s->layer());
                    if (z >= 0)
                        add(z, rtPlaceRect(s->bBox(), xf));
                }
            }
        if (net->pins())
            for (cdb::pin* p : *net->pins())
                if (p && p->ports())
                    for (cdb::shape* s : *p->ports()) {
                        const int z = tech.layerIndex(s->layer());
                        if (z >= 0)
                            add(z, s->bBox());
                    }
        // Touching shapes of one layer.
        for (size_t i = 0; i < m_shapes.size(); ++i)
            for (size_t j = i + 1; j < m_shapes.size(); ++j)
                if (m_shapes[i].layer == m_shapes[j].layer && touches(m_shapes[i].box, m_shapes[j].box))
                    join(int(i), int(j));
    }

    const std::vector<Shape>& shapes() const { return m_shapes; }

    // The group of the first shape on layer z holding p (edges included), -1
    // when none does.
    int groupAt(int z, const cdb::Point& p)
    {
        for (size_t i = 0; i < m_shapes.size(); ++i) {
            const Shape& s = m_shapes[i];
            if (s.layer == z && p.x >= s.box.x1 && p.x <= s.box.x2 && p.y >= s.box.y1 && p.y <= s.box.y2)
                return find(int(i));
        }
        return -1;
    }

    // Whether the two points lie on shapes of one group.
    bool joined(int za, const cdb::Point& a, int zb, const cdb::Point& b)
    {
        const int ga = groupAt(za, a);
        return ga >= 0 && ga == groupAt(zb, b);
    }

    int find(int i)
    {
        while (m_parent[size_t(i)] != i) {
            m_parent[size_t(i)] = m_parent[size_t(m_parent[size_t(i)])];
            i = m_parent[size_t(i)];
        }
        return i;
    }

private:
    static bool touches(const cdb::Rect& a, const cdb::Rect& b)
    {
        return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
    }
    int add(int z, const cdb::Rect& r)
    {
        m_shapes.push_back({z, r});
        m_parent.push_back(int(m_parent.size()));
        return int(m_shapes.size()) - 1;
    }
    void join(int a, int b)
    {
        a = find(a);
        b = find(b);
        if (a != b)
            m_parent[size_t(std::max(a, b))] = std::min(a, b);
    }

    std::vector<Shape> m_shapes;
    std::vector<int> m_parent;
};
