// Saving the interconnect: target layers by name (purpose "drawing" when
// none, created when missing) or by the layer's own number, holes cut into
// their polygons, nets by name, ports in an abstract view, fresh nets for
// unnamed shapes, derived layers skipped, and the failures.

#include "extract_support.h"

#include "db_Net.h"
#include "db_Pin.h"
#include "db_Polygon.h"
#include "db_Shape.h"
#include "geom_Net.h"
#include "saveReporter.h"

#include <cstdint>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

class interconnectTest : public extractFixture {
protected:
    interconnectTest() { metal = lib->tech()->createLayer("metal1", "drawing", false); }
    ~interconnectTest() override { setExtViewName("extracted"); }

    // The shapes on a layer of the view: net name ("" for none) and area.
    std::vector<std::pair<std::string, double>> shapesOn(cdb::cellView* view, short layer)
    {
        std::vector<std::pair<std::string, double>> out;
        cdb::lpp* container = view ? view->getLpp(layer) : nullptr;
        if (!container)
            return out;
        cdb::kdtree::iterator it(container->m_tree);
        while (cdb::dbObj* obj = it.next()) {
            auto* s = static_cast<cdb::shape*>(obj);
            cdb::net* net = s->getNet();
            out.push_back({net && net->name() ? net->name() : "", s->area()});
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    short metal;
};

// One record of each kind: a name without purpose (created with purpose
// drawing), a technology-numbered layer without name, a holed polygon
// counted 2 and cut, nets by name, and a fresh net for an unnamed shape.
TEST_F(interconnectTest, writesLayersAndNets)
{
    drcEdgeFile* named = netFile({boxPart(0, 0, 100, 100, "VDD"), boxPart(200, 0, 300, 100)}, -1);
    drcEdgeFile* numbered = netFile({{{boxRing(0, 0, 1000, 1000), {{200, 200}, {200, 400}, {400, 400}, {400, 200}}},
                                      "VSS"}},
                                    metal);
    g_netId = 5;
    saveLayers records[] = {{named, "metal9", nullptr}, {numbered, nullptr, nullptr}};
    saveInterconnect(records, 2);
    const short m9 = lib->tech()->getLayerNum("metal9", "drawing", false);
    ASSERT_GE(m9, 0);
    EXPECT_EQ(named->layerNum(), m9);
    cdb::cellView* ext = lib->dbFindCellViewByName("top", "extracted");
    ASSERT_NE(ext, nullptr);
    using shapes = std::vector<std::pair<std::string, double>>;
    EXPECT_EQ(shapesOn(ext, m9), (shapes{{"VDD", 10000.0}, {"n5", 10000.0}}));
    EXPECT_EQ(shapesOn(ext, metal), (shapes{{"VSS", 1000000.0 - 40000.0}}));
    const std::string all = log.all();
    EXPECT_NE(all.find("Creating layer metal9 purpose drawing"), std::string::npos) << all;
    EXPECT_NE(all.find("2 shapes saved for layer metal9 drawing\n"), std::string::npos) << all;
    EXPECT_NE(all.find("2 shapes saved for layer metal1 drawing\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Save Interconnect took"), std::string::npos);
    EXPECT_TRUE(ext->m_flags & cdb::cellView::flagEdited);
}

// Generated names carried by two layers join one view net each, the second
// layer finding the first one's nets by number; names that spell a number
// otherwise ("n01" beside "n1") or only look generated stay apart. The
// renamed file keeps its records: only its layer number changes.
TEST_F(interconnectTest, generatedNamesAcrossLayers)
{
    const std::vector<std::string> names = {"n1", "n01", "n10", "n", "n1x", "n1234567890", "n0", "VDD"};
    std::vector<namedPart> parts;
    std::map<int, std::string> expected;
    for (int i = 0; i < int(names.size()); ++i) {
        parts.push_back(boxPart(100 * i, 0, 100 * i + 50, 50, names[size_t(i)]));
        expected[i] = names[size_t(i)];
    }
    drcEdgeFile* lower = netFile(parts, -1);
    drcEdgeFile* upper = netFile(parts, metal);
    saveLayers records[] = {{lower, "metal9", nullptr}, {upper, nullptr, nullptr}};
    saveInterconnect(records, 2);
    cdb::cellView* ext = lib->dbFindCellViewByName("top", "extracted");
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(ext->netTable(), nullptr);
    EXPECT_EQ(ext->netTable()->Count(), names.size());
    for (const std::string& name : names) {
        cdb::net* n = ext->dbFindNetByName(name.c_str());
        ASSERT_NE(n, nullptr) << name;
        ASSERT_NE(n->shapes(), nullptr) << name;
        EXPECT_EQ(n->shapes()->count(), 2) << name;
    }
    EXPECT_EQ(lower->layerNum(), lib->tech()->getLayerNum("metal9", "drawing", false));
    EXPECT_EQ(partNames(lower), expected);
    EXPECT_EQ(partNames(upper), expected);
}

// The writers' nets by number: the first net of a number stays, whether the
// number lies near the session's counter or far beyond it (a label that only
// looks generated), and whichever order the numbers come in.
TEST(saveNetNumbersTest, firstNetOfANumberStays)
{
    const int netId = g_netId;
    auto* first = reinterpret_cast<cdb::net*>(std::uintptr_t(16));
    auto* second = reinterpret_cast<cdb::net*>(std::uintptr_t(32));
    saveNetNumbers numbers;
    g_netId = 0;
    numbers.add(5000, first); // beyond the counter: the map
    numbers.add(7, first);
    g_netId = 20000;
    const std::pair<int, cdb::net*> adds[] = {{100, first}, {4000, first}, {5000, second}, {7, second},
                                              {4500, first}, {19999, first}};
    for (auto [number, n] : adds)
        numbers.add(number, n);
    const std::pair<int, cdb::net*> found[] = {{5000, first}, {7, first}, {100, first}, {4000, first},
                                               {4500, first}, {19999, first}, {4999, nullptr}, {-3, nullptr},
                                               {30000, nullptr}};
    for (auto [number, n] : found)
        EXPECT_EQ(numbers.find(number), n) << number;
    g_netId = netId;
}

// A writer remembers the view net of each engine net by its id. An engine
// net of the same id and address may come back under another name (freed
// and made again while the layer is fed): its polygon must go to the net of
// the new name, for names kept beside the id and for names too long to keep,
// also when two names share a long beginning.
TEST_F(interconnectTest, rememberedNetsFollowTheEngineName)
{
    const std::string a15(15, 'a'), a16(16, 'a'), b16 = std::string(15, 'a') + "b";
    const std::vector<std::pair<std::string, std::string>> renames = {
        {"VDD", "VSS"}, {"n1", "n2"}, {a15, "VDD"}, {"VDD", a16}, {a16, b16}, {b16, a15}, {a16, a16}};
    cdb::cellView* view = lib->dbOpenCellView("top", "extracted", 'a');
    ASSERT_NE(view, nullptr);
    saveNetNumbers numbers;
    saveReporter writer(view, nullptr, metal, nullptr);
    writer.shareNetNumbers(&numbers);
    std::unique_ptr<geom_Net> engine(new geom_Net(3));
    int x0 = 0;
    auto feed = [&](const std::string& name) {
        engine->setName(name.c_str());
        const int xs[] = {x0, x0, x0 + 10, x0 + 10}, ys[] = {0, 10, 10, 0};
        x0 += 20;
        writer(xs, ys, nullptr, 4, false, engine.get());
        cdb::net* on = static_cast<cdb::shape*>(writer.lastPolygon())->getNet();
        return std::string(on && on->name() ? on->name() : "");
    };
    for (const auto& [first, second] : renames) {
        EXPECT_EQ(feed(first), first);
        EXPECT_EQ(feed(first), first);
        EXPECT_EQ(feed(second), second) << first << " -> " << second;
    }
}

// In an abstract view a named shape becomes a port of its net's first pin
// and an unnamed one joins no net.
TEST_F(interconnectTest, abstractViewPorts)
{
    setExtViewName("abstract");
    cdb::cellView* view = lib->dbOpenCellView("top", "abstract", 'a');
    ASSERT_NE(view, nullptr);
    cdb::pin* pin = view->dbCreatePin("VDD", view->dbCreateNet("VDD"), INOUT);
    drcEdgeFile* layer = netFile({boxPart(0, 0, 100, 100, "VDD"), boxPart(200, 0, 300, 100)}, metal);
    saveLayers record{layer, nullptr, nullptr};
    saveInterconnect(&record, 1);
    using shapes = std::vector<std::pair<std::string, double>>;
    EXPECT_EQ(shapesOn(view, metal), (shapes{{"", 10000.0}, {"VDD", 10000.0}}));
    EXPECT_EQ(pin->getNumPorts(), 1);
}

// Derived layers without a name are skipped silently, also once renumbered
// by connectivity extraction; a null record is reported by index and the
// others are written; a failed load ends the call with the Python error.
TEST_F(interconnectTest, skippedAndFailedRecords)
{
    drcEdgeFile* derived = netFile({boxPart(0, 0, 10, 10)}, -1);
    drcEdgeFile* renumbered = netFile({boxPart(0, 0, 10, 10)}, 4100);
    drcEdgeFile* good = netFile({boxPart(0, 0, 10, 10, "A")}, metal);
    saveLayers records[] = {{derived, nullptr, nullptr}, {nullptr, "x", nullptr}, {renumbered, nullptr, nullptr},
                            {good, nullptr, nullptr}};
    saveInterconnect(records, 4);
    cdb::cellView* ext = lib->dbFindCellViewByName("top", "extracted");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(shapesOn(ext, metal).size(), 1u);
    for (const auto& [container, layer] : ext->lpps())
        EXPECT_LT(layer, 4096) << "a shape outside the technology's slots";
    const std::string all = log.all();
    EXPECT_NE(all.find("Invalid edgefile for layer id 1, check for earlier errors!\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("shapes saved for layer unknown"), std::string::npos) << all;

    ext->m_flags &= ~cdb::cellView::flagEdited;
    QFile::remove(QFile::decodeName(derived->fileName()));
    saveLayers failing[] = {{good, nullptr, nullptr}, {derived, nullptr, nullptr}};
    saveInterconnect(failing, 2);
    EXPECT_EQ(takePyError(), "Load edgefile failed in saveInterconnect!");
    EXPECT_EQ(shapesOn(ext, metal).size(), 2u) << "records before the failure are written";
    EXPECT_FALSE(ext->m_flags & cdb::cellView::flagEdited);
}

// Makes a file immutable (unwritable even by the superuser) while it lives,
// where the file system and the process's rights allow.
class immutableFile {
public:
    explicit immutableFile(const char* path) : m_fd(open(path, O_RDONLY))
    {
        int flags = 0;
        if (m_fd >= 0 && ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            m_set = ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~immutableFile()
    {
        int flags = 0;
        if (m_set && ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        if (m_fd >= 0)
            close(m_fd);
    }
    immutableFile(const immutableFile&) = delete;
    immutableFile& operator=(const immutableFile&) = delete;
    bool set() const { return m_set; }

private:
    int m_fd;
    bool m_set = false;
};

// A record whose spill file can be read but not given the technology's
// layer number ends the call like a failed load: nothing of it is written
// and the layer keeps its number.
TEST_F(interconnectTest, failedRenumberingEndsTheCall)
{
    drcEdgeFile* derived = netFile({boxPart(0, 0, 10, 10, "A")}, 4100);
    immutableFile locked(derived->fileName());
    if (!locked.set())
        GTEST_SKIP() << "the file system cannot make the spill file immutable";
    saveLayers records[] = {{derived, "metal1", "drawing"}};
    saveInterconnect(records, 1);
    EXPECT_EQ(takePyError(), "Set layer number failed in saveInterconnect!");
    EXPECT_NE(log.all().find("Unable to open edgefile"), std::string::npos) << log.all();
    cdb::cellView* ext = lib->dbFindCellViewByName("top", "extracted");
    EXPECT_TRUE(shapesOn(ext, metal).empty());
    EXPECT_EQ(derived->layerNum(), 4100);
    if (ext) {
        EXPECT_FALSE(ext->m_flags & cdb::cellView::flagEdited);
    }
}

} // namespace
