#pragma once

// A library of masters for the instance, deletion and search tests, made
// through the registry and deleted with the fixture.

#include <gtest/gtest.h>

#include <vector>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Library.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_testlib.h"
#include "db_testlog.h"

// The eight orientations as integer matrices (m0, m1, m2, m3):
// x' = m0·x + m2·y, y' = m1·x + m3·y.
struct testOrient {
    int m0, m1, m2, m3;
};
inline testOrient testOrientOf(orient_t o)
{
    static const testOrient s_table[8] = {
        {1, 0, 0, 1},  // R0   (x, y)
        {0, 1, -1, 0}, // R90  (-y, x)
        {-1, 0, 0, -1}, // R180 (-x, -y)
        {0, -1, 1, 0}, // R270 (y, -x)
        {1, 0, 0, -1}, // MX   (x, -y)
        {0, 1, 1, 0},  // MXR90 (y, x)
        {-1, 0, 0, 1}, // MY   (-x, y)
        {0, -1, -1, 0}, // MYR90 (-y, -x)
    };
    return s_table[o];
}

// Every live object the view's containers hold, refused ones included.
inline std::vector<cdb::dbObj*> liveObjects(cdb::cellView* cv)
{
    std::vector<cdb::dbObj*> objs;
    auto walk = [&](cdb::lpp* c) {
        cdb::kdtree::iterator it(c->m_tree);
        while (cdb::dbObj* o = it.next())
            if (!o->isDead())
                objs.push_back(o);
    };
    for (const auto& entry : cv->lpps())
        walk(entry.first);
    for (cdb::lpp* c : cv->refusedLpps())
        walk(c);
    return objs;
}

class hierFixture : public ::testing::Test {
protected:
    ~hierFixture() override
    {
        while (db::m_libs->count() > m_libsBefore)
            db::deleteLib(db::m_libs->head()->m_obj);
    }

    // A cell view of the library, with its box up to date.
    cdb::cellView* view(const char* cellName)
    {
        cdb::cellView* cv = makeLibCellView(lib, cellName);
        cv->update(false);
        return cv;
    }
    // A master holding one rectangle of box on layer.
    cdb::cellView* master(const char* cellName, const cdb::Rect& box, short layer = 1)
    {
        cdb::cellView* cv = makeLibCellView(lib, cellName);
        cv->dbCreateRect(box, layer, false);
        cv->update(false);
        return cv;
    }

    messageLog log;
    int m_libsBefore = db::m_libs->count();
    cdb::library* lib = new cdb::library("hierlib");
};
