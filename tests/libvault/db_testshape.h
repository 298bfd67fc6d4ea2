#pragma once

#include <cstdio>

#include "db_Shape.h"

// A figure with nothing but a box and a layer, counting its destructions,
// for tests of the containers that hold figures.
class testShape : public cdb::shape {
public:
    static inline int s_destroyed = 0;

    testShape(const cdb::Rect& box, short layer, int type = 5) : m_box(box), m_type(type) { setLayer(layer); }
    ~testShape() override { ++s_destroyed; }

    int objType() const override { return m_type; }
    const char* objName() const override { return "TESTSHAPE"; }
    cdb::Rect bBox() const override { return m_box; }
    void bBox(const cdb::Rect& r) override { m_box = r; }
    void dbPrint(FILE* f) override { std::fprintf(f, "box %d %d %d %d", m_box.x1, m_box.y1, m_box.x2, m_box.y2); }

    cdb::Rect m_box;
    int m_type;
};
