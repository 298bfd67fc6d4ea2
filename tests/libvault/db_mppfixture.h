#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Mpp.h"
#include "db_MppRule.h"
#include "db_Registry.h"

// A library with the multi-part-path rule "wire": a strip of width 10 on
// layer 10, an enclosure of width 20 reaching 5 beyond both ends on layer 12
// and a row of 4 x 4 cuts spaced 4 apart on layer 11; and a cell view of it.
class mppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        lib = new cdb::library("mppTestLib");
        cdb::cell* c = lib->dbCreateCell("top");
        cv = new cdb::cellView;
        cv->lib(lib);
        cv->setCell(c);
        c->addCellView(cv);
        lib->addMPPLayer("wire", part(10, 10));
        lib->addMPPLayer("wire", part(12, 20, 0, 0, 5, 5));
        lib->addMPPLayer("wire", part(11, 4, 4, 4));
    }
    void TearDown() override { db::deleteLib(lib); }

public:
    static cdb::mppLayer part(short layer, int width, int length = 0, int space = 0, int beginExt = 0,
                              int endExt = 0, int offset = 0)
    {
        cdb::mppLayer l;
        l.m_layer = layer;
        l.m_width = width;
        l.m_length = length;
        l.m_space = space;
        l.m_beginExt = beginExt;
        l.m_endExt = endExt;
        l.m_offset = offset;
        return l;
    }

protected:
    cdb::library* lib = nullptr;
    cdb::cellView* cv = nullptr;
};

// A multi-part path outside any view, with the given points and parts.
inline std::unique_ptr<cdb::mpp> multiPath(std::vector<cdb::Point> pts, std::vector<cdb::mppLayer> parts)
{
    auto m = std::make_unique<cdb::mpp>();
    m->ptlist(pts.data(), unsigned(pts.size()));
    m->setLayers(parts.data(), unsigned(parts.size()));
    return m;
}
