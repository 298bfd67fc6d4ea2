/*
 * Checks the two-way link between cells, views and cell views: a cell finds its cell views by view
 * name, a view finds them by cell name. The fixture's make links a cell view to both sides, and
 * both containers refuse one whose own name does not match theirs. Errors arrive as exceptions,
 * whose text thrownText returns for comparison.
 */
#include <gtest/gtest.h>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_View.h"
#include "db_testutil.h"

namespace {

// A view, two cells and their cell views, linked the way the library links
// them. The cells own the cell views.
struct ViewTest : ::testing::Test {
    cdb::view* layout = new cdb::view;
    cdb::view* symbol = new cdb::view;
    cdb::cell* inv = new cdb::cell;
    cdb::cell* nand = new cdb::cell;

    ViewTest()
    {
        layout->m_name = dbStrdup("layout");
        symbol->m_name = dbStrdup("symbol");
        inv->m_name = dbStrdup("inv");
        nand->m_name = dbStrdup("nand");
    }
    ~ViewTest() override
    {
        // Cells go first, so the cell views they own are destroyed while the views listing them
        // still exist.
        delete inv;
        delete nand;
        delete layout;
        delete symbol;
    }
    cdb::cellView* make(cdb::cell* c, cdb::view* v)
    {
        auto* cv = new cdb::cellView;
        // Both names must be set before the two add calls, since each addCellView compares them
        // with its own and throws on a mismatch.
        cv->setCell(c);
        cv->setView(v);
        c->addCellView(cv);
        v->addCellView(cv);
        return cv;
    }
};

} // namespace

TEST_F(ViewTest, ViewsListTheCellViewsOfEveryCell)
{
    EXPECT_EQ(layout->objType(), 3);
    EXPECT_STREQ(layout->objName(), "VIEW");
    EXPECT_EQ(layout->layer(), -1);
    cdb::cellView* a = make(inv, layout);
    cdb::cellView* b = make(nand, layout);
    EXPECT_EQ(layout->dbFindCellViewByCell("inv"), a);
    EXPECT_EQ(layout->dbFindCellViewByCell("nand"), b);
    EXPECT_EQ(layout->dbFindCellViewByCell("nor"), nullptr);
    EXPECT_EQ(layout->cellViews()->count(), 2);

    // The most recently added is found first.
    cdb::cellView* again = make(inv, layout);
    EXPECT_EQ(layout->dbFindCellViewByCell("inv"), again);

    // rfind with position 0 is a starts-with test: only the beginning of the message is fixed, and
    // more text may follow.
    EXPECT_EQ(thrownText([&] { layout->dbFindCellViewByCell(nullptr); }).rfind("NULL Pointer: cell name\n", 0),
              0u);
}

TEST_F(ViewTest, ACellViewOfAnotherViewIsRefused)
{
    auto* cv = new cdb::cellView;
    cv->setCell(inv);
    cv->setView(symbol);
    // The cell takes ownership before the view refuses, so the fixture still frees this cell view.
    inv->addCellView(cv);
    std::string text = thrownText([&] { layout->addCellView(cv); });
    EXPECT_EQ(text.rfind("CellView's viewName is incorrectsymbol\n", 0), 0u) << text;
    EXPECT_TRUE(layout->cellViews()->empty());
}

TEST_F(ViewTest, TypeNames)
{
    // Indexed by the type's value; 0 and 5 share the name "layout".
    const char* names[] = {"layout", "schematic", "symbol", "abstract", "autoLayout", "layout"};
    for (int t = 0; t < 6; ++t) {
        layout->m_type = db_viewType(t);
        EXPECT_STREQ(layout->getViewTypeAsString(), names[t]);
    }
    // A value outside the table falls back to "layout" too.
    layout->m_type = db_viewType(42);
    EXPECT_STREQ(layout->getViewTypeAsString(), "layout");
}

TEST_F(ViewTest, CellsHoldTheirCellViewsByView)
{
    EXPECT_EQ(inv->objType(), 2);
    EXPECT_STREQ(inv->objName(), "CELL");
    cdb::cellView* lay = make(inv, layout);
    cdb::cellView* sym = make(inv, symbol);
    EXPECT_EQ(inv->dbFindCellViewByView("layout"), lay);
    EXPECT_EQ(inv->dbFindCellViewByView("symbol"), sym);
    EXPECT_EQ(inv->dbFindCellViewByView("schematic"), nullptr);
    // The newer cell view hides the older one from the lookup but does not remove it: the count
    // further down is 3, for lay, sym and lay2.
    cdb::cellView* lay2 = make(inv, layout);
    EXPECT_EQ(inv->dbFindCellViewByView("layout"), lay2);
    EXPECT_EQ(thrownText([&] { inv->dbFindCellViewByView(nullptr); }).rfind("NULL Pointer: view name\n", 0),
              0u);

    auto* stray = new cdb::cellView;
    stray->setCell(nand);
    stray->setView(layout);
    std::string text = thrownText([&] { inv->addCellView(stray); });
    EXPECT_EQ(text.rfind("CellView's cellName is incorrectnand\n", 0), 0u) << text;
    EXPECT_EQ(inv->cellViews()->count(), 3);
    // The refused cell view has no owner yet; handing it to its proper cell lets the destructor
    // free it.
    nand->addCellView(stray);
}
