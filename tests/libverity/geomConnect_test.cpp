// Connectivity extraction: nets against Boost.Polygon's connectivity on
// random two-metal layouts, labels naming components, the thread budget,
// serial and pooled builds giving the same names, the two kinds of short,
// write-back and the refused and failed inputs.

#include "extract_layouts.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>

#include "extGraph.h"
#include "geom_Boolean.h"
#include "geom_Net.h"
#include "geom_PolygonReporter.h"
#include "kiv_tsan.h"

namespace {

// Sets the environment variable and g_numThreads for one scope.
class budgetScope {
public:
    budgetScope(const char* value, int threads) : m_threads(g_numThreads)
    {
        if (value)
            qputenv("TORVO_THREADED_EXTRACTION", value);
        else
            qunsetenv("TORVO_THREADED_EXTRACTION");
        g_numThreads = threads;
    }
    ~budgetScope()
    {
        qunsetenv("TORVO_THREADED_EXTRACTION");
        g_numThreads = m_threads;
    }

private:
    int m_threads;
};

// Touching pairs of a random graph: a conductor part of layer 0 or 1 and a
// cut part of layer 2 or 3.
struct nodePair {
    int a, partA, b, partB;
};

std::vector<nodePair> randomPairs(std::mt19937& rng, int count, int conductorParts, int cutParts)
{
    std::vector<nodePair> pairs;
    for (int i = 0; i < count; ++i)
        pairs.push_back({int(rng() % 2), int(rng() % unsigned(conductorParts)), 2 + int(rng() % 2),
                         int(rng() % unsigned(cutParts))});
    return pairs;
}

class connectTest : public extractFixture {
protected:
    // Connects the layout's merged layers (labelled when asked) and gives
    // every box the name of the part that covers it.
    std::vector<std::string> connectLayout(const randomLayout& layout, bool labels)
    {
        drcEdgeFile* files[3];
        geom_EdgeLayer* merged[3];
        for (int l = 0; l < 3; ++l)
            merged[l] = mergedLayer(layout.layers[l], short(l + 1));
        if (labels) {
            std::set<std::size_t> done;
            for (int l = 0; l < 3; ++l)
                for (std::size_t i = 0; i < layout.layers[l].size(); ++i) {
                    std::size_t c = layout.component[layout.offset[l] + i];
                    auto label = layout.labelled.find(c);
                    if (label == layout.labelled.end() || !done.insert(c).second)
                        continue;
                    const rect& r = layout.layers[l][i];
                    int part = partAt(*merged[l], r.x1 + 1, r.y1 + 1);
                    auto* net = new geom_Net(0);
                    net->setName(label->second.c_str());
                    merged[l]->addPartToNet(part, net);
                }
        }
        for (int l = 0; l < 3; ++l) {
            files[l] = new drcEdgeFile(uniqueName(), efPolygons);
            g_edgeFiles.push_back(files[l]);
            files[l]->store(merged[l]);
        }
        // The cut first, then the conductors it joins.
        drcEdgeFile* cutFirst[] = {files[1], files[0], files[2]};
        connectLayers group{cutFirst, 3};
        geomConnect(&group, 1);
        std::vector<std::string> names;
        for (int l = 0; l < 3; ++l) {
            geom_EdgeLayer loaded(-1, 4096, nullptr);
            EXPECT_TRUE(files[l]->load(&loaded, false));
            for (const rect& r : layout.layers[l]) {
                int part = partAt(loaded, r.x1 + 1, r.y1 + 1);
                geom_Net* net = part >= 0 ? loaded.netOf(part) : nullptr;
                names.push_back(net && net->name ? net->name : "");
            }
        }
        return names;
    }
};

TEST(extGraphNames, derivedNamesAndKeys)
{
    const std::pair<const char*, bool> names[] = {
        {"n", true}, {"n0", true}, {"n12", true}, {"n12a", false}, {"N12", false},
        {"VDD", false}, {"", false}, {"net1", false}, {nullptr, false},
    };
    for (auto [name, derived] : names)
        EXPECT_EQ(extGraph::isDerivedName(name), derived) << (name ? name : "null");
    for (short layer : {short(0), short(7), short(-1), short(4096), short(32767)}) {
        unsigned long long key = extGraph::hashFunc(layer, 123456);
        EXPECT_EQ(extGraph::lyrFromHash(key), layer);
        EXPECT_EQ(key >> 32, 123456u);
    }
}

// The walk visits nodes in the order of the chained table they were once
// kept in; the order worked out from insertion indices and hashes alone
// must be the table's own, through its growths, for spread keys, keys
// crowding a few chains and keys of several layers.
TEST(extGraphNames, visitOrderIsTheTablesOwn)
{
    using table = kivHashTable<unsigned long long, uint32_t, kivHasherByBits<unsigned long long>, db_CompareInt64>;
    std::mt19937 rng(11);
    const unsigned first = kivNextHashSize(0), grown = kivNextHashSize(first + 1);
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(grown), std::size_t(grown + 1),
                          std::size_t(5000), std::size_t(70000)})
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<unsigned long long> keys;
            std::set<unsigned long long> seen;
            while (keys.size() < n) {
                const unsigned long long key =
                    kind == 0   ? extGraph::hashFunc(short(rng() % 7), int(rng() % 1000000))
                    : kind == 1 ? extGraph::hashFunc(3, int(keys.size()))
                                : extGraph::hashFunc(short(keys.size() % 5), int(keys.size() / 5 * 17));
                if (seen.insert(key).second)
                    keys.push_back(key);
            }
            table t;
            std::vector<unsigned> hashes;
            for (uint32_t i = 0; i < keys.size(); ++i) {
                t.Insert(keys[i], i);
                hashes.push_back(kivHasherByBits<unsigned long long>()(keys[i]));
            }
            class collector : public table::HashVisitor {
            public:
                bool VisitOneItem(const unsigned long long&, uint32_t& value) override
                {
                    values.push_back(value);
                    return true;
                }
                std::vector<uint32_t> values;
            } visit;
            t.Visit(visit);
            ASSERT_EQ(visit.values.size(), n);
            // Every neighbouring pair of the visit, both ways, and random
            // pairs (mostly in different buckets).
            std::vector<std::size_t> place(n);
            for (std::size_t k = 0; k < n; ++k)
                place[visit.values[k]] = k;
            const extTableOrder order(n);
            int wrong = 0;
            auto check = [&](uint32_t i, uint32_t j) {
                if (i != j && order.before(i, hashes[i], j, hashes[j]) != (place[i] < place[j]))
                    ++wrong;
            };
            for (std::size_t k = 1; k < n; ++k) {
                check(visit.values[k - 1], visit.values[k]);
                check(visit.values[k], visit.values[k - 1]);
            }
            for (std::size_t k = 0; n > 0 && k < 2 * n; ++k)
                check(uint32_t(rng() % n), uint32_t(rng() % n));
            EXPECT_EQ(wrong, 0) << n << " keys, kind " << kind;
        }
}

// Nodes numbered by part (reserved ranges, parts beyond them, a second layer
// object of a reserved number) walk in the order and under the names of
// nodes numbered as met: the same random graph, labels and generated names
// give every part the same net either way.
TEST(extGraphNames, reservedNumberingNamesAlike)
{
    std::mt19937 rng(5);
    const std::vector<nodePair> pairs = randomPairs(rng, 400, 70, 50);
    std::vector<std::string> named(70);
    for (int p : {3, 17, 40, 66})
        named[std::size_t(p)] = p == 40 ? "A" : "n" + std::to_string(900 + p);

    auto walk = [&](bool reserve) {
        // Layer numbers 1, 1, 2, 2: the objects share them in pairs.
        std::vector<std::unique_ptr<geom_EdgeLayer>> layers;
        for (short number : {1, 1, 2, 2})
            layers.push_back(std::make_unique<geom_EdgeLayer>(number, 4096, nullptr));
        for (std::size_t p = 0; p < named.size(); ++p)
            if (!named[p].empty()) {
                auto* net = new geom_Net(int(p));
                net->setName(named[p].c_str());
                layers[0]->addPartToNet(int(p), net);
            }
        const int netId = g_netId;
        g_netId = 1000;
        std::map<std::pair<int, int>, std::string> names;
        {
            extGraph graph(nullptr);
            if (reserve) {
                graph.reserveParts(2, 20); // parts 20 .. 49 beyond
                graph.reserveParts(1, 70);
                graph.reserveParts(1, 5); // the first reservation counts
            }
            for (const nodePair& q : pairs)
                graph.addNodePair(layers[std::size_t(q.a)].get(), q.partA, layers[std::size_t(q.b)].get(), q.partB);
            graph.depth_first_search();
        }
        for (int l = 0; l < 4; ++l)
            for (int p = 0; p < 70; ++p)
                if (geom_Net* net = layers[std::size_t(l)]->netOf(p))
                    names[{l, p}] = net->name ? net->name : "";
        g_netId = netId;
        for (auto& layer : layers)
            layer->nets.clear();
        geom_Net::collect();
        return names;
    };
    const auto asMet = walk(false);
    EXPECT_GT(asMet.size(), 100u);
    EXPECT_EQ(walk(true), asMet);
}

// The walk gives generated numbers in the order its components were first
// met in the node table, whatever order it walks them in: a random graph
// with many components, labels and generated names held before the walk
// (some net objects shared by separate components, so that a rename in one
// reaches the other), unnamed nets, and parts beyond the reserved ranges.
// The digest covers every part's net name and id, each net's parts in
// order and the counter after the walk, as the table-ordered walk left
// them.
TEST(extGraphNames, walkKeepsTheTablesNaming)
{
    std::mt19937 rng(23);
    const std::vector<nodePair> pairs = randomPairs(rng, 3000, 2000, 1500);
    std::vector<std::unique_ptr<geom_EdgeLayer>> layers;
    for (short number : {1, 2, 3, 4})
        layers.push_back(std::make_unique<geom_EdgeLayer>(number, 4096, nullptr));
    std::vector<geom_Net*> held;
    const char* const heldNames[] = {"A", "B", "n905", "n906", "n907", nullptr, nullptr};
    for (const char* name : heldNames) {
        held.push_back(new geom_Net(int(held.size())));
        if (name)
            held.back()->setName(name);
    }
    for (int i = 0; i < 60; ++i) {
        // Drawn one by one: the digest below depends on the order of draws.
        geom_EdgeLayer* layer = layers[rng() % 4].get();
        geom_Net* net = held[rng() % held.size()];
        const int part = int(rng() % 1500);
        layer->addPartToNet(part, net);
    }

    const int netId = g_netId;
    g_netId = 1000;
    {
        extGraph graph(nullptr);
        graph.reserveParts(1, 1800); // parts 1800 .. 1999 beyond
        graph.reserveParts(3, 1500);
        for (const nodePair& q : pairs)
            graph.addNodePair(layers[std::size_t(q.a)].get(), q.partA, layers[std::size_t(q.b)].get(), q.partB);
        graph.depth_first_search();
    }
    // FNV-1a over the walk's results.
    unsigned long long digest = 1469598103934665603ull;
    auto mix = [&](const std::string& text) {
        for (unsigned char c : text + ";")
            digest = (digest ^ c) * 1099511628211ull;
    };
    std::set<geom_Net*> listed;
    for (auto& layer : layers)
        for (int p = 0; p < 2000; ++p)
            if (geom_Net* net = layer->netOf(p)) {
                mix(std::to_string(p) + (net->name ? net->name : "-") + "#" + std::to_string(net->id));
                if (listed.insert(net).second)
                    for (int part : net->parts)
                        mix(std::to_string(part));
            }
    mix(std::to_string(g_netId));
    g_netId = netId;
    for (auto& layer : layers)
        layer->nets.clear();
    geom_Net::collect();
    EXPECT_GT(listed.size(), 300u);
    EXPECT_EQ(digest, 11598457216267373577ull);
}

TEST(connectBudget, environmentTable)
{
    const std::pair<const char*, int> cases[] = {
        {nullptr, 8}, {"", 8}, {"no", 1}, {"NO", 1}, {"No", 1}, {"0", 1}, {"-3", 1},
        {"abc", 8}, {"100", 8}, {"3", 3}, {"1", 1}, {"2x", 2},
    };
    for (auto [value, budget] : cases) {
        budgetScope scope(value, 8);
        EXPECT_EQ(connectThreadBudget(), budget) << (value ? value : "unset");
    }
}

// Random layouts: the nets are Boost.Polygon's components, one name each,
// generated "n<k>" names where no label is, the label where one is; a
// budget of 1 and of 8 name every part alike.
TEST_F(connectTest, componentsMatchBoostPolygon)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        randomLayout layout(seed);
        for (bool labels : {false, true}) {
            std::vector<std::string> byBudget[2];
            for (int run = 0; run < 2; ++run) {
                budgetScope scope(run == 0 ? "1" : "8", 8);
                g_netId = 0;
                byBudget[run] = connectLayout(layout, labels);
            }
            EXPECT_EQ(byBudget[0], byBudget[1]) << "seed " << seed;
            const std::vector<std::string>& names = byBudget[0];
            std::map<std::size_t, std::string> nameOf;
            std::map<std::string, std::size_t> componentOf;
            for (std::size_t i = 0; i < names.size(); ++i) {
                std::size_t c = layout.component[i];
                if (!layout.connected.at(c)) {
                    EXPECT_EQ(names[i], "") << "seed " << seed << " box " << i;
                    continue;
                }
                ASSERT_FALSE(names[i].empty()) << "seed " << seed << " box " << i;
                auto [it, fresh] = nameOf.emplace(c, names[i]);
                EXPECT_EQ(it->second, names[i]) << "seed " << seed << ": one component, two names";
                auto [back, freshName] = componentOf.emplace(names[i], c);
                EXPECT_EQ(back->second, c) << "seed " << seed << ": one name, two components";
            }
            for (auto& [c, name] : nameOf) {
                auto label = layout.labelled.find(c);
                if (labels && label != layout.labelled.end()) {
                    EXPECT_EQ(name, label->second);
                } else {
                    EXPECT_TRUE(extGraph::isDerivedName(name.c_str())) << name;
                }
            }
            EXPECT_TRUE(markersIn(cv).empty());
        }
    }
}

// Two labels reach one component from two sides: the walk reports the
// short once at the part where the second label is met, marks it, and the
// parts visited after it carry that label.
TEST_F(connectTest, labelShortInTheWalk)
{
    short m1 = lib->tech()->createLayer("metal1", "drawing", false);
    short v1 = lib->tech()->createLayer("via1", "drawing", false);
    short m2 = lib->tech()->createLayer("metal2", "drawing", false);
    // metal1 part 0 joins via 0 and via 1 before either has a name; metal2
    // part 0 (VSS) names via 0, metal2 part 1 (VDD) via 1.
    drcEdgeFile* metal1 = netFile({boxPart(0, 0, 100, 10)}, m1);
    drcEdgeFile* via = netFile({boxPart(0, 0, 10, 10), boxPart(90, 0, 100, 10)}, v1);
    drcEdgeFile* metal2 = netFile({boxPart(0, 0, 10, 50, "VSS"), boxPart(90, 0, 100, 50, "VDD")}, m2);
    drcEdgeFile* files[] = {via, metal1, metal2};
    connectLayers group{files, 3};
    geomConnect(&group, 1);

    auto markers = markersIn(cv);
    ASSERT_EQ(markers.size(), 1u);
    auto vias = partNames(via);
    auto metal2Names = partNames(metal2);
    const bool vssFirst = markers[0].why == "Shorted net VDD (to net VSS)";
    const std::string first = vssFirst ? "VSS" : "VDD", second = vssFirst ? "VDD" : "VSS";
    EXPECT_EQ(markers[0].why, "Shorted net " + second + " (to net " + first + ")");
    // The marker lies over the via that met the second label.
    const int shortedVia = vssFirst ? 1 : 0;
    EXPECT_EQ(markers[0].box.x1, shortedVia == 0 ? 0 : 90);
    EXPECT_EQ(vias[shortedVia], second);
    EXPECT_EQ(vias[1 - shortedVia], first);
    EXPECT_EQ(partNames(metal1)[0], first);
    EXPECT_EQ(metal2Names, (std::map<int, std::string>{{0, "VSS"}, {1, "VDD"}}));
    const std::string text = log.all();
    EXPECT_NE(text.find("Short between net " + second + " layer via1 and net " + first + "\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("For geometry at ("), std::string::npos);
    EXPECT_NE(text.find(shortedVia == 0 ? " (0 0) (10 0) (10 10) (0 10) )\n" : " (90 0) (100 0) (100 10) (90 10) )\n"),
              std::string::npos)
        << text;
}

// A labelled conductor touching a cut already named otherwise: two markers
// at build time, one over each part with the names in both orders; the
// walk then meets the two labels once more and reports that short alone.
TEST_F(connectTest, namedPairShortAtBuild)
{
    drcEdgeFile* metal = netFile({boxPart(0, 0, 100, 100, "A")}, 1);
    drcEdgeFile* via = netFile({boxPart(10, 10, 20, 20, "B")}, 2);
    drcEdgeFile* files[] = {via, metal};
    connectLayers group{files, 2};
    geomConnect(&group, 1);
    std::multimap<std::string, cdb::Rect> byReason;
    for (const markerData& m : markersIn(cv))
        byReason.emplace(m.why, m.box);
    ASSERT_EQ(byReason.size(), 3u);
    auto a = byReason.equal_range("Shorted net A (to net B)");
    auto b = byReason.equal_range("Shorted net B (to net A)");
    EXPECT_TRUE(std::any_of(a.first, a.second, [](auto& e) { return e.second == cdb::Rect(0, 0, 100, 100); }));
    EXPECT_TRUE(std::any_of(b.first, b.second, [](auto& e) { return e.second == cdb::Rect(10, 10, 20, 20); }));
    const std::string all = log.all();
    const std::size_t first = all.find("Short between");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(all.find("Short between", first + 1), std::string::npos) << all;
}

// A label and generated names in one component: the whole component takes
// the label, however many parts a generated net holds and however many
// generated nets the walk met before the label.
TEST_F(connectTest, labelWinsOverGeneratedNames)
{
    struct layout {
        const char* what;
        std::vector<namedPart> metal, via;
    };
    const layout cases[] = {
        // Metal parts 1 to 3 carry the stale generated name n7 (a net of
        // three parts); the label X sits on metal part 0.
        {"label before a larger generated net",
         {boxPart(0, 0, 10, 10, "X"), boxPart(20, 0, 30, 10, "n7"), boxPart(40, 0, 50, 10, "n7"),
          boxPart(60, 0, 70, 10, "n7")},
         {boxPart(5, 0, 25, 10), boxPart(25, 0, 45, 10), boxPart(45, 0, 65, 10)}},
        // The label's first part lies in a component of its own, so the walk
        // of the second component starts from n7 or n8 whatever the name
        // table's order, and meets the label after both.
        {"label after two generated nets",
         {boxPart(0, 0, 10, 10, "X"), boxPart(100, 0, 110, 10, "n7"), boxPart(120, 0, 130, 10, "n8"),
          boxPart(140, 0, 150, 10, "X")},
         {boxPart(0, 0, 10, 10), boxPart(105, 0, 125, 10), boxPart(125, 0, 145, 10)}},
    };
    for (const layout& c : cases) {
        drcEdgeFile* metal = netFile(c.metal, 1);
        drcEdgeFile* via = netFile(c.via, 2);
        drcEdgeFile* files[] = {via, metal};
        connectLayers group{files, 2};
        geomConnect(&group, 1);
        for (drcEdgeFile* f : {metal, via})
            for (auto& [part, name] : partNames(f))
                EXPECT_EQ(name, "X") << c.what << ", part " << part;
    }
}

// Groups: an empty cut searches nothing and writes nothing back; a cut
// without conductors is written back; a derived layer gets a number of
// its own that is stored with it.
TEST_F(connectTest, groupsAndWriteBack)
{
    drcEdgeFile* emptyCut = netFile({}, 5);
    drcEdgeFile* lonely = netFile({boxPart(0, 0, 10, 10)}, 6);
    drcEdgeFile* untouched = netFile({boxPart(0, 0, 10, 10)}, 7);
    drcEdgeFile* derivedA = netFile({boxPart(0, 0, 10, 10)}, -1);
    drcEdgeFile* derivedB = netFile({boxPart(5, 5, 20, 20)}, -1);
    const QFileInfo before(QFile::decodeName(untouched->fileName()));
    const QDateTime stamp = before.lastModified();
    drcEdgeFile* g0[] = {emptyCut, untouched};
    drcEdgeFile* g1[] = {lonely};
    drcEdgeFile* g2[] = {derivedB, derivedA};
    connectLayers groups[] = {{g0, 2}, {g1, 1}, {g2, 2}};
    QThread::msleep(20);
    const short counter = geom_EdgeLayer::derivedLayer.value();
    geomConnect(groups, 3);
    EXPECT_EQ(QFileInfo(QFile::decodeName(untouched->fileName())).lastModified(), stamp);
    EXPECT_EQ(partNames(untouched), (std::map<int, std::string>{{0, ""}}));
    EXPECT_EQ(partNames(lonely), (std::map<int, std::string>{{0, ""}}));
    const short a = derivedA->layerNum(), b = derivedB->layerNum();
    EXPECT_NE(a, -1);
    EXPECT_NE(b, -1);
    EXPECT_NE(a, b);
    EXPECT_GT(std::max(a, b), counter);
    EXPECT_EQ(partNames(derivedA), partNames(derivedB));
    EXPECT_EQ(partNames(derivedA).at(0), "n0");
    EXPECT_EQ(g_netId, 1);
}

// The same (cut, conductor) pair in two groups: one task in the pooled
// build, two searches in the serial one, the same nets either way; derived
// layers met twice keep one number each, so their parts are one node each.
TEST_F(connectTest, samePairInTwoGroups)
{
    for (const char* budget : {"1", "4"}) {
        budgetScope scope(budget, 4);
        g_netId = 0;
        log.clear();
        drcEdgeFile* metal = netFile({boxPart(0, 0, 10, 10), boxPart(20, 0, 30, 10)}, -1);
        drcEdgeFile* via = netFile({boxPart(5, 0, 25, 10)}, -1);
        drcEdgeFile* files[] = {via, metal};
        connectLayers groups[] = {{files, 2}, {files, 2}};
        geomConnect(groups, 2);
        EXPECT_EQ(partNames(metal), (std::map<int, std::string>{{0, "n0"}, {1, "n0"}})) << budget;
        EXPECT_EQ(partNames(via), (std::map<int, std::string>{{0, "n0"}})) << budget;
        EXPECT_EQ(g_netId, 1) << budget;
        EXPECT_NE(metal->layerNum(), via->layerNum());
        if (std::string(budget) != "1") {
            EXPECT_NE(log.all().find("Building connectivity graph, 1 tasks\n"), std::string::npos) << log.all();
        }
    }
}

// Refused and failed inputs: nothing is named or written.
TEST_F(connectTest, refusedInputs)
{
    drcEdgeFile* metal = netFile({boxPart(0, 0, 10, 10)}, 1);
    drcEdgeFile* via = netFile({boxPart(0, 0, 10, 10)}, 2);
    drcEdgeFile* bare = new drcEdgeFile(uniqueName(), efPolygons);
    g_edgeFiles.push_back(bare);
    struct refusal {
        std::vector<drcEdgeFile*> files;
        const char* message;
    };
    const refusal cases[] = {
        {{nullptr, metal}, "Invalid drcEdgeFile in geomConnect for via layer!\n"},
        {{bare, metal}, "Invalid via layer in geomConnect!\n"},
        {{via, nullptr}, "Invalid drcEdgeFile in geomConnect for connect layer!\n"},
        {{via, bare}, "Invalid connect layer in geomConnect!\n"},
    };
    for (const char* budget : {"1", "4"}) {
        budgetScope scope(budget, 4);
        for (const refusal& c : cases) {
            log.clear();
            std::vector<drcEdgeFile*> files = c.files;
            connectLayers group{files.data(), int(files.size())};
            geomConnect(&group, 1);
            EXPECT_NE(log.all().find(c.message), std::string::npos) << log.all();
            EXPECT_EQ(log.all().find("Graph search took"), std::string::npos);
            EXPECT_EQ(partNames(via).at(0), "");
        }
        log.clear();
        geomConnect(nullptr, 0);
        EXPECT_NE(log.all().find("No via layer present in geomConnect!\n"), std::string::npos);
    }
    // A spill file that cannot be read ends the call with the Python error;
    // the other layer's file keeps its contents.
    QFile::remove(QFile::decodeName(metal->fileName()));
    drcEdgeFile* files[] = {via, metal};
    connectLayers group{files, 2};
    geomConnect(&group, 1);
    EXPECT_EQ(takePyError(), "Load edgefile failed in geomConnect!");
    EXPECT_FALSE(QFile::exists(QFile::decodeName(metal->fileName())));
    EXPECT_EQ(partNames(via).at(0), "");
}

// What the engine throws in a search is reported on the calling thread,
// also from a pool task, and nothing is named or written.
TEST_F(connectTest, engineFailureIsReported)
{
    const int far = (1 << 30) + 10;
    drcEdgeFile* metal = netFile({boxPart(0, 0, far, 10)}, 1);
    drcEdgeFile* via = netFile({boxPart(0, 0, 10, 10)}, 2);
    drcEdgeFile* files[] = {via, metal};
    connectLayers group{files, 2};
    for (const char* budget : {"1", "4"}) {
        budgetScope scope(budget, 4);
        log.clear();
        geomConnect(&group, 1);
        EXPECT_NE(log.all().find("System exception: "), std::string::npos) << budget << ": " << log.all();
        EXPECT_EQ(log.all().find("Graph search took"), std::string::npos);
        EXPECT_EQ(partNames(via).at(0), "");
    }
}

// The pooled build runs on a pool of its own: the host's global pool keeps
// its size and expiry, and a host task still running there is not waited
// for.
TEST_F(connectTest, pooledBuildLeavesTheGlobalPoolAlone)
{
    QThreadPool* global = QThreadPool::globalInstance();
    const int size = global->maxThreadCount();
    const int expiry = global->expiryTimeout();
    std::atomic<bool> release{false};
    // The pool's hand-over of the task and its report of the task's end to
    // waitForDone, which ThreadSanitizer cannot see, are marked on an address
    // the task reaches without reading what it captured: the frame of
    // `release` is reused once the test returns.
    static char s_handOver;
    KIV_HANDOFF_RELEASE(&s_handOver);
    global->start([&] {
        KIV_HANDOFF_ACQUIRE(&s_handOver);
        while (!release.load())
            QThread::msleep(1);
        KIV_HANDOFF_RELEASE(&s_handOver);
    });
    drcEdgeFile* metal = netFile({boxPart(0, 0, 10, 10)}, 1);
    drcEdgeFile* via = netFile({boxPart(0, 0, 10, 10)}, 2);
    drcEdgeFile* files[] = {via, metal};
    connectLayers group{files, 2};
    {
        budgetScope scope("3", 8);
        geomConnect(&group, 1);
    }
    release = true;
    global->waitForDone();
    KIV_HANDOFF_ACQUIRE(&s_handOver);
    EXPECT_EQ(global->maxThreadCount(), size);
    EXPECT_EQ(global->expiryTimeout(), expiry);
    EXPECT_EQ(partNames(metal).at(0), "n0");
    EXPECT_NE(log.all().find("Connectivity analysis may use 3 threads\n"), std::string::npos);
    EXPECT_NE(log.all().find("Building connectivity graph, 1 tasks\n"), std::string::npos);
}

// The engine's own check threads do not change the result.
TEST_F(connectTest, engineThreadsAgree)
{
    randomLayout layout(11);
    const int before = geom_Boolean::checkThreads();
    std::vector<std::string> names[2];
    for (int run = 0; run < 2; ++run) {
        geom_Boolean::setCheckThreads(run == 0 ? 1 : 8);
        g_netId = 0;
        names[run] = connectLayout(layout, true);
    }
    geom_Boolean::setCheckThreads(before);
    EXPECT_EQ(names[0], names[1]);
}

} // namespace
