#pragma once

#include <gtest/gtest.h>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Via.h"

// A library whose technology has the routing layers 10 and 12 (mask 0) with
// the cut layer 11 between them and a default width of 40 on layer 10, and
// a cell view "top layout" of that library.
class viaFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        lib = new cdb::library("viaTestLib");
        cdb::techFile* tech = lib->tech();
        tech->setLayerType(10, ROUTING);
        tech->setLayerType(11, CUT);
        tech->setLayerType(12, ROUTING);
        tech->setLayerWidth(10, 40);
        cdb::cell* c = lib->dbCreateCell("top");
        cv = new cdb::cellView;
        cv->lib(lib);
        cv->setCell(c);
        c->addCellView(cv);
    }
    void TearDown() override { db::deleteLib(lib); }

    // A via with one rectangle on each of the layers 10, 11 and 12.
    cdb::via* stackVia(const char* name)
    {
        auto* v = new cdb::via(name);
        v->addViaLayer(10, cdb::Rect(-50, -20, 50, 20));
        v->addViaLayer(11, cdb::Rect(-10, -10, 10, 10));
        v->addViaLayer(12, cdb::Rect(-20, -50, 20, 50));
        return v;
    }

    cdb::library* lib = nullptr;
    cdb::cellView* cv = nullptr;
};
