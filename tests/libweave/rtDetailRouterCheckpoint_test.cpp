// The checkpoint file: a routed router's state written and read back into
// it, the empty router's file, and refused files (another design or version,
// cut or garbled anywhere, bad indexes, pipes, directories), each of which
// must leave the router and the design as they were. Writing replaces the
// file only when whole.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rt_child.h"
#include "rt_routedrig.h"
#include "../libvault/db_testlog.h"

namespace {

using Router = rtDetailRouter;

std::string ckptTempDir()
{
    char dir[] = "/tmp/rtCheckpointXXXXXX";
    return mkdtemp(dir) ? std::string(dir) : std::string("/tmp");
}

std::string ckptSlurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ckptSpill(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A message as one line: the router's messages wrap long lines, going on
// after a newline and four spaces.
std::string ckptUnwrapped(std::string text)
{
    for (size_t at; (at = text.find("\n    ")) != std::string::npos;)
        text.replace(at, 5, " ");
    return text;
}

void ckptPutU32(std::string& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char((v >> (8 * i)) & 0xff);
}

void ckptPutU64(std::string& bytes, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + size_t(i)] = char((v >> (8 * i)) & 0xff);
}

// Gives every saved field of the router a value of its own: counters, boxes
// stored corner-swapped-free, a failed terminal with access points, piece
// links, flags and counters, a via choice out of range (the cut's chosen
// via), and two markers, one naming no net.
void ckptDecorate(Router& r)
{
    int k = 1;
    for (Router::NetState& ns : r.m_nets) {
        ns.failedPins = std::min(k, int(ns.terminals.size()));
        ns.ripUps = k + 1;
        ns.failedRuns = k + 2;
        ns.repairTries = k + 3;
        ns.viaCount = k + 4;
        ns.wireLength = int64_t(k) << 33;
        ns.taPieceCount = k + 5;
        ns.taFinished = k % 2 == 0;
        ns.failBoxes = {cdb::Rect(k, -k, 10 * k, 3 * k)};
        Router::Terminal t;
        t.point = cdb::Point(7 * k, -5 * k);
        t.layer = k % 2;
        t.index = k;
        t.piece = -1;
        t.access = {rtPoint3{k, k + 1, 1}, rtPoint3{-k, 3, 0}};
        ns.failedTerminals = {t};
        for (Router::Piece& p : ns.pieces) {
            p.path.patched = k;
            p.path.unpatched = k + 1;
            p.path.fillCount = k + 2;
            p.links = rtPieceLink{k, k + 1, k + 2, k + 3};
            p.taStub = k % 3 == 0;
            p.taPendingNet = k % 5 == 0;
            p.commitPending = k % 7 == 0;
            if (!p.path.vias.empty())
                p.path.vias[0].variant = 99;
            ++k;
        }
        ++k;
    }
    rtMarker a;
    a.type = 3;
    a.layer = 1;
    a.box = cdb::Rect(10, 20, 30, 40);
    a.end = cdb::Rect(1, 2, 3, 4);
    a.sameNet = true;
    a.nets = {r.m_nets[0].net, r.m_nets[1].net};
    rtMarker b;
    b.type = 0;
    b.layer = 0;
    b.box = cdb::Rect(-5, -6, 7, 8);
    b.nets = {nullptr};
    r.m_markers = {a, b};
    r.m_passState.storeCurrent = true;
    r.m_passState.markersFromClips = true;
}

size_t ckptObjectsOnNet(const cdb::net* n)
{
    return n && n->shapes() ? size_t(n->shapes()->count()) : 0;
}

// What a refused file must not change: every saved field (as the file
// writes them), the design objects the pieces list, the placeholder set and
// every net's figure count.
struct CkptSnapshot {
    std::string state;
    std::vector<const cdb::dbObj*> objects;
    std::set<const cdb::dbObj*> placeholders;
    std::vector<size_t> netObjects;

    CkptSnapshot(Router& r, const std::string& path)
    {
        EXPECT_TRUE(r.saveCheckpoint(path));
        state = ckptSlurp(path);
        for (const Router::NetState& ns : r.m_nets) {
            for (const Router::Piece& p : ns.pieces)
                objects.insert(objects.end(), p.objects.begin(), p.objects.end());
            netObjects.push_back(ckptObjectsOnNet(ns.net));
        }
        placeholders.insert(r.m_placeholders.begin(), r.m_placeholders.end());
    }
    bool operator==(const CkptSnapshot& o) const
    {
        return state == o.state && objects == o.objects && placeholders == o.placeholders &&
               netObjects == o.netObjects;
    }
};

class CheckpointTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        messageLog log;
        s_rig = new rtRoutedRig(24, 11, "rtCheckpoint", 2);
    }
    static void TearDownTestSuite()
    {
        delete s_rig;
        s_rig = nullptr;
    }
    void SetUp() override { dir = ckptTempDir(); }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    static rtRoutedRig* s_rig;
    std::string dir;
};
rtRoutedRig* CheckpointTest::s_rig = nullptr;

// Save, read back into the same router: every counter, box, failed terminal,
// piece (paths, links, flags, lattice points), marker and the two store
// flags come back; the pieces are made again in the design (the old objects
// deleted, placeholders as net-less objects in the placeholder set) and the
// object counts agree, so no difference is reported.
TEST_F(CheckpointTest, roundTripRestoresEveryField)
{
    Router& r = *s_rig->r;
    ckptDecorate(r);
    std::vector<std::vector<bool>> placeholder;
    size_t placeholders = 0;
    for (const Router::NetState& ns : r.m_nets) {
        placeholder.emplace_back();
        for (const Router::Piece& p : ns.pieces) {
            placeholder.back().push_back(!p.objects.empty() && r.m_placeholders.count(p.objects[0]) > 0);
            placeholders += placeholder.back().back() ? 1 : 0;
        }
    }
    ASSERT_GT(placeholders, 0u);
    const std::vector<Router::NetState> before = r.m_nets;
    const std::vector<rtMarker> markers = r.m_markers;
    std::vector<size_t> netObjects;
    for (const Router::NetState& ns : before)
        netObjects.push_back(ckptObjectsOnNet(ns.net));
    const size_t placeholderObjects = r.m_placeholders.size();

    const std::string file = dir + "/run.ckpt";
    ASSERT_TRUE(r.saveCheckpoint(file));
    const std::string written = ckptSlurp(file);
    // Disturb what the file holds, so that only a full restore passes.
    for (Router::NetState& ns : r.m_nets) {
        ns.failedPins = ns.ripUps = ns.failedRuns = ns.repairTries = ns.viaCount = ns.taPieceCount = -7;
        ns.wireLength = -7;
        ns.taFinished = !ns.taFinished;
        ns.failBoxes.clear();
        ns.failedTerminals.clear();
    }
    r.m_markers.clear();
    r.m_passState.storeCurrent = r.m_passState.markersFromClips = false;

    messageLog log;
    std::vector<unsigned char> loaded(r.m_nets.size(), 0);
    ASSERT_TRUE(r.loadCheckpoint(file, loaded)) << log.all();
    EXPECT_EQ(log.all(), "");
    EXPECT_EQ(loaded, std::vector<unsigned char>(r.m_nets.size(), 1));

    size_t remadePlaceholders = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const Router::NetState& was = before[i];
        const Router::NetState& now = r.m_nets[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(now.failedPins, was.failedPins);
        EXPECT_EQ(now.ripUps, was.ripUps);
        EXPECT_EQ(now.failedRuns, was.failedRuns);
        EXPECT_EQ(now.repairTries, was.repairTries);
        EXPECT_EQ(now.viaCount, was.viaCount);
        EXPECT_EQ(now.wireLength, was.wireLength);
        EXPECT_EQ(now.taPieceCount, was.taPieceCount);
        EXPECT_EQ(now.taFinished, was.taFinished);
        EXPECT_EQ(now.failBoxes, was.failBoxes);
        ASSERT_EQ(now.failedTerminals.size(), was.failedTerminals.size());
        for (size_t t = 0; t < was.failedTerminals.size(); ++t) {
            EXPECT_EQ(now.failedTerminals[t].point, was.failedTerminals[t].point);
            EXPECT_EQ(now.failedTerminals[t].layer, was.failedTerminals[t].layer);
            EXPECT_EQ(now.failedTerminals[t].index, was.failedTerminals[t].index);
            EXPECT_EQ(now.failedTerminals[t].piece, was.failedTerminals[t].piece);
            EXPECT_EQ(now.failedTerminals[t].access, was.failedTerminals[t].access);
        }
        ASSERT_EQ(now.pieces.size(), was.pieces.size());
        for (size_t k = 0; k < was.pieces.size(); ++k) {
            const Router::Piece& a = was.pieces[k];
            const Router::Piece& b = now.pieces[k];
            ASSERT_EQ(b.path.wires.size(), a.path.wires.size());
            for (size_t w = 0; w < a.path.wires.size(); ++w) {
                EXPECT_EQ(b.path.wires[w].layer, a.path.wires[w].layer);
                EXPECT_EQ(b.path.wires[w].points, a.path.wires[w].points);
                EXPECT_EQ(b.path.wires[w].flushFirst, a.path.wires[w].flushFirst);
                EXPECT_EQ(b.path.wires[w].flushLast, a.path.wires[w].flushLast);
            }
            ASSERT_EQ(b.path.vias.size(), a.path.vias.size());
            for (size_t v = 0; v < a.path.vias.size(); ++v) {
                EXPECT_EQ(b.path.vias[v].layer, a.path.vias[v].layer);
                EXPECT_EQ(b.path.vias[v].at, a.path.vias[v].at);
                EXPECT_EQ(b.path.vias[v].variant, a.path.vias[v].variant);
            }
            EXPECT_EQ(b.path.wireLength, a.path.wireLength);
            EXPECT_EQ(b.path.patched, a.path.patched);
            EXPECT_EQ(b.path.unpatched, a.path.unpatched);
            EXPECT_EQ(b.path.fillCount, a.path.fillCount);
            EXPECT_EQ(b.path.points3, a.path.points3);
            EXPECT_EQ(b.links.fromPin, a.links.fromPin);
            EXPECT_EQ(b.links.toPin, a.links.toPin);
            EXPECT_EQ(b.links.toPiece, a.links.toPiece);
            EXPECT_EQ(b.links.fromPiece, a.links.fromPiece);
            EXPECT_EQ(b.trackAssigned, a.trackAssigned);
            EXPECT_EQ(b.taStub, a.taStub);
            EXPECT_EQ(b.taPendingNet, a.taPendingNet);
            EXPECT_EQ(b.commitPending, a.commitPending);
            // The via of choice 99 is the cut's chosen via: nothing is lost.
            EXPECT_EQ(b.objects.size(), a.objects.size());
            const bool isPlaceholder = !b.objects.empty() && r.m_placeholders.count(b.objects[0]) > 0;
            EXPECT_EQ(isPlaceholder, bool(placeholder[i][k]));
            if (isPlaceholder) {
                ++remadePlaceholders;
                for (const cdb::dbObj* o : b.objects)
                    EXPECT_EQ(o->getNet(), nullptr);
            }
        }
        EXPECT_EQ(ckptObjectsOnNet(now.net), netObjects[i]);
    }
    EXPECT_EQ(remadePlaceholders, placeholders);
    EXPECT_EQ(r.m_placeholders.size(), placeholderObjects);

    ASSERT_EQ(r.m_markers.size(), markers.size());
    for (size_t m = 0; m < markers.size(); ++m) {
        EXPECT_EQ(r.m_markers[m].type, markers[m].type);
        EXPECT_EQ(r.m_markers[m].layer, markers[m].layer);
        EXPECT_EQ(r.m_markers[m].box, markers[m].box);
        EXPECT_EQ(r.m_markers[m].end, markers[m].end);
        EXPECT_EQ(r.m_markers[m].sameNet, markers[m].sameNet);
        EXPECT_EQ(r.m_markers[m].nets, markers[m].nets);
    }
    EXPECT_EQ(r.m_nets[0].markerIds, std::vector<size_t>{0});
    EXPECT_TRUE(r.m_passState.storeCurrent);
    EXPECT_TRUE(r.m_passState.markersFromClips);

    // Written again, the file is the same byte for byte.
    ASSERT_TRUE(r.saveCheckpoint(file));
    EXPECT_EQ(ckptSlurp(file), written);
}

// A router without nets or markers writes magic, version, net count 0,
// marker count 0, the two flags and the trailer, low byte first: 30 bytes.
TEST(rtCheckpointEmpty, emptyRouterWritesThirtyBytes)
{
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.nets = 2;
    spec.route = false;
    rtMakeDetailDesign(d, testName("rtCheckpointEmpty", 0).c_str(), spec);
    Router r(d.top, d.tech, nullptr);
    const std::string dir = ckptTempDir();
    const std::string file = dir + "/empty.ckpt";
    ASSERT_TRUE(r.saveCheckpoint(file));
    const std::string expected("PCTR\x01\0\0\0" "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\0\0" "PCTR", 30);
    EXPECT_EQ(ckptSlurp(file), expected);
    std::vector<unsigned char> loaded;
    messageLog log;
    EXPECT_TRUE(r.loadCheckpoint(file, loaded)) << log.all();
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Every refused file names the path and its fault, and leaves the router,
// its design objects and the loaded flags untouched: wrong magic or version,
// another net count, another name or pin count at net 2 (the nets before it
// are not restored), limits broken, a bad layer, cut or marker, a trailer
// that differs, the file cut short anywhere, and what is no regular file.
TEST_F(CheckpointTest, refusedFilesChangeNothing)
{
    Router& r = *s_rig->r;
    ckptDecorate(r);
    ASSERT_GE(r.m_nets.size(), 3u);
    const std::string good = dir + "/good.ckpt";
    ASSERT_TRUE(r.saveCheckpoint(good));
    const std::string bytes = ckptSlurp(good);
    const int layers = int(r.m_tech->m_layers.size());
    const int cuts = int(r.m_tech->m_cuts.size());

    // Files written from a changed router, which is then put back.
    auto changed = [&](const std::function<void(Router&)>& change) {
        const std::vector<Router::NetState> nets = r.m_nets;
        const std::vector<rtMarker> markers = r.m_markers;
        change(r);
        const std::string path = dir + "/changed.ckpt";
        EXPECT_TRUE(r.saveCheckpoint(path));
        r.m_nets = nets;
        r.m_markers = markers;
        return ckptSlurp(path);
    };
    auto firstPiece = [](Router& rr) -> Router::Piece& {
        for (Router::NetState& ns : rr.m_nets)
            for (Router::Piece& p : ns.pieces)
                if (!p.path.wires.empty() && !p.path.vias.empty() && !p.path.points3.empty())
                    return p;
        return rr.m_nets[0].pieces.at(0);
    };
    const std::string net2 = r.m_nets[2].net->name();
    const size_t net2Pins = r.m_nets[2].terminals.size();
    std::string lenName(4, '\0');
    ckptPutU32(lenName, 0, uint32_t(net2.size()));
    const size_t net2At = bytes.find(lenName + net2, 16);
    ASSERT_NE(net2At, std::string::npos);

    const std::string garbled = "Checkpoint %s: cut short or garbled\n";
    const std::string version = "Checkpoint %s: not a checkpoint, or another version\n";
    const std::string count = "Checkpoint %s: another design (its net count differs)\n";
    struct Case {
        const char* what;
        std::string file;
        std::string message;
    };
    std::vector<Case> cases;
    auto edit = [&](const char* what, const std::function<void(std::string&)>& f, const std::string& message) {
        std::string b = bytes;
        f(b);
        cases.push_back({what, b, message});
    };
    edit("magic", [](std::string& b) { b[0] = 'X'; }, version);
    edit("version 2", [](std::string& b) { ckptPutU32(b, 4, 2); }, version);
    edit("one net more", [&](std::string& b) { ckptPutU64(b, 8, r.m_nets.size() + 1); }, count);
    edit("one net fewer", [&](std::string& b) { ckptPutU64(b, 8, r.m_nets.size() - 1); }, count);
    edit("net count over the limit", [](std::string& b) { ckptPutU64(b, 8, 268435457ull); }, count);
    edit("name over the limit", [](std::string& b) { ckptPutU32(b, 16, 1048577u); },
         "Checkpoint %s: another design (net 0 is  with 0 pins, here " + std::string(r.m_nets[0].net->name()) +
             " with " + std::to_string(r.m_nets[0].terminals.size()) + ")\n");
    edit("net 2 renamed", [&](std::string& b) { b[net2At + 4 + net2.size() - 1] ^= 0x20; },
         "Checkpoint %s: another design (net 2 is " + [&] {
             std::string s = net2;
             s.back() ^= 0x20;
             return s;
         }() + " with " + std::to_string(net2Pins) + " pins, here " + net2 + " with " + std::to_string(net2Pins) + ")\n");
    edit("net 2 pin count", [&](std::string& b) { ckptPutU64(b, net2At + 4 + net2.size(), net2Pins + 1); },
         "Checkpoint %s: another design (net 2 is " + net2 + " with " + std::to_string(net2Pins + 1) +
             " pins, here " + net2 + " with " + std::to_string(net2Pins) + ")\n");
    edit("trailer", [](std::string& b) { b[b.size() - 1] = 'X'; }, garbled);
    cases.push_back({"wire layer", changed([&](Router& rr) { firstPiece(rr).path.wires[0].layer = layers; }), garbled});
    cases.push_back({"via cut", changed([&](Router& rr) { firstPiece(rr).path.vias[0].layer = cuts; }), garbled});
    cases.push_back({"negative cut", changed([&](Router& rr) { firstPiece(rr).path.vias[0].layer = -1; }), garbled});
    cases.push_back({"lattice layer", changed([&](Router& rr) { firstPiece(rr).path.points3[0].z = layers; }), garbled});
    cases.push_back({"terminal layer", changed([&](Router& rr) { rr.m_nets[1].failedTerminals[0].layer = -1; }), garbled});
    cases.push_back({"access layer", changed([&](Router& rr) { rr.m_nets[1].failedTerminals[0].access[0].z = layers; }),
                     garbled});
    // Coordinates past the range later arithmetic (widths, halos) is safe in.
    const int far = (1 << 30) + 1;
    cases.push_back({"fail box", changed([&](Router& rr) { rr.m_nets[1].failBoxes[0] = cdb::Rect(-far, 0, 10, 10); }),
                     garbled});
    cases.push_back({"terminal point", changed([&](Router& rr) { rr.m_nets[1].failedTerminals[0].point.y = far; }),
                     garbled});
    cases.push_back({"access point", changed([&](Router& rr) { rr.m_nets[1].failedTerminals[0].access[0].x = INT_MIN; }),
                     garbled});
    cases.push_back({"lattice point", changed([&](Router& rr) { firstPiece(rr).path.points3[0].y = INT_MAX; }), garbled});
    cases.push_back({"marker box", changed([&](Router& rr) { rr.m_markers[0].box = cdb::Rect(0, 0, far, 5); }), garbled});
    cases.push_back({"marker end", changed([&](Router& rr) { rr.m_markers[1].end = cdb::Rect(-far, -far, 0, 0); }),
                     garbled});
    cases.push_back({"marker layer", changed([&](Router& rr) { rr.m_markers[0].layer = layers; }), garbled});
    cases.push_back({"marker kind", changed([&](Router& rr) { rr.m_markers[1].type = 5; }), garbled});
    cases.push_back({"65 marker nets",
                     changed([&](Router& rr) { rr.m_markers[0].nets.assign(65, rr.m_nets[0].net); }), garbled});
    // Counts past what the net or the file can hold, which the run's sums
    // would carry past an int.
    const struct {
        const char* what;
        std::function<void(Router&)> change;
    } counts[] = {
        {"failed pins past the net's", [](Router& rr) { rr.m_nets[0].failedPins = 0x7fffffff; }},
        {"negative failed pins", [](Router& rr) { rr.m_nets[1].failedPins = -1; }},
        {"via count past the file", [](Router& rr) { rr.m_nets[0].viaCount = 0x7fffffff; }},
        {"negative via count", [](Router& rr) { rr.m_nets[2].viaCount = -1; }},
        {"track pieces past the file", [](Router& rr) { rr.m_nets[1].taPieceCount = 0x7fffffff; }},
        {"rip-ups past any run", [](Router& rr) { rr.m_nets[0].ripUps = 0x7fffffff; }},
        {"negative failed runs", [](Router& rr) { rr.m_nets[0].failedRuns = INT_MIN; }},
        {"repair tries past any run", [](Router& rr) { rr.m_nets[1].repairTries = 0x7fffffff; }},
        {"negative wire length", [](Router& rr) { rr.m_nets[0].wireLength = -1; }},
        {"wire length past 2^60", [](Router& rr) { rr.m_nets[0].wireLength = INT64_MAX; }},
        {"patches past the file", [&](Router& rr) { firstPiece(rr).path.patched = 0x7fffffff; }},
        {"negative fill count", [&](Router& rr) { firstPiece(rr).path.fillCount = -1; }},
    };
    for (const auto& c : counts)
        cases.push_back({c.what, changed(c.change), garbled});
    {
        std::string b = changed([](Router& rr) { rr.m_markers.clear(); });
        ckptPutU64(b, b.size() - 14, 268435457ull);
        cases.push_back({"marker count over the limit", b, garbled});
    }
    // Cut short at points spread over the file and just before the end.
    for (size_t cut = 16; cut < bytes.size(); cut += bytes.size() / 61 + 1)
        cases.push_back({"cut", bytes.substr(0, cut), ""});
    cases.push_back({"cut before the trailer", bytes.substr(0, bytes.size() - 1), garbled});

    const CkptSnapshot before(r, dir + "/before.ckpt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/bad.ckpt";
        ckptSpill(path, c.file);
        messageLog log;
        std::vector<unsigned char> loaded(r.m_nets.size(), 0);
        EXPECT_FALSE(r.loadCheckpoint(path, loaded));
        std::string expected = c.message;
        if (expected.empty()) {
            // A cut inside a name or pin count is reported as another design.
            expected = ckptUnwrapped(log.all()).find("another design (net ") != std::string::npos ? ckptUnwrapped(log.all())
                                                                                               : garbled;
        }
        const size_t at = expected.find("%s");
        if (at != std::string::npos)
            expected.replace(at, 2, path);
        EXPECT_EQ(ckptUnwrapped(log.all()), expected);
        EXPECT_EQ(loaded, std::vector<unsigned char>(r.m_nets.size(), 0));
        EXPECT_TRUE(CkptSnapshot(r, dir + "/after.ckpt") == before);
    }

    // No regular file: missing, a directory, a pipe nobody writes (the read
    // must not wait for a writer).
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir + "/missing.ckpt", dir, fifo}) {
        SCOPED_TRACE(path);
        messageLog log;
        std::vector<unsigned char> loaded(r.m_nets.size(), 0);
        EXPECT_FALSE(r.loadCheckpoint(path, loaded));
        EXPECT_EQ(ckptUnwrapped(log.all()), "Checkpoint " + path + ": can't open it\n");
        EXPECT_TRUE(CkptSnapshot(r, dir + "/after.ckpt") == before);
    }
}

// Writing goes beside the file and replaces it only when whole: a write
// that runs out of room (a file size limit in a child process) leaves the
// last good checkpoint as it was; a directory or a full device is refused.
TEST_F(CheckpointTest, failedWriteKeepsLastGoodFile)
{
    Router& r = *s_rig->r;
    const std::string file = dir + "/run.ckpt";
    ASSERT_TRUE(r.saveCheckpoint(file));
    const std::string good = ckptSlurp(file);
    ASSERT_GT(good.size(), 4096u);

    const pid_t child = forkChild();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(r.saveCheckpoint(file) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(ckptSlurp(file) == good) << "the last good checkpoint was changed";

    EXPECT_FALSE(r.saveCheckpoint(dir));
    EXPECT_FALSE(r.saveCheckpoint("/dev/full"));
    EXPECT_FALSE(r.saveCheckpoint(dir + "/no/such/dir/run.ckpt"));
}

} // namespace
