/*
 * Checks the library object itself: its registration under a unique name, its cells, views and
 * cell views, and how changes to its technology's layers spread to everything that refers to a
 * layer by number. A library enters a global registry as it is constructed, and the fixture's
 * destructor deletes whatever a test has left there. The layer tests build a small library, change
 * layers through its tech file and then read the numbers, names or order back from shapes,
 * containers, vias and rules. One message log stays open throughout each test, so expected errors
 * can be compared as full text and silence can be checked too.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <vector>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_LibLocks.h"
#include "db_Library.h"
#include "db_MppRule.h"
#include "db_NonDefRule.h"
#include "db_SegParam.h"
#include "db_Via.h"
#include "db_Techfile.h"
#include "db_View.h"
#include "db_testlog.h"
#include "db_testlib.h"
#include "db_testutil.h"

using cdb::library;

namespace {

// Every library a test makes goes through the registry and is deleted there.
struct LibraryTest : ::testing::Test {
    // As a member, the log is collecting before the test body starts and still does so while the
    // destructor deletes libraries.
    messageLog log;
    // Taken before the test body runs, so that cleanup stops at the libraries that were registered
    // earlier.
    int libsBefore = db::m_libs->count();

    ~LibraryTest() override
    {
        // A new library goes to the head of the registry, so deleting the head until the old count
        // is reached removes this test's libraries and leaves earlier ones alone. The loop ends
        // only because each deleteLib lowers the count.
        while (db::m_libs->count() > libsBefore)
            db::deleteLib(db::m_libs->head()->m_obj);
    }

    static cdb::cellView* makeCellView(library* lib, const char* cellName, const char* viewName)
    {
        return makeLibCellView(lib, cellName, viewName);
    }
    static testShape* addShape(cdb::cellView* cv, short layer) { return addTestShape(cv, layer); }
    // Layers of the view's containers in drawing order.
    static std::vector<short> walk(cdb::cellView* cv)
    {
        std::vector<short> layers;
        for (auto& [container, layer] : cv->lpps())
            layers.push_back(layer);
        return layers;
    }
};

} // namespace

TEST_F(LibraryTest, NewLibraryDefaultsAndRegistration)
{
    library* lib = db::createLib("alpha");
    EXPECT_EQ(db::getLibByName("alpha"), lib);
    EXPECT_EQ(db::m_libs->head()->m_obj, lib);
    EXPECT_STREQ(lib->libName(), "alpha");
    EXPECT_FALSE(lib->m_open);
    EXPECT_EQ(lib->m_version, 730);
    EXPECT_EQ(lib->m_fileVersion, 0);
    EXPECT_EQ(lib->m_dbuPerUU, 1000);
    EXPECT_EQ(lib->m_userUnit, 1e-9);
    EXPECT_EQ(lib->m_libFileInt, 1000);
    EXPECT_EQ(std::memcmp(lib->m_createDate, lib->m_modDate, 6), 0);
    // One element is enough here: comparing the whole array with a fresh time could fail if the
    // clock moved on between the two calls.
    EXPECT_EQ(lib->m_createDate[1], db_DateTime()[1]);
    EXPECT_EQ(lib->path(), nullptr);
    ASSERT_NE(lib->tech(), nullptr);
    EXPECT_EQ(lib->tech()->lib(), lib);

    // Codes other than 0 and 1, negative ones included, must give a text and not a null pointer.
    struct {
        int units;
        const char* text;
    } units[] = {{0, "microns"}, {1, "inches"}, {2, "unknown"}, {-1, "unknown"}};
    for (const auto& u : units) {
        lib->m_units = u.units;
        EXPECT_STREQ(lib->units(), u.text);
    }
}

TEST_F(LibraryTest, ANewLibraryReplacesItsNamesake)
{
    library* first = new library("beta");
    library* other = new library("gamma");
    // Counted with both libraries present; after the replacement the number must be the same, one
    // gone and one added.
    int count = db::m_libs->count();
    first->dbCreateCell("inv");
    // Constructing the namesake deletes `first` along with its cells, so that pointer is dead from
    // here on. The missing "inv" shows that the new library starts empty and does not take over
    // the old contents.
    library* second = new library("beta");
    EXPECT_EQ(db::getLibByName("beta"), second);
    EXPECT_EQ(db::m_libs->count(), count);
    EXPECT_EQ(second->dbFindCellByName("inv"), nullptr);
    EXPECT_EQ(db::getLibByName("gamma"), other);
    EXPECT_TRUE(log.lines().empty());
}

// Reopening by the open library's own name string, and renaming a library to
// its own name, must not read the name after it is freed.
TEST_F(LibraryTest, ALibraryMayBeNamedWithItsOwnOrItsNamesakesString)
{
    library* first = new library("delta");
    // The argument points into the library that this constructor is about to delete, so the name
    // has to be copied before the old library goes.
    library* second = new library(first->libName());
    EXPECT_STREQ(second->libName(), "delta");
    EXPECT_EQ(db::getLibByName("delta"), second);
    second->path("/data/libs/delta");
    // The same hazard within one object: the argument is the very buffer that the rename replaces.
    // The path ends in the same name, so it comes out unchanged.
    second->libName(second->libName());
    EXPECT_STREQ(second->libName(), "delta");
    EXPECT_STREQ(second->path(), "/data/libs/delta");
}

TEST_F(LibraryTest, RegistryRefusesASecondLibraryOfOneName)
{
    library* a = new library;
    // Unlike a named library, one made without a name does not replace its namesake: the second
    // stays out of the registry and two errors are logged.
    library* b = new library;
    EXPECT_EQ(log.all(), "# ERROR: Attempt to create a library () that already exists!\n"
                         "# ERROR: Library will not be created!\n");
    EXPECT_EQ(db::getLibByName(nullptr), a);
    // addLib answers with the library that holds the name. A result other than the argument means
    // that the argument was not added.
    EXPECT_EQ(db::addLib(b), a);
    EXPECT_EQ(db::addLib(nullptr), nullptr);
    // deleteLib returns false for a library that is not registered; `a` is registered, so deleting
    // it works and frees the name.
    EXPECT_FALSE(db::deleteLib(b));
    EXPECT_TRUE(db::deleteLib(a));
    EXPECT_EQ(db::getLibByName(nullptr), nullptr);
    EXPECT_FALSE(db::deleteLib(nullptr));
}

TEST_F(LibraryTest, DeletingALibraryRemovesItsLockFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    library* lib = new library("locked");
    lib->path(dir.path().toLatin1().constData());
    makeCellView(lib, "inv", "layout");
    makeCellView(lib, "nand", "layout");
    // Only inv gets a directory and a lock file. The cell view of nand has none and is passed over
    // silently, which is why the log below holds a single line.
    QDir(dir.path()).mkpath("inv");
    // The lock's place follows from the library path, the cell name and the view name.
    QString lock = dir.path() + "/inv/layout.lck";
    QFile file(lock);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The lock this process holds; another process's lock is not ours to
    // remove (see the lock tests).
    file.write(cdb::lockOwner::self().fileText());
    // Closing writes out the buffered text, so the owner is on disk when deleteLib looks at the
    // lock.
    file.close();
    EXPECT_TRUE(db::deleteLib(lib));
    EXPECT_FALSE(QFile::exists(lock));
    EXPECT_EQ(log.all(), "# INFO: Deleting lock file " + lock.toStdString() + "\n");
}

TEST_F(LibraryTest, CellsAndViews)
{
    library* lib = new library("cells");
    EXPECT_EQ(lib->dbCreateCell(nullptr), nullptr);
    EXPECT_EQ(lib->dbCreateCell(""), nullptr);
    cdb::cell* inv = lib->dbCreateCell("inv");
    EXPECT_STREQ(inv->name(), "inv");
    // Creating a cell that exists returns the existing one, so callers need no look-up first.
    EXPECT_EQ(lib->dbCreateCell("inv"), inv);
    EXPECT_EQ(lib->dbFindCellByName("inv"), inv);
    EXPECT_EQ(lib->dbFindCellByName("INV"), nullptr);
    EXPECT_EQ(lib->dbFindCellByName(""), nullptr);
    EXPECT_EQ(lib->dbFindCellByName(nullptr), nullptr);

    // A lower-case "schematic" or "symbol" anywhere in the name overrides the given type. A name
    // with both becomes schematic, "mysymbolic" becomes symbol, and "Schematic" with a capital
    // matches neither and keeps the type it was given.
    struct {
        const char* name;
        db_viewType given, type;
    } views[] = {{"schematic_symbol", abstract, schematic},
                 {"symbol", maskLayout, symbol},
                 {"mysymbolic", verilog, symbol},
                 {"layout", autoLayout, autoLayout},
                 {"Schematic", abstract, abstract}};
    for (const auto& v : views) {
        cdb::view* made = lib->dbCreateView(v.name, v.given);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->type(), v.type) << v.name;
        // A second create returns the existing view and ignores the new type. verilog is none of
        // the expected types, so an overwritten type would show in the next check.
        EXPECT_EQ(lib->dbCreateView(v.name, verilog), made);
        EXPECT_EQ(made->type(), v.type) << v.name;
        EXPECT_EQ(lib->dbFindViewByName(v.name), made);
    }
    EXPECT_EQ(lib->dbCreateView("", maskLayout), nullptr);
    EXPECT_EQ(lib->dbFindViewByName("missing"), nullptr);
}

TEST_F(LibraryTest, FindsCellViewsByCellAndViewName)
{
    library* lib = new library("views");
    EXPECT_EQ(lib->dbFindCellViewByName("inv", "layout"), nullptr);
    cdb::cellView* lay = makeCellView(lib, "inv", "layout");
    cdb::cellView* sym = makeCellView(lib, "inv", "symbol");
    EXPECT_EQ(lib->dbFindCellViewByName("inv", "layout"), lay);
    EXPECT_EQ(lib->dbFindCellViewByName("inv", "symbol"), sym);
    EXPECT_EQ(lib->dbFindCellViewByName("inv", "schematic"), nullptr);
    EXPECT_EQ(lib->dbFindCellViewByName("nand", "layout"), nullptr);
    EXPECT_EQ(lib->dbFindCellViewByName("inv", ""), nullptr);
    EXPECT_EQ(lib->dbFindCellViewByName(nullptr, "layout"), nullptr);
    EXPECT_STREQ(lay->libName(), "views");
    // The same cell view can also be reached from the view's side, by cell name.
    EXPECT_EQ(lib->dbFindViewByName("layout")->dbFindCellViewByCell("inv"), lay);
}

TEST_F(LibraryTest, RenamingReplacesTheLastPathComponent)
{
    library* lib = new library("old");
    // Without a path there is no component to replace, and the rename does not invent one.
    lib->libName("plain");
    EXPECT_STREQ(lib->libName(), "plain");
    EXPECT_EQ(lib->path(), nullptr);
    lib->path("/data/libs/plain");
    lib->libName("fresh");
    EXPECT_STREQ(lib->path(), "/data/libs/fresh");
    EXPECT_EQ(db::getLibByName("fresh"), lib);
    // A null name must throw before anything is changed: name and path both keep their values.
    std::string text = thrownText([&] { lib->libName(nullptr); });
    EXPECT_EQ(text.rfind("NULL Pointer: library name\n", 0), 0u) << text;
    EXPECT_STREQ(lib->libName(), "fresh");
    EXPECT_STREQ(lib->path(), "/data/libs/fresh");
}

TEST_F(LibraryTest, ATechnologyHandedOnOutlivesItsFirstLibrary)
{
    library* a = new library("giver");
    library* b = new library("taker");
    cdb::techFile* shared = a->tech();
    shared->createLayer("metal1", "drawing", false);
    // The taker's own tech file is deleted first, because the next line overwrites the only
    // pointer used to reach it here.
    delete b->m_tech;
    b->m_tech = shared;
    // This tells the tech file that it now belongs to `b`. The giver's pointer to it is not reset,
    // so deleting `a` has to leave a tech file of another library alone; the layer look-up through
    // `b` depends on that.
    shared->lib(b);
    EXPECT_TRUE(db::deleteLib(a));
    EXPECT_EQ(b->tech()->getLayerNum("metal1", "drawing", false), 0);
}

TEST_F(LibraryTest, ContainersTakeTheirNamesAndOrderFromTheTechnology)
{
    library* lib = new library("names");
    cdb::techFile* tech = lib->tech();
    short m1 = tech->createLayer("metal1", "drawing", false);
    cdb::cellView* cv = makeCellView(lib, "inv", "layout");
    cdb::lpp* container = cv->dbCreateLpp(m1);
    EXPECT_STREQ(container->m_layerName, "metal1");
    EXPECT_STREQ(container->m_purpose, "drawing");
    EXPECT_EQ(container->m_order, tech->getLayerOrder(m1));
    EXPECT_EQ(cv->getLpp("metal1", "drawing"), container);
}

TEST_F(LibraryTest, RenamedLayersHandTheirContainersTheNewNames)
{
    library* lib = new library("rename");
    cdb::techFile* tech = lib->tech();
    cdb::cellView* cv = makeCellView(lib, "inv", "layout");
    // Layer 5 has no name in the technology yet, so the container gets one made from its number.
    cdb::lpp* slot5 = cv->dbCreateLpp(5);
    EXPECT_STREQ(slot5->m_layerName, "L5");
    tech->setLayerName(5, "metal5");
    EXPECT_STREQ(slot5->m_layerName, "metal5");
    tech->setLayerPurpose(5, "pin");
    EXPECT_STREQ(slot5->m_purpose, "pin");
    cdb::lpp* slot0 = cv->dbCreateLpp(0);
    // The new layer takes slot 0, where a container already exists, so creating a layer has to
    // update names just as renaming does.
    EXPECT_EQ(tech->createLayer("poly", "drawing", false), 0);
    EXPECT_STREQ(slot0->m_layerName, "poly");
    // Copying entry 5 over entry 0 leaves two layers with the same name and purpose. The look-up
    // by name then returns the container of layer 0.
    tech->setLayerTable(0, tech->layerTable(5));
    EXPECT_STREQ(slot0->m_layerName, "metal5");
    EXPECT_EQ(cv->getLpp("metal5", "pin"), slot0);
}

TEST_F(LibraryTest, DeletingALayerInUseIsRefused)
{
    library* lib = new library("inuse");
    cdb::techFile* tech = lib->tech();
    tech->createLayer("poly", "drawing", false);
    tech->createLayer("metal1", "drawing", false);
    cdb::cellView* cv = makeCellView(lib, "inv", "layout");
    addShape(cv, 0);
    // The refusal must come before any layer is moved: poly is still 0 and metal1 still 1
    // afterwards.
    EXPECT_FALSE(tech->deleteLayer(0));
    EXPECT_EQ(log.all(), "# ERROR: Layer poly purpose drawing is in use and can't be deleted!\n");
    EXPECT_STREQ(tech->getLayerName(0, false), "poly");
    EXPECT_STREQ(tech->getLayerName(1, false), "metal1");

    // Definitions that draw on a layer hold it too.
    auto* v = new cdb::via("V1");
    // No shape lies on layer 1, so the via definition alone must block the delete.
    v->addViaLayer(1, cdb::Rect(0, 0, 1, 1));
    lib->addVia(v, false);
    EXPECT_FALSE(tech->deleteLayer(1));
    // A second library keeps these cases apart from the shape and the via above: here only a
    // multi-part path rule holds layer 0 and only a segment record holds layer 1.
    library* rules = new library("rules");
    rules->tech()->createLayer("m", "drawing", false);
    rules->tech()->createLayer("n", "drawing", false);
    rules->createMPPRule("guard");
    cdb::mppLayer part;
    part.m_layer = 0;
    rules->addMPPLayer("guard", part);
    auto* seg = new cdb::dbSegParam;
    seg->m_layer = 1;
    rules->addSegParam(seg);
    EXPECT_FALSE(rules->tech()->deleteLayer(0));
    EXPECT_FALSE(rules->tech()->deleteLayer(1));
}

TEST_F(LibraryTest, DeletingALayerRenumbersTheFiguresAndContainersThatMoved)
{
    library* lib = new library("renumber");
    cdb::techFile* tech = lib->tech();
    for (const char* name : {"poly", "metal1", "metal2"})
        tech->createLayer(name, "drawing", false);
    // The free slot 3 ends the run of layers that move. Deleting 0 turns 1 into 0 and 2 into 1,
    // while 4 keeps its number.
    tech->layerTable(4).m_defined = true; // slot 3 stays free
    tech->setLayerName(4, "metal3");
    tech->getLayerOrder(4);
    cdb::cellView* cv = makeCellView(lib, "inv", "layout");
    cdb::cellView* sym = makeCellView(lib, "inv", "symbol");
    // An empty container does not count as use, unlike one with a shape in it, so it must not stop
    // the delete.
    cv->dbCreateLpp(0); // empty container of the layer that goes
    testShape* m1 = addShape(cv, 1);
    testShape* m2 = addShape(cv, 2);
    testShape* m3 = addShape(cv, 4);
    testShape* symbolShape = addShape(sym, 2);
    auto* v = new cdb::via("V12");
    v->addViaLayer(1, cdb::Rect(0, 0, 1, 1));
    v->addViaLayer(2, cdb::Rect(0, 0, 1, 1));
    v->addViaLayer(4, cdb::Rect(0, 0, 1, 1));
    lib->addVia(v, false);
    lib->createNonDefRule("wide");
    // A non-default rule's entry does not hold its layer either. It goes with the layer, which
    // takes the map from three entries to two.
    lib->addNonDefRuleLayer("wide", 0, 10, 0, 0, 0);
    lib->addNonDefRuleLayer("wide", 2, 20, 0, 0, 0);
    lib->addNonDefRuleLayer("wide", 4, 40, 0, 0, 0);
    lib->createMPPRule("guard");
    cdb::mppLayer part;
    part.m_layer = 2;
    lib->addMPPLayer("guard", part);
    auto* seg = new cdb::dbSegParam;
    seg->m_layer = 4;
    lib->addSegParam(seg);

    ASSERT_TRUE(tech->deleteLayer(0));
    EXPECT_STREQ(tech->getLayerName(0, false), "metal1");
    EXPECT_STREQ(tech->getLayerName(1, false), "metal2");
    EXPECT_STREQ(tech->getLayerName(4, false), "metal3");

    EXPECT_EQ(m1->layer(), 0);
    EXPECT_EQ(m2->layer(), 1);
    EXPECT_EQ(symbolShape->layer(), 1);
    EXPECT_EQ(m3->layer(), 4);
    // Container 0 now stands for the former layer 1, with its one shape and its name. Of the four
    // containers on 0, 1, 2 and 4, three remain, on 0, 1 and 4.
    cdb::lpp* c0 = cv->getLpp(0);
    ASSERT_NE(c0, nullptr);
    EXPECT_EQ(c0->m_count, 1);
    EXPECT_STREQ(c0->m_layerName, "metal1");
    EXPECT_STREQ(cv->getLpp(1)->m_layerName, "metal2");
    EXPECT_EQ(cv->getLpp(2), nullptr);
    EXPECT_EQ(cv->getLpp(4)->m_count, 1);
    EXPECT_EQ(cv->lpps().size(), 3u);
    std::vector<short> layers = walk(cv);
    EXPECT_EQ(layers, (std::vector<short>{0, 1, 4}));

    std::vector<short> viaLayers;
    for (cdb::via::layerEntry* e = v->layers(); e; e = e->m_next)
        viaLayers.push_back(e->m_layer);
    EXPECT_EQ(viaLayers, (std::vector<short>{0, 1, 4}));
    cdb::nonDefLayer values;
    cdb::nonDefRule::layerMap* map = lib->getNonDefRule("wide")->getLayerMap();
    EXPECT_EQ(map->Count(), 2u);
    // The layer is stored twice, as the map key and inside the value, and both must change: the
    // entry with 20 moves from 2 to 1.
    ASSERT_TRUE(map->Lookup(1, values));
    EXPECT_EQ(values.m_layer, 1);
    EXPECT_EQ(values.m_v1, 20);
    ASSERT_TRUE(map->Lookup(4, values));
    EXPECT_EQ(values.m_v1, 40);
    EXPECT_FALSE(map->Lookup(2, values));
    EXPECT_EQ(lib->getMPPRule("guard")->m_layers[0].m_layer, 1);
    EXPECT_EQ(seg->m_layer, 4);
}

TEST_F(LibraryTest, ChangingTheOrderResortsLayoutViews)
{
    library* lib = new library("order");
    cdb::techFile* tech = lib->tech();
    short a = tech->createLayer("a", "drawing", false);
    short b = tech->createLayer("b", "drawing", false);
    short c = tech->createLayer("c", "drawing", false);
    cdb::cellView* lay = makeCellView(lib, "inv", "layout");
    cdb::cellView* sym = makeCellView(lib, "inv", "symbol");
    for (short l : {a, b, c}) {
        addShape(lay, l);
        addShape(sym, l);
    }
    EXPECT_EQ(walk(lay), (std::vector<short>{a, b, c}));
    // The two layers trade places and b stays in the middle; merely moving a behind c would give
    // b, c, a.
    tech->changeLayerOrder(a, c);
    EXPECT_EQ(walk(lay), (std::vector<short>{c, b, a}));
    EXPECT_EQ(lay->getLpp(a)->m_order, 2);
    // The symbol view has the same shapes but is not re-sorted, so it keeps the order from before
    // the change.
    EXPECT_EQ(walk(sym), (std::vector<short>{a, b, c}));
    EXPECT_TRUE(log.lines().empty());
}
