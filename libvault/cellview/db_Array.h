#pragma once

#include "db_Inst.h"

namespace cdb {

// A regular array of placements of one master: element (r, c) is the master
// placed with the array's orientation and magnification at
// origin + (r·rowX + c·colX, r·rowY + c·colY). The steps are in the parent's
// coordinates and do not turn with the orientation. rowSpacing is rowY and
// colSpacing is colX under a second name. With 0 rows or columns the array
// places nothing.
class array : public inst {
public:
    array() { m_flags = 0x250; }

    int objType() const override { return 7; }
    const char* objName() const override { return "ARRAY"; }
    bool offGrid(int grid) const override;
    // Sets the array's box from the box of element (0, 0).
    void bBox(const Rect& element) override;
    Rect bBox() const override { return m_bBox; }
    void scale(double factor, int grid) override;
    dbObjList<dbObj>* Flatten(cellView* target, cdb::transform& t, bool recurse) override;
    void dbPrint(FILE* f) override;
    // The array record of the cell-view file (no instance pins).
    void write(QDataStream& out) override;
    void updateBbox() override;

    void numRows(unsigned short n) override { m_numRows = n; }
    unsigned short numRows() const override { return m_numRows; }
    void numCols(unsigned short n) override { m_numCols = n; }
    unsigned short numCols() const override { return m_numCols; }
    void rowSpacing(int v) override { m_rowYSpacing = v; }
    int rowSpacing() const override { return m_rowYSpacing; }
    void rowXSpacing(int v) override { m_rowXSpacing = v; }
    int rowXSpacing() const override { return m_rowXSpacing; }
    void rowYSpacing(int v) override { m_rowYSpacing = v; }
    int rowYSpacing() const override { return m_rowYSpacing; }
    void colSpacing(int v) override { m_colXSpacing = v; }
    int colSpacing() const override { return m_colXSpacing; }
    void colXSpacing(int v) override { m_colXSpacing = v; }
    int colXSpacing() const override { return m_colXSpacing; }
    void colYSpacing(int v) override { m_colYSpacing = v; }
    int colYSpacing() const override { return m_colYSpacing; }

    // The offset of element (r, c) from the origin.
    Point elementOffset(int r, int c) const;

    uint16_t m_numRows = 0;
    uint16_t m_numCols = 0;
    int32_t m_rowXSpacing = 0;
    int32_t m_rowYSpacing = 0;
    int32_t m_colXSpacing = 0;
    int32_t m_colYSpacing = 0;

protected:
    inst* makeCopy(cellView* target, const Point& origin, orient_t o, double mag,
                   const cdb::transform* turn) const override;
};

} // namespace cdb
