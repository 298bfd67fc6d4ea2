#include <gtest/gtest.h>

#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>

#include <cstring>
#include <string>

#include "drcEdgeFile.h"
#include "geom_Boolean.h"
#include "kiv_exception.h"
#include "verity_support.h"

namespace {

class edgeFileTest : public sessionFixture {
protected:
    // A new file of the session holding layer.
    drcEdgeFile* store(geom_EdgeLayer* layer, efType kind = efPolygons)
    {
        auto* file = new drcEdgeFile(uniqueName(), kind);
        g_edgeFiles.push_back(file);
        EXPECT_TRUE(file->store(layer));
        return file;
    }
    static void ring(geom_EdgeLayer* layer, int part, std::vector<std::pair<int, int>> pts, const char* net = nullptr)
    {
        layer->StartPoly(part);
        for (auto [x, y] : pts)
            layer->AddPoint(x, y);
        if (net) {
            auto* n = new geom_Net(part);
            n->setName(net);
            layer->addPartToNet(part, n);
        }
    }
    // Python's own reading of the file: struct, big-endian.
    static std::string decode(const drcEdgeFile* file, const std::string& expr)
    {
        std::string code = "import struct\n"
                           "data = open(" + std::string("'") + file->fileName() + "', 'rb').read()\n"
                           "result = " + expr + "\n";
        return runPython(code);
    }
    static void writeBytes(const char* path, const std::string& bytes)
    {
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.data(), qint64(bytes.size()));
    }
    static std::string be(int32_t v)
    {
        uint32_t u = uint32_t(v);
        return std::string{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    }
};

const std::vector<std::pair<int, int>> kSquare = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
const std::vector<std::pair<int, int>> kSquareCw = {{10, 10}, {10, 20}, {20, 20}, {20, 10}};

TEST_F(edgeFileTest, bytesReadByPythonStruct)
{
    auto* empty = new geom_EdgeLayer(-1, 4096, nullptr);
    drcEdgeFile* e = store(empty);
    EXPECT_EQ(decode(e, "(len(data), data[:4].hex(), struct.unpack('>iII', data))"),
              "(12, 'ffffffff', (-1, 0, 0))");
    EXPECT_EQ(e->layerNum(), -1);

    auto* vdd = new geom_EdgeLayer(17, 4096, nullptr);
    ring(vdd, 3, kSquare, "VDD");
    drcEdgeFile* v = store(vdd);
    EXPECT_EQ(decode(v, "(len(data) - 12, struct.unpack('>iIIIi', data[:20]), data[20:24], "
                        "struct.unpack('>8i', data[24:]))"),
              "(44, (17, 4, 1, 4, 3), b'VDD\\x00', (0, 0, 100, 0, 100, 100, 0, 100))");
    EXPECT_EQ(v->numShapes(), 1);
    EXPECT_EQ(v->numEdges(), 4);
    EXPECT_EQ(v->layerNum(), 17);
}

TEST_F(edgeFileTest, roundTripKeepsRingsPartsAndJoinsNets)
{
    std::string longName(5000, 'n');
    auto* layer = new geom_EdgeLayer(5, 4096, nullptr);
    ring(layer, 0, kSquare, "GND");
    ring(layer, 0, kSquareCw);  // hole of part 0
    ring(layer, 4, {{200, 0}, {300, 0}, {300, 50}}, "GND");
    ring(layer, 7, {{500, 500}, {500, 600}, {600, 600}, {600, 500}}, "GND"); // clockwise
    ring(layer, 9, {{0, 900}, {10, 900}, {10, 910}}, longName.c_str());
    // Generated names and names that only look like them: one net per name,
    // numbered in the order first met whichever way the name is found.
    const char* const generated[] = {"n7", "n07", "n", "n7", "n0", "n999999999", "n1000000000", "n00", "n0"};
    for (int i = 0; i < 9; ++i)
        ring(layer, 20 + i, {{1000 + 20 * i, 0}, {1010 + 20 * i, 0}, {1010 + 20 * i, 10}}, generated[i]);
    std::vector<ringData> expected = ringsOf(*layer);

    for (efType kind : {efPolygons, efDirectedEdges}) {
        SCOPED_TRACE(kind);
        auto* copy = new geom_EdgeLayer(5, 4096, nullptr);
        for (const ringData& r : expected) {
            copy->StartPoly(r.part);
            for (auto [x, y] : r.points)
                copy->AddPoint(x, y);
        }
        copy->nets = layer->nets;
        drcEdgeFile* file = store(copy, kind);
        geom_EdgeLayer back(-1, 4096, nullptr);
        ASSERT_TRUE(file->load(&back, false));
        EXPECT_EQ(back.layer, 5);
        EXPECT_EQ(ringsOf(back), expected);
        // The cached layer is emptied by the load: the content lives once.
        EXPECT_EQ(file->cachedLayer()->numEdges, 0u);
        geom_Net* gnd = back.netOf(0);
        ASSERT_NE(gnd, nullptr);
        EXPECT_STREQ(gnd->name, "GND");
        EXPECT_EQ(gnd->id, 0);
        EXPECT_EQ(back.netOf(4), gnd);
        // A clockwise ring joins its net only in a directed edge layer.
        EXPECT_EQ(back.netOf(7), kind == efDirectedEdges ? gnd : nullptr);
        ASSERT_NE(back.netOf(9), nullptr);
        EXPECT_EQ(std::string(back.netOf(9)->name), longName.substr(0, 4095));
        const int ids[] = {2, 3, 4, 2, 5, 6, 7, 8, 5};
        for (int i = 0; i < 9; ++i) {
            geom_Net* net = back.netOf(20 + i);
            ASSERT_NE(net, nullptr) << i;
            EXPECT_STREQ(net->name, generated[i]);
            EXPECT_EQ(net->id, ids[i]) << generated[i];
        }
        EXPECT_EQ(back.netOf(23), back.netOf(20));
        EXPECT_EQ(back.netOf(28), back.netOf(24));
    }
    delete layer;
}

// Records larger than the window the file is coded through, a name longer
// than it, and records whose edges fall at every offset of it come back
// whole; Python reads the large record's points as ours.
TEST_F(edgeFileTest, recordsAcrossTheCodingWindow)
{
    auto* layer = new geom_EdgeLayer(6, 4096, nullptr);
    std::vector<std::pair<int, int>> big;
    long long sumX = 0, sumY = 0;
    for (int i = 0; i < 100003; ++i) {
        big.push_back({i - 70000, (i * 7919) % 100000 - 50000});
        sumX += big.back().first, sumY += big.back().second;
    }
    ring(layer, 0, big);
    const std::string longName(300000, 'w');
    ring(layer, 1, kSquare, longName.c_str());
    // Names of 0 to 6 bytes shift the records through every offset.
    for (int i = 0; i < 20000; ++i) {
        const std::string name(std::size_t(i % 7), char('a' + i % 26));
        ring(layer, 2 + i, {{i, -i}, {i + 3, -i}, {i + 3, 1 - i}}, name.empty() ? nullptr : name.c_str());
    }
    const std::vector<ringData> expected = ringsOf(*layer);
    drcEdgeFile* file = store(layer);
    geom_EdgeLayer back(-1, 4096, nullptr);
    ASSERT_TRUE(file->load(&back, false));
    EXPECT_EQ(ringsOf(back), expected);
    ASSERT_NE(back.netOf(1), nullptr);
    EXPECT_EQ(std::string(back.netOf(1)->name), longName.substr(0, 4095));
    EXPECT_STREQ(back.netOf(20000)->name, std::string(std::size_t(19998 % 7), char('a' + 19998 % 26)).c_str());
    EXPECT_EQ(decode(file, "(lambda n: (n, sum(struct.unpack('>%di' % (2 * n), data[21:21 + 8 * n])[0::2]), "
                           "sum(struct.unpack('>%di' % (2 * n), data[21:21 + 8 * n])[1::2])))"
                           "(struct.unpack('>I', data[12:16])[0])"),
              "(100003, " + std::to_string(sumX) + ", " + std::to_string(sumY) + ")");
}

// Large files are read a block of records at a time, their points decoded on
// the threads: on any thread count a load gives the rings, parts and nets
// the records give one by one, across block ends (by record count and by
// bytes, a ring larger than a block alone), and a file cut short keeps every
// record before the cut, those of the block being read included.
TEST_F(edgeFileTest, largeFilesLoadAsRecordByRecordOnAnyThreadCount)
{
    struct record {
        ringData ring;
        std::string name;
    };
    std::vector<record> records;
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xffff; };
    int part = 0;
    for (int k = 0; k < 150000; ++k) {
        if (k == 90000) { // over the bytes of a block by itself
            ringData big{++part, {}};
            for (int i = 0; i < 1200000; ++i)
                big.points.push_back({i, i % 2 == 0 ? -5 : -6});
            big.points.push_back({1200000, 10});
            big.points.push_back({0, 10});
            records.push_back({big, "bigNet"});
            continue;
        }
        // Every fifth ring a hole of the part before; some of two points.
        if (k % 5 != 4)
            ++part;
        const int x = int(next()) * 10, y = int(next()) * 10, n = k % 13 == 0 ? 2 : 3 + int(next() % 7);
        ringData r{part, {}};
        for (int i = 0; i < n; ++i) // convex, counter-clockwise unless a hole
            r.points.push_back({x + int(8 * std::cos(6.283 * i / n)), y + int(8 * std::sin(6.283 * i / n))});
        if (k % 5 == 4)
            std::reverse(r.points.begin(), r.points.end());
        std::string name;
        if (k % 7 == 0)
            name = "n" + std::to_string(k % 50);
        else if (k % 11 == 0)
            name = "net" + std::to_string(k % 13);
        records.push_back({r, name});
    }
    auto* layer = new geom_EdgeLayer(9, 4096, nullptr);
    for (const record& r : records) {
        ring(layer, r.ring.part, r.ring.points);
        if (!r.name.empty() && !layer->netOf(r.ring.part)) {
            auto* n = new geom_Net(r.ring.part);
            n->setName(r.name.c_str());
            layer->addPartToNet(r.ring.part, n);
        }
    }
    // Each part's net as loaded: name and number (numbered as first met).
    auto netsOf = [](const geom_EdgeLayer& l) {
        std::vector<std::pair<std::string, int>> nets;
        for (const auto& p : l.parts()) {
            const geom_Net* n = l.netOf(p.id);
            nets.emplace_back(n ? n->name : "", n ? n->id : -1);
        }
        return nets;
    };
    const std::vector<ringData> expected = ringsOf(*layer);
    // A part joins its net where its outer ring has a positive area: not the
    // parts whose outer ring has two points.
    std::vector<std::string> expectedNames;
    for (const auto& p : layer->parts()) {
        const geom_EdgeLayer::Ring& outer = layer->rings()[p.firstRing];
        double area = 0;
        for (unsigned i = outer.first; i <= outer.last; ++i) {
            const unsigned j = i == outer.last ? outer.first : i + 1;
            area += double(layer->x[i]) * layer->y[j] - double(layer->x[j]) * layer->y[i];
        }
        const geom_Net* n = layer->netOf(p.id);
        expectedNames.push_back(n && area > 0 ? n->name : "");
    }
    auto namesOf = [&](const geom_EdgeLayer& l) {
        std::vector<std::string> names;
        for (const auto& p : l.parts()) {
            const geom_Net* n = l.netOf(p.id);
            names.push_back(n ? n->name : "");
        }
        return names;
    };
    // The bytes of each record: count, part, its part's net name and a 0
    // byte, the points.
    std::vector<std::size_t> recordBytes;
    for (const record& r : records) {
        const geom_Net* n = layer->netOf(r.ring.part);
        recordBytes.push_back(9 + (n ? std::strlen(n->name) : 0) + 8 * r.ring.points.size());
    }
    drcEdgeFile* file = store(layer);
    QFile f(QFile::decodeName(file->fileName()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string whole = f.readAll().toStdString();
    f.close();

    struct RestoreThreads {
        int before = geom_Boolean::checkThreads();
        ~RestoreThreads() { geom_Boolean::setCheckThreads(before); }
    } restore;
    std::vector<std::vector<std::pair<std::string, int>>> nets;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        geom_Boolean::setCheckThreads(threads);
        writeBytes(file->fileName(), whole);
        geom_EdgeLayer back(-1, 4096, nullptr);
        ASSERT_TRUE(file->load(&back, true));
        EXPECT_EQ(back.layer, 9);
        EXPECT_EQ(ringsOf(back), expected);
        EXPECT_EQ(namesOf(back), expectedNames);
        nets.push_back(netsOf(back));

        // Cut inside record 100,000's points: the 99,999 before it stay.
        std::size_t end = 12;
        for (std::size_t k = 0; k < 99999; ++k)
            end += recordBytes[k];
        writeBytes(file->fileName(), whole.substr(0, end + recordBytes[99999] - 12));
        geom_EdgeLayer cut(-1, 4096, nullptr);
        EXPECT_FALSE(file->load(&cut, true));
        EXPECT_EQ(ringsOf(cut), std::vector<ringData>(expected.begin(), expected.begin() + 99999));
        const std::vector<std::string> cutNames = namesOf(cut);
        ASSERT_LE(cutNames.size(), expectedNames.size());
        EXPECT_EQ(cutNames, std::vector<std::string>(expectedNames.begin(), expectedNames.begin() + cutNames.size()));
    }
    EXPECT_EQ(nets[0], nets[1]);
    EXPECT_NE(std::find_if(nets[0].begin(), nets[0].end(), [](const auto& n) { return n.first == "bigNet"; }),
              nets[0].end());
}

// A merged region's file marks the layers loaded from it, so that the engine
// takes their parts as they are; the mark belongs to that content only.
TEST_F(edgeFileTest, regionFormReachesOnlyFreshPolygonLoads)
{
    for (efType kind : {efPolygons, efDirectedEdges}) {
        SCOPED_TRACE(kind);
        auto* layer = new geom_EdgeLayer(5, 4096, nullptr);
        ring(layer, 0, kSquare);
        drcEdgeFile* file = store(layer, kind);
        EXPECT_FALSE(file->regionForm());
        file->setRegionForm(true);
        geom_EdgeLayer fresh(-1, 4096, nullptr), filled(-1, 4096, nullptr);
        ring(&filled, 3, {{500, 500}, {600, 500}, {600, 600}});
        ASSERT_TRUE(file->load(&fresh, false));
        EXPECT_EQ(fresh.regionForm, kind == efPolygons);
        // Loaded on top of other rings the layer is no region any more.
        filled.regionForm = true;
        ASSERT_TRUE(file->load(&filled, false));
        EXPECT_FALSE(filled.regionForm);
        // A new store forgets the mark until its writer sets it again.
        auto* other = new geom_EdgeLayer(5, 4096, nullptr);
        ring(other, 0, kSquare);
        ring(other, 1, kSquare);
        ASSERT_TRUE(file->store(other));
        EXPECT_FALSE(file->regionForm());
        geom_EdgeLayer again(-1, 4096, nullptr);
        ASSERT_TRUE(file->load(&again, false));
        EXPECT_FALSE(again.regionForm);
    }
}

// Once a file is loaded its stored layer's content lives on in the file
// only: the memory the layer held is given back, and the load is whole.
TEST_F(edgeFileTest, loadGivesTheStoredLayersMemoryBack)
{
    auto* layer = new geom_EdgeLayer(5, 4096, nullptr);
    for (int i = 0; i < 5000; ++i)
        ring(layer, i, {{i * 10, 0}, {i * 10 + 5, 0}, {i * 10 + 5, 5}, {i * 10, 5}});
    drcEdgeFile* file = store(layer);
    ASSERT_EQ(file->cachedLayer(), layer);
    geom_EdgeLayer loaded(-1, 4096, nullptr);
    ASSERT_TRUE(file->load(&loaded, false));
    EXPECT_EQ(loaded.numPolys, 5000u);
    EXPECT_EQ(loaded.numEdges, 20000u);
    EXPECT_EQ(layer->numEdges, 0u);
    EXPECT_EQ(layer->x.capacity() + layer->y.capacity() + layer->partition.capacity(), 0u);
    EXPECT_EQ(layer->rings().capacity() + layer->parts().capacity(), 0u);
}

// A spilled layer's memory goes back at once, nets included; the file
// alone holds the content.
TEST_F(edgeFileTest, spillGivesTheLayersMemoryBackAtOnce)
{
    auto* layer = new geom_EdgeLayer(5, 4096, nullptr);
    for (int i = 0; i < 5000; ++i)
        ring(layer, i, {{i * 10, 0}, {i * 10 + 5, 0}, {i * 10 + 5, 5}, {i * 10, 5}}, i == 7 ? "VDD" : nullptr);
    const std::vector<ringData> expected = ringsOf(*layer);
    auto* file = new drcEdgeFile(uniqueName(), efPolygons);
    g_edgeFiles.push_back(file);
    EXPECT_FALSE(file->spill(nullptr));
    ASSERT_TRUE(file->spill(layer));
    ASSERT_EQ(file->cachedLayer(), layer);
    EXPECT_EQ(layer->numEdges, 0u);
    EXPECT_EQ(layer->x.capacity() + layer->y.capacity() + layer->partition.capacity(), 0u);
    EXPECT_EQ(layer->rings().capacity() + layer->parts().capacity(), 0u);
    EXPECT_TRUE(layer->nets.empty());
    geom_EdgeLayer back(-1, 4096, nullptr);
    ASSERT_TRUE(file->load(&back, false));
    EXPECT_EQ(back.layer, 5);
    EXPECT_EQ(ringsOf(back), expected);
    ASSERT_NE(back.netOf(7), nullptr);
    EXPECT_STREQ(back.netOf(7)->name, "VDD");
}

// A layer stored in pieces, cut between rings of one part, between parts
// and across the coding window, gives the bytes of the layer stored whole;
// the file then holds the layer as after a spill. Pieces that reach no end
// leave no file, and the file reads as never stored.
TEST_F(edgeFileTest, piecesStoreTheFileOfTheWholeLayer)
{
    struct ringSpec {
        int part;
        std::vector<std::pair<int, int>> points;
        const char* net;
    };
    std::vector<ringSpec> rings = {
        {0, kSquare, "GND"}, {0, kSquareCw, nullptr}, {4, {{200, 0}, {300, 0}, {300, 50}}, "GND"}};
    for (int i = 0; i < 40000; ++i)
        rings.push_back({5 + i, {{i, -i}, {i + 3, -i}, {i + 3, 1 - i}}, i % 1000 == 0 ? "VDD" : nullptr});
    auto fill = [&](geom_EdgeLayer* layer, std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            ring(layer, rings[k].part, rings[k].points, rings[k].net);
    };
    auto bytesOf = [](const drcEdgeFile* file) {
        QFile f(QFile::decodeName(file->fileName()));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    };
    auto* whole = new geom_EdgeLayer(8, 4096, nullptr);
    fill(whole, 0, rings.size());
    const std::vector<ringData> expected = ringsOf(*whole);
    const QByteArray wholeBytes = bytesOf(store(whole));

    // Cut after the outer ring of part 0 (its hole comes in the next
    // piece), after part 4, in the middle, and with an empty piece.
    const std::size_t cuts[] = {1, 3, 3, 20000, rings.size()};
    auto* layer = new geom_EdgeLayer(8, 4096, nullptr);
    auto* file = new drcEdgeFile(uniqueName(), efPolygons);
    g_edgeFiles.push_back(file);
    std::size_t done = 0;
    for (std::size_t cut : cuts) {
        fill(layer, done, cut);
        done = cut;
        if (cut < rings.size()) {
            file->storePiece(layer);
            EXPECT_EQ(layer->numEdges, 0u);
            EXPECT_EQ(file->cachedLayer(), nullptr);
        }
    }
    ASSERT_TRUE(file->storeEnd(layer));
    EXPECT_EQ(file->cachedLayer(), layer);
    EXPECT_EQ(layer->x.capacity() + layer->rings().capacity(), 0u);
    EXPECT_TRUE(bytesOf(file) == wholeBytes);
    EXPECT_EQ(file->numShapes(), int(rings.size()));
    geom_EdgeLayer back(-1, 4096, nullptr);
    ASSERT_TRUE(file->load(&back, false));
    EXPECT_EQ(back.layer, 8);
    EXPECT_EQ(ringsOf(back), expected);
    ASSERT_NE(back.netOf(4), nullptr);
    EXPECT_STREQ(back.netOf(4)->name, "GND");

    // Stopped half way: discarded, or the file destroyed.
    const int filesBefore = int(spillFiles().size());
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        auto* part = new geom_EdgeLayer(8, 4096, nullptr);
        auto* stopped = new drcEdgeFile(uniqueName(), efPolygons);
        fill(part, 0, 3);
        stopped->storePiece(part);
        EXPECT_EQ(spillFiles().size(), filesBefore + 1);
        if (destroy) {
            delete stopped;
        } else {
            g_edgeFiles.push_back(stopped);
            stopped->discardPieces();
            geom_EdgeLayer into(-1, 4096, nullptr);
            EXPECT_FALSE(stopped->load(&into, true));
        }
        EXPECT_EQ(spillFiles().size(), filesBefore);
        delete part;
    }
}

// A layer read from the design and the result of a boolean, a sizing or a
// check wait in their files for the operation that loads them: none holds
// its layer in memory meanwhile.
TEST_F(edgeFileTest, readLayersAndResultsWaitInTheirFiles)
{
    const short m1 = lib->tech()->createLayer("M1", "drawing", false);
    const short m2 = lib->tech()->createLayer("M2", "drawing", false);
    // Two squares 20 apart, one bar 10 wide: one space and one width error,
    // and the bar's area the only one below 5000. On M2 one square over the
    // corners of both squares.
    for (const cdb::Rect& r : {cdb::Rect(0, 0, 100, 100), cdb::Rect(120, 0, 220, 100), cdb::Rect(0, 200, 300, 210)})
        cv->dbCreateRect(r, m1, false);
    cv->dbCreateRect(cdb::Rect(50, 50, 150, 150), m2, false);
    drcEdgeFile* read = geomGetShapes("M1", "drawing", true, false);
    drcEdgeFile* other = geomGetShapes("M2", "drawing", true, false);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(other, nullptr);
    const double dbu = double(g_dbu);
    const struct {
        const char* what;
        drcEdgeFile* file;
        std::size_t rings;
    } cases[] = {
        {"read", read, 3},
        {"and", geomAnd(read, other), 2},
        {"and not", geomAndNot(read, other), 3},
        {"or", geomOr(read, other), 2},
        {"size", geomSize(read, 5 / dbu, 0), 3},
        {"space", geomSpace(read, 60 / dbu), 1},
        {"width", geomWidth(read, 40 / dbu), 1},
        {"area", geomArea(read, 5000 / (dbu * dbu), 1e9), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.file, nullptr);
        const geom_EdgeLayer* held = c.file->cachedLayer();
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->x.capacity() + held->rings().capacity(), 0u);
        EXPECT_EQ(ringsOf(c.file).size(), c.rings);
    }
}

TEST_F(edgeFileTest, damagedFilesFailTheLoad)
{
    auto* layer = new geom_EdgeLayer(2, 4096, nullptr);
    ring(layer, 0, kSquare, "A");
    ring(layer, 1, {{0, 0}, {5, 0}, {5, 5}});
    drcEdgeFile* file = store(layer);
    QFile f(QFile::decodeName(file->fileName()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string good = f.readAll().toStdString();
    f.close();
    ASSERT_EQ(good.size(), 12u + 4 + 4 + 2 + 32 + 4 + 4 + 1 + 24);

    const std::string header = be(2) + be(4) + be(1);
    struct Case {
        const char* what;
        std::string bytes;
        const char* warning;
    } cases[] = {
        {"cut in the header", good.substr(0, 7), "0 of 0 polygons read"},
        {"cut after a record's count", good.substr(0, 12 + 42 + 4), "1 of 2 polygons read"},
        {"cut inside the points", good.substr(0, good.size() - 3), "1 of 2 polygons read"},
        {"cut inside the name", good.substr(0, 12 + 9), "0 of 2 polygons read"},
        {"a count the bytes cannot hold", header + be(0x7fffffff) + be(0) + std::string(1, '\0'),
         "0 of 1 polygons read"},
        {"a count that would wrap the doubling", header + be(int32_t(0x80000001u)) + be(0) + std::string(9, '\0'),
         "0 of 1 polygons read"},
        // Bytes of a long name past the kept 4095 are bytes read too: they
        // must not leave room for a later count.
        {"a count behind a long name", be(2) + be(4) + be(2) + be(0) + be(0) + std::string(100000, 'n') +
                                           std::string(1, '\0') + be(10000) + be(0) + std::string(9, '\0'),
         "1 of 2 polygons read"},
        {"a negative part id", header + be(3) + be(-5) + std::string(1, '\0') + std::string(24, '\1'),
         "Negative part id -5 in polygon 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(file->fileName(), c.bytes);
        log.clear();
        geom_EdgeLayer into(-1, 4096, nullptr);
        EXPECT_FALSE(file->load(&into, true));
        EXPECT_NE(log.all().find(c.warning), std::string::npos) << log.all();
    }
    // A header that claims more records than the bytes hold is a cut file too.
    writeBytes(file->fileName(), be(2) + be(0) + be(-1));
    geom_EdgeLayer into(-1, 4096, nullptr);
    EXPECT_FALSE(file->load(&into, true));
}

TEST_F(edgeFileTest, neverStoredFiles)
{
    auto* file = new drcEdgeFile(uniqueName(), efPolygons);
    g_edgeFiles.push_back(file);
    EXPECT_EQ(file->numShapes(), 0);
    EXPECT_NE(log.all().find("Unable to open edgefile"), std::string::npos);
    // Not layer 0, which exists: recognisers would search it.
    EXPECT_EQ(file->layerNum(), -1);
    geom_EdgeLayer into(-1, 4096, nullptr);
    EXPECT_FALSE(file->load(&into, true));
    try {
        file->load(&into, false);
        ADD_FAILURE() << "no exception";
    } catch (kivException* e) {
        EXPECT_STREQ(e->message(), "drcEdgeFile : Edge Layer is empty!");
        delete e;
    }
    // Destroying a file that never reached the disk touches nothing there.
    QFile::copy(QStringLiteral("/dev/null"), QFile::decodeName(file->fileName()));
    delete new drcEdgeFile(QFile::encodeName(spill.path() + "/other").constData(), efPolygons);
    EXPECT_EQ(spillFiles().size(), 1);
}

TEST_F(edgeFileTest, setLayerNumKeepsTheRecords)
{
    auto* layer = new geom_EdgeLayer(9, 4096, nullptr);
    ring(layer, 0, kSquare, "VDD");
    drcEdgeFile* file = store(layer);
    EXPECT_TRUE(file->setLayerNum(-1));
    EXPECT_EQ(file->layerNum(), -1);
    EXPECT_EQ(file->numShapes(), 1);
    geom_EdgeLayer back(-1, 4096, nullptr);
    ASSERT_TRUE(file->load(&back, false));
    EXPECT_EQ(back.layer, -1);
    EXPECT_EQ(ringsOf(back).size(), 1u);

    auto* never = new drcEdgeFile(uniqueName(), efPolygons);
    g_edgeFiles.push_back(never);
    log.clear();
    EXPECT_FALSE(never->setLayerNum(3));
    EXPECT_NE(log.all().find("Unable to open edgefile"), std::string::npos);
}

TEST_F(edgeFileTest, storeFailuresReachTheCaller)
{
    // A spill name taken by a directory.
    QDir(spill.path()).mkdir("dir.dat");
    auto* layer = new geom_EdgeLayer(1, 4096, nullptr);
    ring(layer, 0, kSquare);
    {
        drcEdgeFile file(QFile::encodeName(spill.path() + "/dir").constData(), efPolygons);
        try {
            file.store(layer);
            ADD_FAILURE() << "no exception";
        } catch (kivException* e) {
            EXPECT_NE(std::string(e->message()).find("Unable to open file for write: "), std::string::npos);
            delete e;
        }
    }
    EXPECT_TRUE(QFileInfo(spill.path() + "/dir.dat").isDir());

    // A link planted under a spill name is replaced, and its target kept.
    QFile target(spill.path() + "/target");
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep");
    target.close();
    QFile::link(spill.path() + "/target", spill.path() + "/planted.dat");
    {
        drcEdgeFile file(QFile::encodeName(spill.path() + "/planted").constData(), efPolygons);
        auto* l = new geom_EdgeLayer(1, 4096, nullptr);
        ring(l, 0, kSquare);
        EXPECT_TRUE(file.store(l));
        EXPECT_FALSE(QFileInfo(spill.path() + "/planted.dat").isSymLink());
        EXPECT_EQ(file.numShapes(), 1);
    }
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("keep"));

    // A full disk (a file size limit): the write error reaches the caller.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 20;
    setrlimit(RLIMIT_FSIZE, &small);
    bool thrown = false;
    {
        drcEdgeFile file(QFile::encodeName(spill.path() + "/full").constData(), efPolygons);
        auto* l = new geom_EdgeLayer(1, 4096, nullptr);
        ring(l, 0, kSquare);
        try {
            file.store(l);
        } catch (kivException* e) {
            thrown = std::string(e->message()).find("Unable to write file") != std::string::npos;
            delete e;
        }
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(thrown);
}

// A store made in pieces on a full disk (a file size limit) reports the
// failed write, whether it comes with a piece or with the last bytes, and
// leaves no file once discarded.
TEST_F(edgeFileTest, pieceStoreFailuresReachTheCaller)
{
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Rings a piece, and the size limit of the file.
    const struct {
        int rings;
        rlim_t limit;
    } cases[] = {{1, 20}, {1, 40}, {30000, 200000}, {30000, 500000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const QString name = spill.path() + "/pieces" + QString::number(c.limit);
        drcEdgeFile file(QFile::encodeName(name).constData(), efPolygons);
        auto* layer = new geom_EdgeLayer(1, 4096, nullptr);
        struct rlimit small = old;
        small.rlim_cur = c.limit;
        setrlimit(RLIMIT_FSIZE, &small);
        bool thrown = false;
        try {
            for (int piece = 0; piece < 3; ++piece) {
                for (int i = 0; i < c.rings; ++i)
                    ring(layer, piece * c.rings + i, kSquare);
                file.storePiece(layer);
            }
            ring(layer, 3 * c.rings, kSquare);
            file.storeEnd(layer);
        } catch (kivException* e) {
            thrown = std::string(e->message()).find("Unable to write file") != std::string::npos;
            delete e;
            file.discardPieces();
            // A failed end leaves the layer to the file, as a failed store does.
            if (file.cachedLayer() != layer)
                delete layer;
        }
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_TRUE(thrown);
        EXPECT_FALSE(QFileInfo::exists(name + ".dat"));
    }
    std::signal(SIGXFSZ, previous);
}

} // namespace
