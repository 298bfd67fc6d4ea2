// DMOS recognition, driven as a host drives it (the library has no entry
// function for it): source and drain from layers of their own, every
// source or drain figure giving a pin and its properties, the list-driven
// form's names, its missing terminals and its refusals, and counters apart
// from the MOS ones.

#include "device_support.h"

#include <functional>
#include <memory>

#include "deviceMeasures.h"
#include "drcApi.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "extractDMOSDeviceReporter.h"
#include "extractDMOSReporter.h"
#include "extractMOSReporter.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "kiv_exception.h"

namespace {

// Runs the two DMOS recognisers over small layouts and checks their pins, sizes, messages and
// counters. Gate figures lie on poly, source on diff, drain on metal and bulk on well. runFixed
// and runListed each hand host() a function that builds their recogniser, and host() supplies the
// view and the recognition layer, then feeds the region through. The results are read back from
// the extracted view, where searchOrder tells which figure was met first, so that tests need not
// assume an order. rec has to be set before a run and again after restart().
class dmosTest : public deviceFixture {
protected:
    // The gate region (0,0)-(100,400) under a vertical gate strip.
    void gateRegion()
    {
        // The strip overhangs the region by 100 at both ends, so the channel is 100 long in x and
        // 400 wide in y.
        save({boxPart(0, -100, 100, 500, "g")}, poly);
        rec = recognition({boxRing(0, 0, 100, 400)});
    }

    // What a host does: load the recognition layer, open the extracted view,
    // give the recogniser the recognition layer as its measurement
    // reference, run the engine over the layer and update the view.
    template <class Recogniser>
    void host(const std::function<std::unique_ptr<Recogniser>(cdb::cellView*, geom_EdgeLayer*)>& make)
    {
        // A failing ASSERT leaves only this helper, not the calling test, which then goes on to
        // its own checks.
        ASSERT_TRUE(drcSessionOpen());
        geom_EdgeLayer recLayer(-1, 4096, nullptr);
        ASSERT_TRUE(drcLoadInput(rec, recLayer, "host"));
        cdb::cellView* view = extractRecogniser::openExtractedView("host");
        ASSERT_NE(view, nullptr);
        // Declared before the recogniser, which gets only a plain pointer to it, so that it is
        // destroyed after the recogniser.
        std::unique_ptr<measureLayer> recMeasure = loadMeasureLayer(rec, "host");
        ASSERT_NE(recMeasure, nullptr);
        std::unique_ptr<Recogniser> recogniser = make(view, &recLayer);
        // Has to be set before FeedThru, during which the recogniser does its measuring.
        recogniser->m_recMeasure = recMeasure.get();
        g_workspace->FeedThru(&recLayer, recogniser.get(), true);
        view->update(true);
    }
    void runFixed(bool withBulk)
    {
        // Owns the terminal layers for the whole run, as the recogniser is given plain pointers to
        // them.
        std::vector<std::unique_ptr<geom_EdgeLayer>> layers;
        // The order fixes the indexes used below: 0 gate, 1 source, 2 drain, 3 bulk. The bulk
        // layer is loaded in either case and only passed on when wanted.
        for (short layer : {poly, diff, metal, well}) {
            layers.push_back(std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr));
            ASSERT_TRUE(drcLoadInput(layerFile(layer), *layers.back(), "host"));
        }
        host<extractDMOSReporter>([&](cdb::cellView* view, geom_EdgeLayer* recLayer) {
            return std::make_unique<extractDMOSReporter>(view, recLayer, layers[0].get(), layers[1].get(),
                                                         layers[2].get(), withBulk ? layers[3].get() : nullptr,
                                                         "ndmos");
        });
    }
    void runListed(termLayers* terms, int nTerms)
    {
        host<extractDMOSDeviceReporter>([&](cdb::cellView* view, geom_EdgeLayer* recLayer) {
            return std::make_unique<extractDMOSDeviceReporter>(view, recLayer, terms, nTerms, "ldmos");
        });
    }
    // Every pin of the one instance as "name=net", in the instance's order.
    std::vector<std::string> allPins()
    {
        // Collects the pins of whatever instances the view holds, so the list describes one device
        // only if the view has just one. Each pin must have a net, because its name is read
        // without a check. A view without the container gives an empty list.
        std::vector<std::string> out;
        cdb::lpp* container = ex()->getLpp(short(4094));
        if (!container)
            return out;
        cdb::kdtree::iterator it(container->m_tree);
        while (cdb::dbObj* obj = it.next())
            if (dbObjList<cdb::instPin>* pins = static_cast<cdb::inst*>(obj)->instPins())
                for (cdb::instPin* p : *pins)
                    out.push_back(std::string(p->name()) + "=" + p->getNet()->name());
        return out;
    }
    // The nets of the figures on layer meeting the region's search box, in
    // search order.
    std::vector<std::string> searchOrder(short layer)
    {
        std::vector<std::string> names;
        dbObjList<cdb::dbObj> found;
        // The gate region (0,0)-(100,400) grown by one unit on each side, the same box that the
        // warnings print.
        ex()->dbGetOverlaps(found, cdb::Rect(-1, -1, 101, 401), layer, false, false, false);
        for (cdb::dbObj* f : found)
            names.push_back(f->getNet() ? f->getNet()->name() : "");
        return names;
    }

    drcEdgeFile* rec = nullptr;
};

TEST_F(dmosTest, theFixedClassGivesPinsSizeAndBothPropertyTriples)
{
    gateRegion();
    save({boxPart(-200, 0, 0, 400, "src")}, diff);
    save({boxPart(100, 0, 300, 400, "drn")}, metal);
    save({boxPart(-1000, -1000, 1000, 1000, "sub")}, well);
    runFixed(true);
    // Source and drain are both 200 by 400 nm, which gives the area of 8e-14. The perimeter leaves
    // out the 400 nm edge along the gate: 200 + 400 + 200 = 800 nm, or 8e-07. The 0.5 is the 200
    // nm extent away from the gate over the width of 400 nm.
    const deviceData d = only();
    EXPECT_EQ(d.pin("G"), "g");
    EXPECT_EQ(d.pin("S"), "src");
    EXPECT_EQ(d.pin("D"), "drn");
    EXPECT_EQ(d.pin("B"), "sub");
    EXPECT_EQ(d.prop("w"), "4e-07");
    EXPECT_EQ(d.prop("l"), "1e-07");
    for (const char* p : {"as", "ad"})
        EXPECT_EQ(d.prop(p), "8e-14") << p;
    for (const char* p : {"ps", "pd"})
        EXPECT_EQ(d.prop(p), "8e-07") << p;
    for (const char* p : {"nrs", "nrd"})
        EXPECT_EQ(d.prop(p), "0.5") << p;
    // These three properties must not be set at all, rather than be set to zero.
    for (const char* p : {"sa", "sb", "sc"})
        EXPECT_EQ(d.props.count(p), 0u) << p;
    EXPECT_TRUE(markersIn(ex()).empty()) << allMessages();
}

TEST_F(dmosTest, everySourceFigureGivesAPinAndTheLastPropertiesStand)
{
    gateRegion();
    // 200 x 200 and 100 x 200: their areas tell them apart.
    save({boxPart(-200, 0, 0, 200, "s1"), boxPart(-100, 200, 0, 400, "s2")}, diff);
    // Drawn straight into the extracted view so that the figure has no net.
    lib->dbOpenCellView("top", "extracted", 'a')->dbCreateRect(cdb::Rect(100, 0, 300, 400), metal, true);
    runFixed(false);
    const std::vector<std::string> order = searchOrder(diff);
    // The expected value below reads order[1], so both figures must have been found.
    ASSERT_EQ(order.size(), 2u);
    const deviceData d = only();
    std::vector<std::string> pins = allPins();
    // Sorted because the order of the two source pins follows the search, which the test does not
    // fix.
    std::sort(pins.begin(), pins.end());
    // The drain figure has no net: no pin, but its properties.
    EXPECT_EQ(pins, (std::vector<std::string>{"G=g", "S=s1", "S=s2"}));
    // Each source figure writes the property again, so the value belongs to the one met last: 200
    // x 200 nm gives 4e-14 and 100 x 200 nm gives 2e-14.
    EXPECT_EQ(d.prop("as"), order[1] == "s1" ? "4e-14" : "2e-14");
    EXPECT_EQ(d.prop("ad"), "8e-14");
    // No bulk layer: no bulk message.
    EXPECT_FALSE(logged("bulk")) << allMessages();
}

TEST_F(dmosTest, theListDrivenClassNamesEachFigureFromItsRecord)
{
    gateRegion();
    save({boxPart(-200, 0, 0, 200, "s1"), boxPart(-100, 200, 0, 400, "s2")}, diff);
    save({boxPart(100, 0, 300, 200, "d1")}, metal);
    // The second drain figure has no net and lies directly above d1, so both meet the region.
    ex()->dbCreateRect(cdb::Rect(100, 200, 200, 400), metal, true);
    char gn[] = "GATE", s1[] = "SA", s2[] = "SB", d1[] = "DA", d2[] = "DB";
    char* gNames[] = {gn};
    char* sNames[] = {s1, s2};
    char* dNames[] = {d1, d2};
    termLayers terms[] = {{layerFile(poly), gNames, 1}, {layerFile(diff), sNames, 2}, {layerFile(metal), dNames, 2}};
    runListed(terms, 3);
    const std::vector<std::string> sources = searchOrder(diff);
    std::vector<std::string> pins = allPins();
    std::sort(pins.begin(), pins.end());
    // The net-less drain figure takes a name but gets no pin.
    ASSERT_EQ(pins.size(), 4u);
    // Names are handed out in search order. If the figure without a net comes first it uses up
    // "DA", and d1 becomes "DB".
    EXPECT_TRUE(pins[0] == "DA=d1" || pins[0] == "DB=d1") << pins[0];
    // The source names follow the search too: the first figure met is "SA" and the second "SB".
    EXPECT_EQ(std::vector<std::string>(pins.begin() + 1, pins.end()),
              (std::vector<std::string>{"GATE=g", "SA=" + sources[0], "SB=" + sources[1]}));

    // More figures than names: a warning, no pin for the extra one.
    restart();
    gateRegion();
    save({boxPart(-200, 0, 0, 200, "s1"), boxPart(-100, 200, 0, 400, "s2")}, diff);
    save({boxPart(100, 0, 300, 400, "d1")}, metal);
    // The same two source figures, but the count offers only the first name.
    termLayers fewer[] = {{layerFile(poly), gNames, 1}, {layerFile(diff), sNames, 1}, {layerFile(metal), dNames, 2}};
    runListed(fewer, 3);
    EXPECT_TRUE(logged("# WARNING: Found 2 source terminal shapes, only 1 terms specified.\n")) << allMessages();
    pins = allPins();
    std::sort(pins.begin(), pins.end());
    // The figure met first keeps its pin and the other is left out. The drain is not affected by
    // the source's shortage.
    EXPECT_EQ(pins, (std::vector<std::string>{"DA=d1", "GATE=g", "SA=" + searchOrder(diff)[0]}));
}

TEST_F(dmosTest, theListDrivenClassWithoutSourceOrDrain)
{
    char gn[] = "GATE", s1[] = "S", d1[] = "D";
    char* gNames[] = {gn};
    char* sNames[] = {s1};
    char* dNames[] = {d1};
    struct row {
        const char* what;
        bool source;
        const char* error;
        std::vector<std::string> pins;
    };
    // No row draws a drain, so the first lacks both terminals and is checked for the source
    // message alone. In the second row the source pin must be there although the drain is missing.
    const row rows[] = {
        {"no source", false, "# ERROR: No source terminal shapes overlap recognition region!\n", {"GATE=g"}},
        {"no drain", true, "# ERROR: No drain terminal shapes overlap recognition region!\n", {"GATE=g", "S=src"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        restart();
        gateRegion();
        if (r.source)
            save({boxPart(-200, 0, 0, 400, "src")}, diff);
        termLayers terms[] = {
            {layerFile(poly), gNames, 1}, {layerFile(diff), sNames, 1}, {layerFile(metal), dNames, 1}};
        runListed(terms, 3);
        const deviceData d = only();
        EXPECT_TRUE(logged(r.error)) << allMessages();
        std::vector<std::string> pins = allPins();
        std::sort(pins.begin(), pins.end());
        EXPECT_EQ(pins, r.pins);
        // Width and length come from the gate and the region, so they are still set when a
        // terminal is missing.
        EXPECT_EQ(d.prop("w"), "4e-07");
        EXPECT_EQ(d.prop("l"), "1e-07");
    }
}

TEST_F(dmosTest, theListDrivenClassRefusesRecordsItCannotRead)
{
    gateRegion();
    drcEdgeFile* p = layerFile(poly);
    char g[] = "G";
    char* names[] = {g};
    termLayers unnamedBulk[] = {{p, names, 1}, {p, names, 1}, {p, names, 1}, {p, nullptr, 0}};
    struct row {
        termLayers* terms;
        int n;
        const char* message;
    };
    // The array has four records, so the count of 5 must be refused before a fifth is read. A null
    // list is reported as 0 given, whatever count comes with it.
    const row rows[] = {
        {unnamedBulk, 2, "DMOS device must have 3 or 4 terminal layers, 2 given!\n"},
        {unnamedBulk, 5, "DMOS device must have 3 or 4 terminal layers, 5 given!\n"},
        {nullptr, 3, "DMOS device must have 3 or 4 terminal layers, 0 given!\n"},
        {unnamedBulk, 4, "extractDMOSDeviceReporter: terminal layer 4 (bulk) has no pin name\n"},
    };
    for (const row& r : rows) {
        try {
            // View and recognition layer are null, so the constructor has to refuse the records
            // before it uses either.
            extractDMOSDeviceReporter recogniser(nullptr, nullptr, r.terms, r.n, "ldmos");
            // Reached only if the constructor accepted the records.
            ADD_FAILURE() << r.message;
        } catch (kivException* e) {
            // The exception is thrown as a pointer, so the handler has to delete it. Its text
            // carries no "# ERROR:" prefix.
            EXPECT_EQ(std::string(e->message()), r.message);
            delete e;
        }
    }
}

// Each class counts on its own: a DMOS and a MOS instance may both be "M0".
TEST_F(dmosTest, countersApartFromMOS)
{
    gateRegion();
    save({boxPart(-200, 0, 0, 400, "src")}, diff);
    save({boxPart(100, 0, 300, 400, "drn")}, metal);
    // Both counters are static and keep their values from earlier tests, so they are set to 0 to
    // make "M0" the expected name in each run.
    extractMOSReporter::m_count = 0;
    extractDMOSReporter::m_count = 0;
    extractMOS("nch", rec, layerFile(poly), layerFile(diff), nullptr, nullptr);
    EXPECT_EQ(devices().count("M0"), 1u);
    restart();
    gateRegion();
    save({boxPart(-200, 0, 0, 400, "src")}, diff);
    save({boxPart(100, 0, 300, 400, "drn")}, metal);
    runFixed(false);
    EXPECT_EQ(only().name, "M0");
    // Still 1 after the DMOS run, so that run took its number from its own counter. It also shows
    // that restart() leaves the counters alone.
    EXPECT_EQ(extractMOSReporter::m_count, 1);
    EXPECT_EQ(extractDMOSReporter::m_count, 1);
}

// The fixed class words its gate shortfall as MOS and its bulk one as DMOS;
// the list-driven class its gate shortfall as DMOS.
TEST_F(dmosTest, shortfallTextsOfEachClass)
{
    // No gate strip is drawn, so this cannot use gateRegion().
    rec = recognition({boxRing(0, 0, 100, 400)});
    save({boxPart(-200, 0, 0, 400, "src")}, diff);
    save({boxPart(100, 0, 300, 400, "drn")}, metal);
    // Bulk is asked for while well is empty, which gives the bulk shortfall on top of the gate's.
    runFixed(true);
    EXPECT_TRUE(logged("# WARNING: MOS ndmos has 0 gate shapes at (-1 -1) (101 401)!\n")) << allMessages();
    EXPECT_TRUE(logged("# WARNING: DMOS ndmos has 0 bulk terminal shapes, 1 expected at (-1 -1) (101 401)!\n"))
        << allMessages();
    // Compares the complete set, so no other marker may appear. The bulk marker says MOS although
    // the log line for the same shortfall says DMOS.
    EXPECT_EQ(markerReasons(ex()), (std::multiset<std::string>{"MOS device should have at least 1 gate terminal",
                                                               "MOS device does not have exactly 1 bulk terminal"}));

    restart();
    rec = recognition({boxRing(0, 0, 100, 400)});
    save({boxPart(-200, 0, 0, 400, "src")}, diff);
    save({boxPart(100, 0, 300, 400, "drn")}, metal);
    char g[] = "G", sn[] = "S", dn[] = "D";
    char* gNames[] = {g};
    char* sNames[] = {sn};
    char* dNames[] = {dn};
    termLayers terms[] = {{layerFile(poly), gNames, 1}, {layerFile(diff), sNames, 1}, {layerFile(metal), dNames, 1}};
    runListed(terms, 3);
    EXPECT_TRUE(logged("# WARNING: DMOS ldmos has 0 gate shapes at (-1 -1) (101 401)!\n")) << allMessages();
    // Only three records were given, so a bulk marker would be wrong here.
    EXPECT_EQ(markerReasons(ex()), (std::multiset<std::string>{"DMOS device should have at least 1 gate terminal"}));
    // A missing gate does not stop the source from getting its pin.
    EXPECT_EQ(only().pin("S"), "src");
}

} // namespace
