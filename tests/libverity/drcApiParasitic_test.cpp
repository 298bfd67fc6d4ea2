// Area and overlap capacitance: one "pcap" instance per trapezoid, valued
// from area and perimeter; ground, unnamed and same-net pieces skipped; the
// master made once; CP and CF numbers running on across calls; overlap
// capacitance per net pair against Boost.Geometry's overlap area; shields.

#include "extract_support.h"
#include "parasitic_support.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "db_Rectangle.h"
#include "db_Shape.h"
#include "drcApiParasitic.h"
#include "extractParasiticReporter.h"

namespace {

// Square database units (1000 per micron) to square metres.
constexpr double kM2 = 1e-18;

int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

int capNumber(const std::string& name)
{
    return std::stoi(name.substr(2));
}

class parasiticTest : public extractFixture {
protected:
    parasiticTest()
    {
        m1 = lib->tech()->createLayer("metal1", "drawing", false);
        m2 = lib->tech()->createLayer("metal2", "drawing", false);
    }
    cdb::cellView* extracted() { return lib->dbOpenCellView("top", "extracted", 'a'); }
    // Saves the layers' shapes with their nets into the extracted view.
    void save(std::initializer_list<drcEdgeFile*> files)
    {
        std::vector<saveLayers> records;
        for (drcEdgeFile* f : files)
            records.push_back({f, nullptr, nullptr});
        saveInterconnect(records.data(), int(records.size()));
    }
    short m1 = -1, m2 = -1;
};

const namedPart kL = {{{{0, 0}, {4000, 0}, {4000, 1000}, {1000, 1000}, {1000, 3000}, {0, 3000}}}, "A"};

TEST(parasiticGeometry, areaAndPerimeter)
{
    struct Case {
        std::vector<int> xs, ys;
        double area, perimeter;
    } cases[] = {
        {{0, 1000, 1000, 0}, {0, 0, 2000, 2000}, 2e6, 6000},        // counter-clockwise: positive
        {{0, 0, 1000, 1000}, {0, 2000, 2000, 0}, -2e6, 6000},       // clockwise: negative
        {{0, 4000, 3000, 1000}, {0, 0, 1000, 1000}, 3e6, 6000 + 2 * std::sqrt(2e6)}, // trapezoid
        {{}, {}, 0, 0},                                             // no points: perimeter unchanged
    };
    for (const Case& c : cases) {
        double area = -1, perimeter = 5;
        trapezoidAreaPerimeter(c.xs.data(), c.ys.data(), unsigned(c.xs.size()), area, perimeter);
        EXPECT_DOUBLE_EQ(area, c.area);
        EXPECT_NEAR(perimeter, 5 + c.perimeter, 1e-9);
    }
    // 1 by 2 microns at 1000 units per micron: 2e-12 m2 and 6e-6 m.
    EXPECT_DOUBLE_EQ(trapezoidFarads(2e6, 6000, 1000, 1, 0), 2e-12);
    EXPECT_DOUBLE_EQ(trapezoidFarads(2e6, 6000, 1000, 0, 1), 6e-6);
}

// The units example, ground and unnamed pieces skipped, the master made once
// with its cell and view properties, and CP numbers running on across calls.
TEST_F(parasiticTest, areaCapacitanceToGround)
{
    drcEdgeFile* first = netFile({boxPart(0, 0, 1000, 2000, "A"), boxPart(3000, 0, 4000, 1000, "GND"),
                                  boxPart(6000, 0, 7000, 1000)},
                                 m1);
    const int start = extractParasiticReporter::m_count;
    extractParasitic(first, 1e-3, 1e-9, "GND");
    cdb::cellView* ext = extracted();
    auto caps = capsIn(ext);
    ASSERT_EQ(caps.size(), 1u) << log.all();
    const auto& [name, cap] = *caps.begin();
    EXPECT_EQ(name, "CP" + std::to_string(start));
    EXPECT_EQ(cap.master, "pcap");
    EXPECT_EQ(cap.plus, "A");
    EXPECT_EQ(cap.minus, "GND");
    EXPECT_NEAR(cap.farads, 2e-12 * 1e-3 + 6e-6 * 1e-9, 1e-27);
    const std::set<std::pair<int, int>> corners{{0, 0}, {1000, 0}, {1000, 2000}, {0, 2000}};
    EXPECT_TRUE(corners.count({cap.at.x, cap.at.y}));

    cdb::cellView* master = lib->dbFindCellViewByName("pcap", "extracted");
    ASSERT_NE(master, nullptr);
    EXPECT_STREQ(master->dbGetStringProp("type"), "pcap");
    EXPECT_STREQ(master->dbGetStringProp("NLPDeviceFormat"), "CP[@elementNum] [|PLUS:%] [|MINUS:%] [@c:C=%]");
    EXPECT_NE(master->dbFindPinByName("PLUS"), nullptr);
    EXPECT_NE(master->dbFindPinByName("MINUS"), nullptr);
    EXPECT_EQ(master->bBox(), cdb::Rect(-100, -100, 100, 100));

    // A second call: the L's trapezoids sum to its area, numbered on.
    auto before = capsIn(ext);
    extractParasitic(netFile({kL}, m1), 1e-3, 0, "GND");
    auto added = newCaps(before, capsIn(ext));
    ASSERT_GE(added.size(), 2u);
    std::vector<int> numbers;
    double farads = 0;
    for (const auto& [n, d] : added) {
        numbers.push_back(capNumber(n));
        farads += d.farads;
        EXPECT_EQ(d.plus, "A");
    }
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], start + 1 + int(i));
    EXPECT_EQ(extractParasiticReporter::m_count, start + 1 + int(numbers.size()));
    EXPECT_NEAR(farads, judge::area(judge::polygonOf(std::vector<cdb::Point>{
                            {0, 0}, {4000, 0}, {4000, 1000}, {1000, 1000}, {1000, 3000}, {0, 3000}})) *
                            kM2 * 1e-3,
                1e-24);
    EXPECT_EQ(countOf(log.all(), "Created cell pcap view layout\n"), 1) << log.all();
}

// Only ground pieces: nothing made, not even the master. A missing ground
// net is refused before anything is made.
TEST_F(parasiticTest, nothingToMake)
{
    drcEdgeFile* ground = netFile({boxPart(0, 0, 1000, 1000, "GND"), boxPart(2000, 0, 3000, 1000, "GND")}, m1);
    drcEdgeFile* signal = netFile({boxPart(0, 0, 1000, 1000, "A")}, m1);
    const int start = extractParasiticReporter::m_count;
    extractParasitic(ground, 1e-3, 1e-9, "GND");
    for (const char* refused : {static_cast<const char*>(nullptr), ""})
        extractParasitic(signal, 1e-3, 1e-9, refused);
    EXPECT_TRUE(capsIn(extracted()).empty());
    EXPECT_EQ(lib->dbFindCellByName("pcap"), nullptr);
    EXPECT_EQ(extractParasiticReporter::m_count, start);
    EXPECT_EQ(countOf(log.all(), "extractParasitic: no ground net given\n"), 2) << log.all();

    extractParasitic(nullptr, 1, 1, "GND");
    extractParasitic2(signal, nullptr, 1, 1);
    extractParasitic3(nullptr, signal, 1, 1, nullptr);
    for (const char* op : {"extractParasitic", "extractParasitic2", "extractParasitic3"})
        EXPECT_NE(log.all().find(std::string(op) + ": a layer it needs is missing (did an earlier operation fail?)\n"),
                  std::string::npos)
            << op;
}

// A damaged extracted view without positive database units gives no
// capacitor of infinite value: the call is refused.
TEST_F(parasiticTest, badDatabaseUnits)
{
    drcEdgeFile* signal = netFile({boxPart(0, 0, 1000, 1000, "A")}, m1);
    drcEdgeFile* other = netFile({boxPart(0, 0, 1000, 1000, "B")}, m1);
    cdb::cellView* ext = extracted();
    ext->m_dbuPerUU = 0;
    extractParasitic(signal, 1e-3, 1e-9, "GND");
    extractParasitic2(signal, other, 1e-3, 0);
    EXPECT_TRUE(capsIn(ext).empty());
    for (const char* op : {"extractParasitic", "extractParasitic2"})
        EXPECT_NE(log.all().find(std::string(op) + ": bad database units per user unit 0\n"), std::string::npos)
            << log.all();
    ext->m_dbuPerUU = 1000;
}

// Overlap capacitance per net pair equals areaCap times the pair's overlap
// area by Boost.Geometry; an overlap of a net with itself makes nothing; CF
// numbers run on their own; shields take their area out of the second layer.
TEST_F(parasiticTest, overlapCapacitancePerNetPair)
{
    const std::vector<namedPart> lower = {kL, boxPart(5000, 0, 7000, 2000, "C")};
    const std::vector<namedPart> upper = {boxPart(500, 500, 6000, 1500, "B"), boxPart(0, 2000, 800, 2800, "A"),
                                          boxPart(6500, 1800, 9000, 5000, "D")};
    drcEdgeFile* a = netFile(lower, m1);
    drcEdgeFile* b = netFile(upper, m2);
    save({a, b});
    cdb::cellView* ext = extracted();
    const int cpStart = extractParasiticReporter::m_count;
    const int cfStart = extractParasitic2Reporter::m_count;
    const double areaCap = 2e-4;

    auto regionOfNet = [](const std::vector<namedPart>& parts, const std::string& net) {
        judge::MultiPolygon m;
        for (const namedPart& p : parts)
            if (p.net == net)
                m.push_back(judge::polygonOf(std::vector<cdb::Point>(
                    [&] {
                        std::vector<cdb::Point> pts;
                        for (auto [x, y] : p.rings[0])
                            pts.push_back({x, y});
                        return pts;
                    }())));
        return m;
    };
    auto expected = [&](const judge::MultiPolygon& shield) {
        std::map<std::pair<std::string, std::string>, double> out;
        for (const char* first : {"A", "C"})
            for (const char* second : {"B", "D"}) {
                judge::MultiPolygon upperNet = judge::difference(regionOfNet(upper, second), shield);
                double area = judge::area(judge::intersection(regionOfNet(lower, first), upperNet));
                if (area > 0)
                    out[{first, second}] = areaCap * area * kM2;
            }
        return out;
    };
    auto check = [&](const std::map<std::pair<std::string, std::string>, double>& got,
                     const std::map<std::pair<std::string, std::string>, double>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (const auto& [pair, farads] : want) {
            ASSERT_TRUE(got.count(pair)) << pair.first << "-" << pair.second;
            EXPECT_NEAR(got.at(pair), farads, farads * 1e-12) << pair.first << "-" << pair.second;
        }
    };

    auto before = capsIn(ext);
    extractParasitic2(a, b, areaCap, 0);
    auto plain = newCaps(before, capsIn(ext));
    check(perPair(plain), expected({}));
    EXPECT_EQ(perPair(plain).count({"A", "A"}), 0u);
    std::vector<int> numbers;
    for (const auto& [name, d] : plain) {
        ASSERT_EQ(name.substr(0, 2), "CF");
        numbers.push_back(capNumber(name));
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers.front(), cfStart);
    EXPECT_EQ(numbers.back(), cfStart + int(numbers.size()) - 1);
    EXPECT_EQ(extractParasiticReporter::m_count, cpStart);

    // No shields gives what extractParasitic2 gives.
    before = capsIn(ext);
    shieldLayers none{nullptr, 0};
    extractParasitic3(a, b, areaCap, 0, &none);
    check(perPair(newCaps(before, capsIn(ext))), perPair(plain));

    // Two shields, one of them missing: the present one is taken out of b.
    drcEdgeFile* shield = netFile({boxPart(3000, 0, 5500, 4000)}, m1);
    drcEdgeFile* shields[] = {nullptr, shield};
    shieldLayers list{shields, 2};
    before = capsIn(ext);
    extractParasitic3(a, b, areaCap, 0, &list);
    check(perPair(newCaps(before, capsIn(ext))), expected({boxPolygon(3000, 0, 5500, 4000)}));
    EXPECT_EQ(countOf(log.all(), "Created cell pcap view layout\n"), 1);
}

// A first-layer shape without a net is passed over for the next that has
// one; with none at all the trapezoid gets the first-layer message.
TEST_F(parasiticTest, overlapNetsFromTheExtractedView)
{
    drcEdgeFile* a = netFile({boxPart(0, 0, 1000, 1000, "A")}, m1);
    drcEdgeFile* b = netFile({boxPart(0, 0, 1000, 1000, "B")}, m2);
    save({b});
    cdb::cellView* ext = extracted();
    ext->dbCreateRect(cdb::Rect(-100, -100, 1100, 1100), m1, false);
    ext->update(true);
    extractParasitic2(a, b, 1e-4, 0);
    EXPECT_TRUE(capsIn(ext).empty());
    EXPECT_NE(log.all().find("Can't find net in extracted view for layer " + std::to_string(m1) + "!\n"),
              std::string::npos)
        << log.all();

    cdb::rectangle* netted = ext->dbCreateRect(cdb::Rect(0, 0, 1000, 1000), m1, false);
    netted->setNet(ext->dbCreateNet("A"), true);
    ext->update(true);
    extractParasitic2(a, b, 1e-4, 0);
    auto caps = capsIn(ext);
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(caps.begin()->second.plus, "A");
    EXPECT_EQ(caps.begin()->second.minus, "B");
    EXPECT_NEAR(caps.begin()->second.farads, 1e-4 * 1e-12, 1e-28);
}

} // namespace
