// The rule-check engine: geomGetShapes over a three-level design of 1e4 to
// 1e6 flat rectangles on 1, 2, 4 and 8 check threads (the stored layer must
// be the same for every count), split into reading, merging and storing;
// spill-file store and load in MB/s; geomOr and geomAnd of two stored layers
// against the engine alone on the same rectangles already in memory (the
// difference is loading, storing and the session's bookkeeping).
//
// A rule deck (geomGetShapes, geomSpace, geomWidth) on 1e4 to 1e6
// rectangles, flat and in three levels, and on the same rectangles with
// their corners cut at 45 degrees, flat, on 1 and 8 threads, against the same
// deck in klayout's batch mode on the same layout written as OASIS by our
// writer; reading is timed apart from checking on both sides. Marker
// creation for 1e5 violations, geomDensity at steps down to a tenth of its
// window, and the peak memory of a 200-operation deck against one operation
// (results live in spill files). The flat deck's peak memory on both sides,
// each in a process of its own (BM_DeckPeak). A ten-operation deck (And,
// Not, Or, Xor, Size, Space, Width, the space between two layers, enclosure,
// area) on two layers of 45-degree octagons, 1e4 to 1e6 a layer, flat, on 1
// and 8 threads, against klayout flat, with both sides' peak memory.
// A ten-operation deck (checks and derived layers) on the flat rectangles,
// 1, 6 and 8 threads (BM_DeckTen).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench_CellView.h"
#include "bench_CheckMain.h"
#include "bench_Measure.h"
#include "db_Lpp.h"
#include "drcApi.h"
#include "drcCheckReporter.h"
#include "drcTiming.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "geom_PolygonReporter.h"
#include "oaWrite.h"
#include "peer_Run.h"

namespace {

using bench::newCellView;
using bench::spillDir;

// leaf: 100 rectangles; mid: `mids` placements of leaf; top: 100 placements
// of mid, so that the top's placements go to the worker threads.
cdb::cellView* design(int flat)
{
    static std::map<int, cdb::cellView*> cache;
    if (auto it = cache.find(flat); it != cache.end())
        return it->second;
    static cdb::library* lib = [] {
        auto* l = new cdb::library("benchlib");
        l->tech()->createLayer("M1", "drawing", false);
        return l;
    }();
    const short m1 = lib->tech()->getLayerNum("M1", "drawing", false);
    const std::string tag = std::to_string(flat);
    std::mt19937 rng{unsigned(flat)};
    std::uniform_int_distribution<int> pos(0, 2000), size(20, 300);
    cdb::cellView* leaf = newCellView(lib, ("leaf" + tag).c_str());
    for (int i = 0; i < 100; ++i) {
        int x = pos(rng), y = pos(rng);
        leaf->dbCreateRect(cdb::Rect(x, y, x + size(rng), y + size(rng)), m1, false);
    }
    leaf->update(false);
    const int mids = flat / 10000;
    cdb::cellView* mid = newCellView(lib, ("mid" + tag).c_str());
    for (int i = 0; i < mids; ++i)
        mid->dbCreateInst(lib, ("leaf" + tag).c_str(), "layout", cdb::Point((i % 10) * 2500, (i / 10) * 2500),
                          orient_t(i % 8), 1, nullptr);
    mid->update(false);
    cdb::cellView* top = newCellView(lib, ("top" + tag).c_str());
    for (int i = 0; i < 100; ++i)
        top->dbCreateInst(lib, ("mid" + tag).c_str(), "layout", cdb::Point((i % 10) * 26000, (i / 10) * 26000),
                          orient_t(0), 1, nullptr);
    top->update(false);
    return cache[flat] = top;
}

// A fingerprint of a stored layer's rings and part ids.
uint64_t fingerprint(drcEdgeFile* f)
{
    geom_EdgeLayer l(-1, 4096, nullptr);
    f->load(&l, false);
    uint64_t h = 1469598103934665603ull;
    for (unsigned i = 0; i < l.numEdges; ++i)
        h = (h ^ uint64_t(uint32_t(l.x[i]) * 31 + uint32_t(l.y[i]) + uint32_t(l.partition[i]))) * 1099511628211ull;
    return h;
}

void BM_GetShapes(benchmark::State& state)
{
    const int flat = int(state.range(0)), threads = int(state.range(1));
    cdb::cellView* top = design(flat);
    qputenv("TORVO_DRC_TIMING", "1");
    geom_Boolean::setCheckThreads(threads);
    static std::map<int, uint64_t> s_first;
    double read = 0, merge = 0, store = 0;
    for (auto _ : state) {
        geomBegin(top);
        drcEdgeFile* f = geomGetShapes("M1", "drawing", true, false);
        const drcTiming::Stats s = drcTiming::s_stats["geomGetShapes"];
        read += s.total - s.merge - s.store;
        merge += s.merge;
        store += s.store;
        state.PauseTiming();
        uint64_t h = fingerprint(f);
        auto [it, added] = s_first.try_emplace(flat, h);
        if (it->second != h)
            state.SkipWithError("the stored layer differs from the one-thread result");
        drcTiming::s_level = 0; // no table at geomEnd
        geomEnd();
        state.ResumeTiming();
    }
    state.counters["read_s"] = read / double(state.iterations());
    state.counters["merge_s"] = merge / double(state.iterations());
    state.counters["store_s"] = store / double(state.iterations());
    qunsetenv("TORVO_DRC_TIMING");
}

// n rectangles in a square where they overlap now and then.
geom_EdgeLayer* rectangles(std::size_t n, unsigned seed)
{
    auto* l = new geom_EdgeLayer(-1, 4096, nullptr);
    std::mt19937 rng(seed);
    const int side = int(std::sqrt(double(n)) * 1000);
    std::uniform_int_distribution<int> pos(0, side), size(100, 1500);
    for (std::size_t i = 0; i < n; ++i) {
        int x = pos(rng), y = pos(rng);
        l->AddRect(x, y, x + size(rng), y + size(rng), int(i));
    }
    return l;
}

drcEdgeFile* stored(geom_EdgeLayer* l)
{
    drcEdgeFile* f = bench::newSpillFile();
    f->store(l);
    return f;
}

cdb::cellView* emptyView()
{
    static cdb::cellView* cv = [] {
        static cdb::library* lib = new cdb::library("benchempty");
        return newCellView(lib, "empty");
    }();
    return cv;
}

void BM_SpillStore(benchmark::State& state)
{
    geomBegin(emptyView());
    const std::size_t n = std::size_t(state.range(0));
    std::unique_ptr<geom_EdgeLayer> model(rectangles(n, 7));
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* l = new geom_EdgeLayer(-1, 4096, nullptr);
        for (const auto& r : model->rings()) {
            l->StartPoly(r.part);
            for (unsigned i = r.first; i <= r.last; ++i)
                l->AddPoint(model->x[i], model->y[i]);
        }
        drcEdgeFile* f = bench::newSpillFile();
        state.ResumeTiming();
        f->store(l);
        bytes += QFileInfo(QFile::decodeName(f->fileName())).size();
    }
    state.SetBytesProcessed(bytes);
    geomEnd();
}

void BM_SpillLoad(benchmark::State& state)
{
    geomBegin(emptyView());
    drcEdgeFile* f = stored(rectangles(std::size_t(state.range(0)), 7));
    const int64_t size = QFileInfo(QFile::decodeName(f->fileName())).size();
    for (auto _ : state) {
        geom_EdgeLayer l(-1, 4096, nullptr);
        f->load(&l, false);
        benchmark::DoNotOptimize(l.numEdges);
    }
    state.SetBytesProcessed(size * int64_t(state.iterations()));
    geomEnd();
}

// op 0: or, 1: and; side 0: through the session (spill files), 1: engine alone.
void BM_Boolean(benchmark::State& state)
{
    const std::size_t n = std::size_t(state.range(0));
    const bool unite = state.range(1) == 0, engineAlone = state.range(2) == 1;
    geomBegin(emptyView());
    geom_Boolean::setCheckThreads(1);
    std::unique_ptr<geom_EdgeLayer> a(rectangles(n, 1)), b(rectangles(n, 2));
    drcEdgeFile *fa = nullptr, *fb = nullptr;
    if (!engineAlone) {
        fa = stored(a.release());
        fb = stored(b.release());
    }
    for (auto _ : state) {
        if (engineAlone) {
            geom_Boolean engine(nullptr, nullptr);
            geom_PolygonReporter collector(-1, true, 0, false);
            if (unite)
                engine.UnionStrips(a.get(), b.get(), &collector);
            else
                engine.IntersectStrips(a.get(), b.get(), &collector);
            benchmark::DoNotOptimize(collector.numPolygonsCollected());
        } else {
            benchmark::DoNotOptimize(unite ? geomOr(fa, fb) : geomAnd(fa, fb));
        }
    }
    geomEnd();
    geom_Net::collect();
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int flat : {10000, 100000, 1000000})
        for (int threads : {1, 2, 4, 8})
            b->Args({flat, threads});
}

void booleanSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {10000, 100000, 1000000})
        for (int op : {0, 1})
            for (int side : {0, 1})
                b->Args({n, op, side});
}

// The deck's layout: a leaf of 100 rectangles (some narrower or closer than
// the rules), a middle cell of n / 1e4 leaves, a top of 100 middle cells;
// flat, the same rectangles in one cell. Slanted, each rectangle has its
// corners cut at 45 degrees (an octagon).
struct deckDesign {
    cdb::cellView* top = nullptr;
    std::string oasis;
};

const int kDeckSpace = 60, kDeckWidth = 40;

// A leaf rectangle's outline: four corners, or eight with the corners cut.
std::vector<cdb::Point> outline(const cdb::Rect& r, bool slanted)
{
    if (!slanted)
        return {{r.x1, r.y1}, {r.x2, r.y1}, {r.x2, r.y2}, {r.x1, r.y2}};
    const int c = std::min(r.x2 - r.x1, r.y2 - r.y1) / 4;
    return {{r.x1 + c, r.y1}, {r.x2 - c, r.y1}, {r.x2, r.y1 + c}, {r.x2, r.y2 - c},
            {r.x2 - c, r.y2}, {r.x1 + c, r.y2}, {r.x1, r.y2 - c}, {r.x1, r.y1 + c}};
}

deckDesign& deckOf(int n, bool hier, bool slanted = false)
{
    static std::map<std::tuple<int, bool, bool>, deckDesign> cache;
    auto [it, added] = cache.try_emplace({n, hier, slanted});
    if (!added)
        return it->second;
    static cdb::library* lib = [] {
        auto* l = new cdb::library("decklib");
        l->tech()->createLayer("M1", "drawing", false);
        return l;
    }();
    const short m1 = lib->tech()->getLayerNum("M1", "drawing", false);
    std::mt19937 rng(5);
    std::vector<cdb::Rect> leafRects;
    for (int i = 0; i < 100; ++i) {
        const int x = int(rng() % 2000), y = int(rng() % 2000);
        const int w = 30 + int(rng() % 200), h = 30 + int(rng() % 200);
        leafRects.push_back(cdb::Rect(x, y, x + w, y + h));
    }
    const int mids = std::max(1, n / 10000);
    auto midOrigin = [](int i) { return cdb::Point((i % 10) * 2500, (i / 10) * 2500); };
    auto topOrigin = [](int i) { return cdb::Point((i % 10) * 26000, (i / 10) * 26000); };
    const std::string tag = std::to_string(n) + (hier ? "h" : "f") + (slanted ? "s" : "");
    deckDesign& d = it->second;
    d.oasis = (std::filesystem::path(spillDir().path().toStdString()) / ("deck" + tag + ".oas")).string();
    oaWrite w;
    w.oaOpenFile(d.oasis.c_str());
    w.oaWriteHeader();
    w.oaWriteStartRecord(0.001);
    auto rect = [&](const cdb::Rect& r, int dx, int dy) {
        if (!slanted) {
            w.oaWriteRectangleRecord(0x7b, 1, 0, r.x1 + dx, r.y1 + dy, unsigned(r.x2 - r.x1), unsigned(r.y2 - r.y1));
            return;
        }
        std::vector<int> xs, ys;
        for (const cdb::Point& p : outline(r, true))
            xs.push_back(p.x + dx), ys.push_back(p.y + dy);
        w.oaWritePolygonRecord(0x3b, 1, 0, unsigned(xs.size()), xs.data(), ys.data());
    };
    auto shape = [&](cdb::cellView* cv, const cdb::Rect& r, int dx, int dy) {
        if (!slanted) {
            cv->dbCreateRect(cdb::Rect(r.x1 + dx, r.y1 + dy, r.x2 + dx, r.y2 + dy), m1, false);
            return;
        }
        std::vector<cdb::Point> pts = outline(r, true);
        for (cdb::Point& p : pts)
            p = cdb::Point(p.x + dx, p.y + dy);
        cv->dbCreatePolygon(pts.data(), unsigned(pts.size()), m1, false);
    };
    d.top = newCellView(lib, ("decktop" + tag).c_str());
    if (hier) {
        cdb::cellView* leaf = newCellView(lib, ("deckleaf" + tag).c_str());
        for (const cdb::Rect& r : leafRects)
            shape(leaf, r, 0, 0);
        leaf->update(false);
        cdb::cellView* mid = newCellView(lib, ("deckmid" + tag).c_str());
        for (int i = 0; i < mids; ++i)
            mid->dbCreateInst(lib, ("deckleaf" + tag).c_str(), "layout", midOrigin(i), orient_t(0), 1, nullptr);
        mid->update(false);
        for (int i = 0; i < 100; ++i)
            d.top->dbCreateInst(lib, ("deckmid" + tag).c_str(), "layout", topOrigin(i), orient_t(0), 1, nullptr);
        w.oaWriteCellRefRecord("top", 0);
        w.oaWriteCellRefRecord("mid", 1);
        w.oaWriteCellRefRecord("leaf", 2);
        w.oaWriteCellRecord(2);
        w.oaWriteXYMode(false);
        for (const cdb::Rect& r : leafRects)
            rect(r, 0, 0);
        w.oaWriteCellRecord(1);
        w.oaWriteXYMode(false);
        for (int i = 0; i < mids; ++i)
            w.oaWritePlacementRecord(0xf0, 2, midOrigin(i).x, midOrigin(i).y, nullptr);
        w.oaWriteCellRecord(0);
        w.oaWriteXYMode(false);
        for (int i = 0; i < 100; ++i)
            w.oaWritePlacementRecord(0xf0, 1, topOrigin(i).x, topOrigin(i).y, nullptr);
    } else {
        w.oaWriteCellRefRecord("top", 0);
        w.oaWriteCellRecord(0);
        w.oaWriteXYMode(false);
        for (int t = 0; t < 100; ++t)
            for (int i = 0; i < mids; ++i) {
                const int dx = topOrigin(t).x + midOrigin(i).x, dy = topOrigin(t).y + midOrigin(i).y;
                for (const cdb::Rect& r : leafRects) {
                    shape(d.top, r, dx, dy);
                    rect(r, dx, dy);
                }
            }
    }
    d.top->update(false);
    w.oaWriteEndRecord();
    w.oaCloseFile();
    return d;
}

// Ours: the deck's reading (geomGetShapes) and checks (geomSpace,
// geomWidth) timed apart; the iteration time is both.
void BM_Deck(benchmark::State& state)
{
    const int n = int(state.range(0)), threads = int(state.range(2));
    const bool hier = state.range(1) == 1;
    deckDesign& d = deckOf(n, hier, state.range(3) == 1);
    double read = 0, check = 0, pairs = 0, digest = 0;
    for (auto _ : state) {
        geomBegin(d.top);
        geomSetThreads(threads);
        geom_Boolean::setCheckThreads(threads);
        const auto t0 = std::chrono::steady_clock::now();
        drcEdgeFile* m1 = geomGetShapes("M1", "drawing", true, false);
        const auto t1 = std::chrono::steady_clock::now();
        drcEdgeFile* spaces = geomSpace(m1, kDeckSpace / double(g_dbu));
        pairs = g_numshapes;
        drcEdgeFile* widths = geomWidth(m1, kDeckWidth / double(g_dbu));
        pairs += g_numshapes;
        const auto t2 = std::chrono::steady_clock::now();
        read += std::chrono::duration<double>(t1 - t0).count();
        check += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        state.PauseTiming();
        // The layer read and both results, to compare runs and thread
        // counts (48 bits: a counter is a double).
        const uint64_t h = fingerprint(m1) * 3 + fingerprint(spaces) * 5 + fingerprint(widths) * 7;
        digest = double(h & ((uint64_t(1) << 48) - 1));
        geomEnd();
        // The markers stay out of the next round.
        if (cdb::lpp* l = d.top->getLpp(4082))
            l->clear(true);
        state.ResumeTiming();
    }
    state.counters["read_s"] = read / double(state.iterations());
    state.counters["check_s"] = check / double(state.iterations());
    state.counters["pairs"] = pairs;
    state.counters["digest"] = digest;
}

// A ten-operation deck on the flat Manhattan layout: the layer read, four
// checks that make markers (space, width, notch, area) and five derived
// layers (grown, shrunk, the halo grown AND NOT the layer, the layer XOR
// the shrunk layer, the halo OR the shrunk layer). The digest of every
// result must be the same for every thread count.
void BM_DeckTen(benchmark::State& state)
{
    const int n = int(state.range(0)), threads = int(state.range(1));
    deckDesign& d = deckOf(n, false, false);
    static std::map<int, double> s_digest;
    double digest = 0;
    for (auto _ : state) {
        geomBegin(d.top);
        geomSetThreads(threads);
        geom_Boolean::setCheckThreads(threads);
        const double um = 1.0 / double(g_dbu);
        const auto t0 = std::chrono::steady_clock::now();
        drcEdgeFile* m1 = geomGetShapes("M1", "drawing", true, false);
        drcEdgeFile* results[] = {geomSpace(m1, kDeckSpace * um),
                                  geomWidth(m1, kDeckWidth * um),
                                  geomNotch(m1, kDeckSpace * um),
                                  geomArea(m1, 0, 2500 * um * um),
                                  nullptr, nullptr, nullptr, nullptr, nullptr};
        results[4] = geomSize(m1, 20 * um, 0);
        results[5] = geomSize(m1, -10 * um, 0);
        results[6] = geomAndNot(results[4], m1);
        results[7] = geomXor(m1, results[5]);
        results[8] = geomOr(results[6], results[5]);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        state.PauseTiming();
        uint64_t h = fingerprint(m1);
        for (drcEdgeFile* r : results)
            h = h * 1099511628211ull + (r ? fingerprint(r) : 0);
        digest = double(h & ((uint64_t(1) << 48) - 1));
        geomEnd();
        if (cdb::lpp* l = d.top->getLpp(4082))
            l->clear(true);
        state.ResumeTiming();
    }
    auto [it, added] = s_digest.try_emplace(n, digest);
    if (it->second != digest)
        state.SkipWithError("a result differs from the first thread count's");
    state.counters["digest"] = digest;
}

// Deep mode keeps the layout's hierarchy in a shape store whose threads are
// set; flat mode flattens the layer into one region.
const char* kPeerDeck = R"(
import pya, time
t0 = time.time()
ly = pya.Layout()
ly.read(infile)
t1 = time.time()
shapes = ly.top_cell().begin_shapes_rec(ly.layer(1, 0))
if int(deep):
    store = pya.DeepShapeStore()
    store.threads = int(threads)
    m1 = pya.Region(shapes, store)
else:
    m1 = pya.Region(shapes)
    try:
        m1.threads = int(threads)
    except Exception:
        pass
m1.merge()
E = pya.Region.Euclidian
n = m1.isolated_check(int(space), False, E, None, None, None, False).count()
n += m1.width_check(int(width), False, E, None, None, None, False).count()
t2 = time.time()
open(timefile, "w").write("%.6f %.6f %d\n" % (t1 - t0, t2 - t1, n))
)";
// klayout: the same deck on the same layout, flat (deep false) or in deep
// mode; its file reading is timed apart inside its script, the iteration
// time is reading and checks. pairs is the flat count of edge pairs in both
// modes.
void deckPeer(benchmark::State& state, bool deep)
{
    const std::string peer = peerFindOnPath("klayout");
    if (peer.empty()) {
        state.SkipWithError("klayout is not installed");
        return;
    }
    const int n = int(state.range(0));
    const deckDesign& d = deckOf(n, state.range(1) == 1, state.range(3) == 1);
    const std::string dir = spillDir().path().toStdString();
    const std::string script = dir + "/deck.py", timeFile = dir + "/deck_time.txt";
    std::ofstream(script) << kPeerDeck;
    const std::string a1 = "infile=" + d.oasis, a2 = "timefile=" + timeFile,
                      a3 = "space=" + std::to_string(kDeckSpace), a4 = "width=" + std::to_string(kDeckWidth),
                      a5 = "threads=" + std::to_string(state.range(2)), a6 = std::string("deep=") + (deep ? "1" : "0");
    double read = 0, check = 0, pairs = 0;
    for (auto _ : state) {
        if (peerRun({peer, "-b", "-r", script, "-rd", a1, "-rd", a2, "-rd", a3, "-rd", a4, "-rd", a5, "-rd", a6}) !=
            0) {
            state.SkipWithError("klayout failed");
            break;
        }
        double r = 0, c = 0;
        std::ifstream(timeFile) >> r >> c >> pairs;
        read += r;
        check += c;
        state.SetIterationTime(r + c);
    }
    state.counters["read_s"] = read / double(std::max<int64_t>(1, state.iterations()));
    state.counters["check_s"] = check / double(std::max<int64_t>(1, state.iterations()));
    state.counters["pairs"] = pairs;
}

void BM_DeckPeer(benchmark::State& state)
{
    deckPeer(state, false);
}

void BM_DeckPeerDeep(benchmark::State& state)
{
    deckPeer(state, true);
}

// The deck's peak memory, each side in a process of its own: ours builds the
// layout in its database (as klayout reads it into its own) and runs the
// deck once; klayout runs its script on the OASIS file. Arguments: shapes,
// threads, 45-degree corners.
// A child job's run with the application, database and spill folder a deck
// needs.
void inChildSession(const std::function<void()>& run)
{
    static int argc = 1;
    static char name[] = "bench_verity_bench";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    db registry;
    db::setLog(bench::quiet);
    db::setLogNoPrompt(bench::quiet);
    qputenv("TORVO_DRC_WORK_DIR", QFile::encodeName(spillDir().path()));
    run();
}

void deckChild(const std::vector<std::string>& args)
{
    inChildSession([&] {
        const int n = std::stoi(args.at(0)), threads = std::stoi(args.at(1));
        deckDesign& d = deckOf(n, false, args.at(2) == "1");
        geomBegin(d.top);
        geomSetThreads(threads);
        geom_Boolean::setCheckThreads(threads);
        drcEdgeFile* m1 = geomGetShapes("M1", "drawing", true, false);
        geomSpace(m1, kDeckSpace / double(g_dbu));
        geomWidth(m1, kDeckWidth / double(g_dbu));
        geomEnd();
    });
}

void BM_DeckPeak(benchmark::State& state)
{
    const std::string peer = peerFindOnPath("klayout");
    const int n = int(state.range(0));
    const std::string threads = std::to_string(state.range(1)), slanted = std::to_string(state.range(2));
    const deckDesign& d = deckOf(n, false, state.range(2) == 1);
    const std::string dir = spillDir().path().toStdString();
    const std::string script = dir + "/deck_peak.py", timeFile = dir + "/deck_peak_time.txt";
    std::ofstream(script) << kPeerDeck;
    for (auto _ : state) {
        const benchMeasure::childReport ours = benchMeasure::runChildJob("deck", {std::to_string(n), threads, slanted});
        benchMeasure::reportCounters(state, "ours_", ours);
        if (peer.empty()) {
            state.SkipWithError("klayout is not installed");
            break;
        }
        const benchMeasure::childReport theirs = benchMeasure::runProgram(
            {peer, "-b", "-r", script, "-rd", "infile=" + d.oasis, "-rd", "timefile=" + timeFile, "-rd",
             "space=" + std::to_string(kDeckSpace), "-rd", "width=" + std::to_string(kDeckWidth), "-rd",
             "threads=" + threads, "-rd", "deep=0"});
        benchMeasure::reportCounters(state, "klayout_", theirs);
        if (ours.ok && theirs.ok)
            state.counters["peak_ratio"] = double(ours.peakKb) / double(theirs.peakKb);
    }
}

// The ten-operation deck on two flat layers of 45-degree octagons: M1 as the
// slanted deck above, M2 a second leaf of its own at the same placements.
// The layers read (geomGetShapes), then And, Not, Or, Xor, Size, Space,
// Width, the space between the layers, enclosure and area.
const int kDeckGrow = 10, kDeckEnclose = 20;
const double kDeckArea = 0.02; // square user units

deckDesign& deck45Of(int n)
{
    static std::map<int, deckDesign> cache;
    auto [it, added] = cache.try_emplace(n);
    if (!added)
        return it->second;
    static cdb::library* lib = [] {
        auto* l = new cdb::library("deck45lib");
        l->tech()->createLayer("M1", "drawing", false);
        l->tech()->createLayer("M2", "drawing", false);
        return l;
    }();
    const short layers[] = {lib->tech()->getLayerNum("M1", "drawing", false),
                            lib->tech()->getLayerNum("M2", "drawing", false)};
    std::vector<cdb::Rect> leafRects[2];
    for (int l = 0; l < 2; ++l) {
        std::mt19937 rng(l == 0 ? 5 : 17);
        for (int i = 0; i < 100; ++i) {
            const int x = int(rng() % 2000), y = int(rng() % 2000);
            const int w = 30 + int(rng() % 200), h = 30 + int(rng() % 200);
            leafRects[l].push_back(cdb::Rect(x, y, x + w, y + h));
        }
    }
    const int mids = std::max(1, n / 10000);
    deckDesign& d = it->second;
    const std::string tag = std::to_string(n);
    d.oasis = (std::filesystem::path(spillDir().path().toStdString()) / ("deck45_" + tag + ".oas")).string();
    d.top = newCellView(lib, ("deck45top" + tag).c_str());
    oaWrite w;
    w.oaOpenFile(d.oasis.c_str());
    w.oaWriteHeader();
    w.oaWriteStartRecord(0.001);
    w.oaWriteCellRefRecord("top", 0);
    w.oaWriteCellRecord(0);
    w.oaWriteXYMode(false);
    for (int t = 0; t < 100; ++t)
        for (int i = 0; i < mids; ++i) {
            const int dx = (t % 10) * 26000 + (i % 10) * 2500, dy = (t / 10) * 26000 + (i / 10) * 2500;
            for (int l = 0; l < 2; ++l)
                for (const cdb::Rect& r : leafRects[l]) {
                    std::vector<cdb::Point> pts = outline(r, true);
                    std::vector<int> xs, ys;
                    for (cdb::Point& p : pts) {
                        p = cdb::Point(p.x + dx, p.y + dy);
                        xs.push_back(p.x), ys.push_back(p.y);
                    }
                    d.top->dbCreatePolygon(pts.data(), unsigned(pts.size()), layers[l], false);
                    w.oaWritePolygonRecord(0x3b, unsigned(l + 1), 0, unsigned(xs.size()), xs.data(), ys.data());
                }
        }
    d.top->update(false);
    w.oaWriteEndRecord();
    w.oaCloseFile();
    return d;
}

// Ours: the deck once, reading and operations timed apart, and each
// operation on its own into `each` when given; a digest of every result to
// compare thread counts.
constexpr int kDeck45Operations = 10;
const char* const kDeck45Names[kDeck45Operations] = {"and", "not", "or", "xor", "size",
                                                     "space", "width", "sep", "enc", "area"};

void runDeck45(deckDesign& d, int threads, double& read, double& ops, uint64_t* digest, double* each = nullptr)
{
    geomBegin(d.top);
    geomSetThreads(threads);
    geom_Boolean::setCheckThreads(threads);
    const auto t0 = std::chrono::steady_clock::now();
    drcEdgeFile* m1 = geomGetShapes("M1", "drawing", true, false);
    drcEdgeFile* m2 = geomGetShapes("M2", "drawing", true, false);
    const auto t1 = std::chrono::steady_clock::now();
    const double dbu = double(g_dbu);
    const std::function<drcEdgeFile*()> operations[kDeck45Operations] = {
        [&] { return geomAnd(m1, m2); },
        [&] { return geomAndNot(m1, m2); },
        [&] { return geomOr(m1, m2); },
        [&] { return geomXor(m1, m2); },
        [&] { return geomSize(m1, kDeckGrow / dbu, 0); },
        [&] { return geomSpace(m1, kDeckSpace / dbu); },
        [&] { return geomWidth(m1, kDeckWidth / dbu); },
        [&] { return geomSpace(m1, m2, kDeckSpace / dbu); },
        [&] { return geomEnclose(m1, m2, kDeckEnclose / dbu); },
        [&] { return geomArea(m1, 0.0, kDeckArea); },
    };
    drcEdgeFile* results[kDeck45Operations];
    for (int i = 0; i < kDeck45Operations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        results[i] = operations[i]();
        if (each)
            each[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const auto t2 = std::chrono::steady_clock::now();
    read = std::chrono::duration<double>(t1 - t0).count();
    ops = std::chrono::duration<double>(t2 - t1).count();
    if (digest) {
        uint64_t h = fingerprint(m1) * 3 + fingerprint(m2);
        for (drcEdgeFile* r : results)
            h = h * 31 + fingerprint(r);
        *digest = h & ((uint64_t(1) << 48) - 1); // a counter is a double
    }
    geomEnd();
    if (cdb::lpp* l = d.top->getLpp(4082))
        l->clear(true);
}

void BM_Deck45(benchmark::State& state)
{
    deckDesign& d = deck45Of(int(state.range(0)));
    double read = 0, ops = 0, each[kDeck45Operations] = {};
    uint64_t digest = 0;
    for (auto _ : state) {
        double r = 0, o = 0, e[kDeck45Operations];
        runDeck45(d, int(state.range(1)), r, o, &digest, e);
        read += r;
        ops += o;
        for (int i = 0; i < kDeck45Operations; ++i)
            each[i] += e[i];
        state.SetIterationTime(r + o);
    }
    state.counters["read_s"] = read / double(state.iterations());
    state.counters["ops_s"] = ops / double(state.iterations());
    for (int i = 0; i < kDeck45Operations; ++i)
        state.counters[std::string(kDeck45Names[i]) + "_s"] = each[i] / double(state.iterations());
    state.counters["digest"] = double(digest);
}

const char* kPeerDeck45 = R"(
import pya, time
t0 = time.time()
ly = pya.Layout()
ly.read(infile)
t1 = time.time()
top = ly.top_cell()
a = pya.Region(top.begin_shapes_rec(ly.layer(1, 0)))
b = pya.Region(top.begin_shapes_rec(ly.layer(2, 0)))
for r in (a, b):
    try:
        r.threads = int(threads)
    except Exception:
        pass
a.merge()
b.merge()
E = pya.Region.Euclidian
n = (a & b).count()
n += (a - b).count()
n += (a | b).count()
n += (a ^ b).count()
n += a.sized(int(grow)).count()
n += a.isolated_check(int(space), False, E, None, None, None, False).count()
n += a.width_check(int(width), False, E, None, None, None, False).count()
n += a.separation_check(b, int(space), False, E, None, None, None, False).count()
n += a.enclosing_check(b, int(enclose), False, E, None, None, None, False).count()
n += a.with_area(0, int(area), False).count()
t2 = time.time()
open(timefile, "w").write("%.6f %.6f %d\n" % (t1 - t0, t2 - t1, n))
)";

std::vector<std::string> peerDeck45Args(const std::string& peer, const deckDesign& d, const std::string& timeFile,
                                        const std::string& script, int threads)
{
    return {peer, "-b", "-r", script, "-rd", "infile=" + d.oasis, "-rd", "timefile=" + timeFile,
            "-rd", "threads=" + std::to_string(threads), "-rd", "grow=" + std::to_string(kDeckGrow),
            "-rd", "space=" + std::to_string(kDeckSpace), "-rd", "width=" + std::to_string(kDeckWidth),
            "-rd", "enclose=" + std::to_string(kDeckEnclose),
            "-rd", "area=" + std::to_string(int(kDeckArea * 1e6))};
}

// klayout: the same deck, flat, on the same layout.
void BM_Deck45Peer(benchmark::State& state)
{
    const std::string peer = peerFindOnPath("klayout");
    if (peer.empty()) {
        state.SkipWithError("klayout is not installed");
        return;
    }
    const deckDesign& d = deck45Of(int(state.range(0)));
    const std::string dir = spillDir().path().toStdString();
    const std::string script = dir + "/deck45.py", timeFile = dir + "/deck45_time.txt";
    std::ofstream(script) << kPeerDeck45;
    double read = 0, ops = 0;
    for (auto _ : state) {
        if (peerRun(peerDeck45Args(peer, d, timeFile, script, int(state.range(1)))) != 0) {
            state.SkipWithError("klayout failed");
            break;
        }
        double r = 0, o = 0;
        std::ifstream(timeFile) >> r >> o;
        read += r;
        ops += o;
        state.SetIterationTime(r + o);
    }
    state.counters["read_s"] = read / double(std::max<int64_t>(1, state.iterations()));
    state.counters["ops_s"] = ops / double(std::max<int64_t>(1, state.iterations()));
}

// The deck's peak memory, each side in a process of its own: ours builds the
// layout in its database (as klayout reads it into its own) and runs the
// deck once. Arguments: shapes, threads.
void deck45Child(const std::vector<std::string>& args)
{
    inChildSession([&] {
        double read = 0, ops = 0;
        runDeck45(deck45Of(std::stoi(args.at(0))), std::stoi(args.at(1)), read, ops, nullptr);
    });
}

void BM_Deck45Peak(benchmark::State& state)
{
    const std::string peer = peerFindOnPath("klayout");
    const int n = int(state.range(0)), threads = int(state.range(1));
    const deckDesign& d = deck45Of(n);
    const std::string dir = spillDir().path().toStdString();
    const std::string script = dir + "/deck45_peak.py", timeFile = dir + "/deck45_peak_time.txt";
    std::ofstream(script) << kPeerDeck45;
    for (auto _ : state) {
        const benchMeasure::childReport ours =
            benchMeasure::runChildJob("deck45", {std::to_string(n), std::to_string(threads)});
        benchMeasure::reportCounters(state, "ours_", ours);
        if (peer.empty()) {
            state.SkipWithError("klayout is not installed");
            break;
        }
        const benchMeasure::childReport theirs =
            benchMeasure::runProgram(peerDeck45Args(peer, d, timeFile, script, threads));
        benchMeasure::reportCounters(state, "klayout_", theirs);
        if (ours.ok && theirs.ok)
            state.counters["peak_ratio"] = double(ours.peakKb) / double(theirs.peakKb);
    }
}

// Marker creation: 1e5 violating pairs handed to a check reporter, each a
// facing pair that becomes a rectangle marker and a result polygon.
void BM_Markers(benchmark::State& state)
{
    const int n = int(state.range(0));
    geomBegin(emptyView());
    for (auto _ : state) {
        geom_EdgeLayer result(-1, 4096, nullptr);
        {
            drcCheckReporter reporter(g_cv, &result, -1, -1, "space < 0.100", 0);
            for (int i = 0; i < n; ++i) {
                const int x = (i % 1000) * 100, y = (i / 1000) * 100;
                reporter(0, x + 50, y, x, y, x, y + 30, x + 50, y + 30);
            }
        }
        state.PauseTiming();
        if (cdb::lpp* l = g_cv->getLpp(4082))
            l->clear(true);
        state.ResumeTiming();
    }
    geomEnd();
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// geomDensity over 1e5 rectangles (the area table summed on threads) with
// windows of 10 x 10 user units at steps of 10 (one pass), 5, 2 and 1 user
// units (100 passes); the markers are cleared between repetitions.
void BM_Density(benchmark::State& state)
{
    deckDesign& d = deckOf(100000, false);
    const double step = double(state.range(0)) / 10.0;
    geomBegin(d.top);
    drcEdgeFile* m1 = geomGetShapes("M1", "drawing", true, false);
    int marked = 0;
    for (auto _ : state) {
        geomDensity(m1, 10, 10, step, step, 20, 0, nullptr);
        marked = geomGetCount();
        state.PauseTiming();
        if (cdb::lpp* l = d.top->getLpp(4082))
            l->clear(true);
        state.ResumeTiming();
    }
    geomEnd();
    state.counters["passes"] = std::ceil(10.0 / step) * std::ceil(10.0 / step);
    state.counters["markers"] = marked;
}

long long statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(field));
    return 0;
}

// The memory a deck adds at its peak: the high-water mark is reset, the
// deck runs, and the growth over the resident size before it is read.
double deckPeakMb(drcEdgeFile* layer, int operations)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = statusKb("VmRSS:");
    for (int i = 0; i < operations; ++i)
        benchmark::DoNotOptimize(i % 2 ? geomWidth(layer, kDeckWidth / double(g_dbu))
                                       : geomSpace(layer, kDeckSpace / double(g_dbu)));
    return double(statusKb("VmHWM:") - before) / 1024.0;
}

// Peak memory of a 200-operation deck against one operation on 1e5
// rectangles: each result goes to its spill file, so the peak should stay
// near that of a single operation.
void BM_DeckMemory(benchmark::State& state)
{
    deckDesign& d = deckOf(100000, false);
    double one = 0, many = 0;
    for (auto _ : state) {
        geomBegin(d.top);
        drcEdgeFile* m1 = geomGetShapes("M1", "drawing", true, false);
        one = deckPeakMb(m1, 1);
        many = deckPeakMb(m1, 200);
        geomEnd();
        if (cdb::lpp* l = d.top->getLpp(4082))
            l->clear(true);
    }
    state.counters["one_op_MB"] = one;
    state.counters["deck_200_MB"] = many;
    state.counters["ratio"] = one > 0 ? many / one : 0;
}

// The deck on the flat and the three-level layout, 1 and 8 threads,
// without 45-degree corners: deep mode against flat mode and ours.
void deepDeckSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {10000, 100000, 1000000})
        for (int hier : {0, 1})
            for (int threads : {1, 8})
                b->Args({n, hier, threads, 0});
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
}

void deckSizes(benchmark::internal::Benchmark* b)
{
    // n, hierarchy, threads, 45-degree corners (flat only).
    for (int n : {10000, 100000, 1000000})
        for (int hier : {0, 1})
            for (int threads : {1, 8})
                for (int slanted : {0, 1})
                    if (!(hier && slanted))
                        b->Args({n, hier, threads, slanted});
    // Five repetitions: one-thread runs of a second swing by a fifth on a
    // shared machine, and the growth per tenfold is a ratio of two medians.
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_GetShapes)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_SpillStore)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpillLoad)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Boolean)->Apply(booleanSizes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->UseRealTime();

BENCHMARK(BM_Deck)->Apply(deckSizes);
// One run a case: the one-thread figure is the median of runs pinned to each
// processor in turn (--benchmark_repetitions asks for more on one);
// bench/pinned_ratio.sh makes those runs. Six threads serve a machine whose
// last two processors are taken.
BENCHMARK(BM_DeckTen)->ArgsProduct({{10000, 100000, 1000000}, {1, 6, 8}})->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(1);
BENCHMARK(BM_DeckPeer)->Apply(deckSizes);
BENCHMARK(BM_DeckPeerDeep)->Apply(deepDeckSizes);
BENCHMARK(BM_Markers)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Density)->Arg(100)->Arg(50)->Arg(20)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_DeckMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
// shapes, threads, 45-degree corners
BENCHMARK(BM_DeckPeak)->ArgsProduct({{10000, 100000, 1000000}, {1, 8}, {0, 1}})->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The ten-operation deck on 45-degree layers: shapes, threads.
BENCHMARK(BM_Deck45)->ArgsProduct({{10000, 100000, 1000000}, {1, 8}})->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Deck45Peer)->ArgsProduct({{10000, 100000, 1000000}, {1, 8}})->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Deck45Peak)->ArgsProduct({{10000, 100000, 1000000}, {1, 8}})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchMeasure::addChildJob("deck", deckChild);
    benchMeasure::addChildJob("deck45", deck45Child);
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    return bench::runCheckBenchmarks(argc, argv);
}
