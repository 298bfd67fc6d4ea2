// Generic device extraction: kinds by the name's first letter, pin names
// handed out in order with surplus and net-less shapes, placeholder masters,
// the measurement lists' checks and loading, and the entry's refusals.

#include "device_support.h"

#include "deviceMeasures.h"
#include "extractDeviceReporter.h"

namespace {

// Runs extractDevice and the measurement list helpers on small drawn layouts, then checks the
// devices, the placeholder master and the log. A device test first saves boxes with nets, then
// builds the recognition rings and terminal records, makes the call and reads the result from
// devices(), a map keyed by instance name. The names depend on the counter
// extractDeviceReporter::m_count, which outlives a single call, so the tests read it beforehand
// and assume no fixed number. The list tests work on a deviceMeasures directly: checkMeasures
// fills it and loadMeasures then attaches the layers.
class genericTest : public deviceFixture {};

TEST_F(genericTest, theFirstLetterGivesTheKind)
{
    // Upper and lower case both occur: "rpoly" and "R" must both give "res". A letter without a
    // kind of its own, as in "xdev", falls back to "dev".
    const std::pair<const char*, const char*> rows[] = {
        {"cmim", "cap"}, {"Diode", "dio"}, {"jfet", "fet"}, {"L1", "ind"}, {"mos", "mos"},
        {"Qnpn", "bjt"}, {"rpoly", "res"}, {"R", "res"},    {"xdev", "dev"}, {"", "dev"},
    };
    for (auto [name, kind] : rows)
        EXPECT_STREQ(extractDeviceReporter::kindOf(name), kind) << name;
}

TEST_F(genericTest, pinNamesGoToTheTouchingShapesInOrder)
{
    // Three metal shapes touch the device; a fourth only meets its search box.
    save({boxPart(-50, 0, 0, 100, "n1"), boxPart(100, 0, 150, 100, "n2"), boxPart(0, 100, 100, 150, "n3"),
          boxPart(-50, -50, -1, -1, "n4")},
         metal);
    // The first ring shares the edge x = 0 with n1, x = 100 with n2 and y = 100 with n3. The box
    // n4 ends at (-1, -1), one unit short of the ring's corner, so it is found by the search but
    // does not touch. The second ring lies 1000 units to the right, far from the metal.
    drcEdgeFile* rec = recognition({boxRing(0, 0, 100, 100), boxRing(1000, 0, 1100, 100)});
    // The file holds a single 1 x 1 box, yet the warning expected below counts four shapes, as
    // many as were saved. Terminals are thus found among the shapes of the extracted view, and the
    // file tells which layer to search.
    drcEdgeFile* metalFile = netFile({boxPart(0, 0, 1, 1, "x")}, metal);
    // The name list holds plain char pointers, to which a string literal does not convert, hence
    // the writable arrays.
    char a[] = "A", b[] = "B";
    char* names[] = {a, b};
    termLayers terms[] = {{metalFile, names, 2}};
    // Must be read before the call, because an instance is named after the counter's value at that
    // moment: with 7 here the two devices would be r7 and r8.
    const int first = extractDeviceReporter::m_count;
    extractDevice("rpoly", rec, terms, 1, nullptr, 0, nullptr, 0);
    // Both rings become devices, including the one without terminals.
    EXPECT_EQ(extractDeviceReporter::m_count, first + 2);
    const auto found = devices();
    const std::string r0 = "r" + std::to_string(first), r1 = "r" + std::to_string(first + 1);
    // Stops the test if the name is absent, since the at() calls below would throw.
    ASSERT_EQ(found.count(r0), 1u) << allMessages();
    // Two names serve three touching shapes, so one shape stays without a pin. Which one is left
    // out is not checked.
    EXPECT_EQ(found.at(r0).pins.size(), 2u);
    EXPECT_EQ(found.at(r0).master, "rpoly");
    EXPECT_EQ(found.at(r0).prop("ptlist"), "[[0,0],[100,0],[100,100],[0,100]]");
    // Four figures met the search box; the third touching one is surplus.
    EXPECT_EQ(countLogged("# WARNING: 4 term shapes found for term on layer metal1\n"), 1u) << allMessages();
    // The second device has no terminal shapes at all.
    EXPECT_TRUE(found.at(r1).pins.empty());
    // The origin is the lower left corner of the device's own ring.
    EXPECT_EQ(found.at(r1).origin, cdb::Point(1000, 0));

    // The placeholder master: the outline and one input pin per name, no
    // warning; the instance writing gives it the kind.
    cdb::cellView* master = lib->dbFindCellViewByName("rpoly", "layout");
    ASSERT_NE(master, nullptr);
    EXPECT_NE(master->dbFindNetByName("A"), nullptr);
    EXPECT_NE(master->dbFindNetByName("B"), nullptr);
    EXPECT_STREQ(master->dbGetStringProp("type"), "res");
    EXPECT_FALSE(logged("will create dummy cell"));
}

TEST_F(genericTest, aShapeWithoutANetGivesAWarningAndNoPin)
{
    save({boxPart(100, 0, 200, 100, "right")}, metal);
    cdb::cellView* view = lib->dbOpenCellView("top", "extracted", 'a');
    // Drawn straight into the extracted view and given no net, unlike the boxes that go through
    // save(). It touches the ring along x = 0, so it still counts as a terminal shape.
    view->dbCreateRect(cdb::Rect(-100, 0, 0, 100), metal, true);
    drcEdgeFile* rec = recognition({boxRing(0, 0, 100, 100)});
    drcEdgeFile* metalFile = netFile({boxPart(0, 0, 1, 1, "x")}, metal);
    char a[] = "A", b[] = "B";
    char* names[] = {a, b};
    termLayers terms[] = {{metalFile, names, 2}};
    const int first = extractDeviceReporter::m_count;
    extractDevice("xthing", rec, terms, 1, nullptr, 0, nullptr, 0);
    const auto found = devices();
    // The prefix is the first letter of the device name, even where the kind falls back to "dev".
    const std::string name = "x" + std::to_string(first);
    ASSERT_EQ(found.count(name), 1u) << allMessages();
    // The net-less shape took one of the names; the other went to "right".
    EXPECT_EQ(found.at(name).pins.size(), 1u);
    EXPECT_TRUE(logged(" shape on layer metal1 has no net\n")) << allMessages();
    EXPECT_STREQ(lib->dbFindCellViewByName("xthing", "layout")->dbGetStringProp("type"), "dev");
}

TEST_F(genericTest, aNullPinNameStopsThatDevice)
{
    // The box touches the ring along x = 0, so the device does need a pin name for it.
    save({boxPart(-50, 0, 0, 100, "n1")}, metal);
    drcEdgeFile* rec = recognition({boxRing(0, 0, 100, 100)});
    drcEdgeFile* metalFile = netFile({boxPart(0, 0, 1, 1, "x")}, metal);
    // The record announces one name, but the entry itself is null.
    char* names[] = {nullptr};
    termLayers terms[] = {{metalFile, names, 1}};
    const int first = extractDeviceReporter::m_count;
    extractDevice("dnull", rec, terms, 1, nullptr, 0, nullptr, 0);
    // The counter stays where it was and no instance remains, so a device given up this way uses
    // no number.
    EXPECT_EQ(extractDeviceReporter::m_count, first);
    EXPECT_TRUE(devices().empty());
    EXPECT_TRUE(logged("# ERROR: Device pin name not found for shape on layer metal1\n")) << allMessages();
}

TEST_F(genericTest, measurementListsAreCheckedInOrder)
{
    drcEdgeFile* layer = netFile({boxPart(0, 0, 10, 10, "x")}, metal);
    struct row {
        measureParam entry;
        const char* message; // null: accepted
    };
    // Kinds are case sensitive, so "Area" is unknown although "area" exists. The third row lacks
    // both a layer and a range and gets the layer message, which shows that the layer is checked
    // before the range. "bends" works on the outline alone and needs neither.
    const row rows[] = {
        {{"a", "Area", nullptr, 0, false, nullptr}, "op: unknown measurement 'Area' for parameter a\n"},
        {{"d", "distance", layer, 0, false, nullptr},
         "op: distance for parameter d needs a search range > 0 (microns)\n"},
        {{"d", "distance", nullptr, 0, false, nullptr}, "op: measurement 'distance' for parameter d needs a layer\n"},
        {{"c", "count", nullptr, 0, false, nullptr}, "op: measurement 'count' for parameter c needs a layer\n"},
        {{"b", "bends", nullptr, 0, false, nullptr}, nullptr},
        {{"d", "distance", layer, 0.5, false, nullptr}, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.entry.kind);
        log.clear();
        // Each row gets its own entry and its own list, so it cannot see what an earlier row put
        // there.
        measureParam copy = r.entry;
        deviceMeasures m;
        EXPECT_EQ(checkMeasures("op", &copy, 1, nullptr, 0, m), r.message == nullptr);
        if (r.message) {
            // Comparing the whole log also proves that one bad entry gives exactly one message.
            EXPECT_EQ(allMessages(), std::string("# ERROR: ") + r.message);
        }
    }
    // Parameters first, then instance properties, which are marked.
    measureParam params[] = {{"p", "area", nullptr, 0, true, nullptr}};
    // The fifth field is the instance property mark. It is false here, so the true value read from
    // the second list entry below must have been set by checkMeasures.
    measureParam props[] = {{"q", "corners", nullptr, 0, false, nullptr}};
    deviceMeasures m;
    ASSERT_TRUE(checkMeasures("op", params, 1, props, 1, m));
    ASSERT_EQ(m.list.size(), 2u);
    EXPECT_EQ(m.list[0].name, "p");
    EXPECT_EQ(m.list[1].name, "q");
    EXPECT_TRUE(m.list[1].asInstProp);
    deviceMeasures none;
    // Null lists with a count of 0 are valid: measuring nothing is no error.
    EXPECT_TRUE(checkMeasures("op", nullptr, 0, nullptr, 0, none));
}

TEST_F(genericTest, eachMeasurementLayerIsLoadedOnce)
{
    drcEdgeFile* layer = netFile({boxPart(0, 0, 10, 10, "x"), boxPart(5, 5, 20, 20, "x")}, metal);
    measureParam params[] = {{"c", "count", layer, 0, false, nullptr}, {"i", "inside", layer, 0, false, nullptr},
                             {"b", "bends", nullptr, 0, false, nullptr}};
    deviceMeasures m;
    ASSERT_TRUE(checkMeasures("op", params, 3, nullptr, 0, m));
    // checkMeasures has to run first, as it fills the list whose entries get their loadedLayer
    // here. "c" and "i" name the same file and share one loaded copy, while "b" names none and
    // keeps its null pointer.
    ASSERT_TRUE(loadMeasures("op", m));
    EXPECT_EQ(m.layers.size(), 1u);
    ASSERT_NE(m.list[0].loadedLayer, nullptr);
    EXPECT_EQ(m.list[0].loadedLayer, m.list[1].loadedLayer);
    EXPECT_EQ(m.list[2].loadedLayer, nullptr);
    // Merged: the two overlapping boxes are one ring.
    EXPECT_EQ(m.list[0].loadedLayer->rings.size(), 1u);
}

TEST_F(genericTest, measurementsGoToParametersAndInstanceProperties)
{
    save({boxPart(100, 0, 200, 100, "m")}, metal);
    drcEdgeFile* rec = recognition({boxRing(0, 0, 100, 100)});
    drcEdgeFile* metalFile = netFile({boxPart(100, 0, 200, 100, "m")}, metal);
    // Without a layer, "area" measures the device outline: 100 x 100 units of 1e-9 m give 10000 x
    // 1e-18 = 1e-14 square metres.
    measureParam params[] = {{"area", "area", nullptr, 0, false, nullptr}};
    measureParam props[] = {{"touching", "count", metalFile, 0, false, nullptr}};
    const int first = extractDeviceReporter::m_count;
    extractDevice("cpar", rec, nullptr, 0, params, 1, props, 1);
    const auto found = devices();
    const std::string name = "c" + std::to_string(first);
    ASSERT_EQ(found.count(name), 1u) << allMessages();
    // A plain master's instance carries parameters and properties alike.
    EXPECT_EQ(found.at(name).prop("area"), "1e-14");
    // The metal box has just the edge x = 100 in common with the device, which is enough to be
    // counted.
    EXPECT_EQ(found.at(name).prop("touching"), "1");
}

TEST_F(genericTest, refusalsBeforeAnythingLoads)
{
    drcEdgeFile* rec = recognition({boxRing(0, 0, 100, 100)});
    // The first record is complete and the second has no file, so the message must say 2: terminal
    // layers are numbered from 1.
    termLayers missing[] = {{rec, nullptr, 0}, {nullptr, nullptr, 0}};
    measureParam bad[] = {{"a", "Area", nullptr, 0, false, nullptr}};
    struct row {
        drcEdgeFile* rec;
        termLayers* terms;
        int nTerms;
        measureParam* params;
        const char* message;
    };
    // The second row announces one terminal layer but passes no array. It gets the same message as
    // a null file in a record, so the array pointer must be tested before it is indexed.
    const row rows[] = {
        {nullptr, nullptr, 0, nullptr,
         "# ERROR: extractDevice: a layer it needs is missing (did an earlier operation fail?)\n"},
        {rec, nullptr, 1, nullptr,
         "# ERROR: extractDevice: terminal layer 1 is missing (did an earlier operation fail?)\n"},
        {rec, missing, 2, nullptr,
         "# ERROR: extractDevice: terminal layer 2 is missing (did an earlier operation fail?)\n"},
        {rec, nullptr, 0, bad, "# ERROR: extractDevice: unknown measurement 'Area' for parameter a\n"},
    };
    for (const row& r : rows) {
        log.clear();
        extractDevice("rx", r.rec, r.terms, r.nTerms, r.params, r.params ? 1 : 0, nullptr, 0);
        EXPECT_EQ(allMessages(), r.message);
    }
    // Still null after every row, so a refused call does not even create the extracted view.
    EXPECT_EQ(ex(), nullptr);
}

} // namespace
