#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "rtFlowOptions.h"
#include "rtFlowSupport.h"
#include "rtFreeLater.h"
#include "rtMessages.h"
#include "rtPhaseReport.h"
#include "rtRouteDB.h"
#include "rt_child.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"

namespace {

using rtFlowSupport = rtRoutedDesignFixture;

cdb::via::layerEntry* padOf(cdb::library* lib, const char* via, short layer)
{
    cdb::via* v = lib->getViaByName(via);
    for (cdb::via::layerEntry* e = v ? v->layers() : nullptr; e; e = e->m_next)
        if (e->m_layer == layer)
            return e;
    return nullptr;
}

} // namespace

// The tracks a via pad blocks: k pitches must clear half the pad across the
// layer, half the wire and the spacing (M1: pitch 200, width 60, spacing 70,
// so k * 200 >= 100 + a / 2). The bottom and top layers see one via each,
// M2 the larger of its two; an old entry is replaced.
TEST_F(rtFlowSupport, viaPadTracksCases)
{
    cv->dbCreateRect(cdb::Rect(0, 0, 20000, 20000), cdb::cellView::boundaryLayer, false);
    buildTech();
    cdb::via::layerEntry* m1Pad = padOf(lib, "VA", m1);
    cdb::via::layerEntry* m2PadB = padOf(lib, "VB", m2);
    ASSERT_TRUE(m1Pad && m2PadB);
    struct Case {
        int across;
        int want;
    } cases[] = {{60, 0}, {200, 0}, {201, 0}, {202, 2}, {500, 2}, {3000, 14}, {3001, 14}, {3002, 16}, {3400, 16}};
    for (const Case& c : cases) {
        m1Pad->m_rect = cdb::Rect(-50, -c.across / 2, 50, c.across - c.across / 2);
        std::map<std::string, int> table = {{"M1", 99}};
        viaPadTracks(cv, false, 0, table);
        EXPECT_EQ(table["M1"], c.want) << c.across;
        EXPECT_EQ(table["M2"], 0);
        EXPECT_EQ(table["M3"], 0);
    }
    m1Pad->m_rect = cdb::Rect(-50, -30, 50, 30);
    // A wide VB pad on M2 (vertical: its width is across) counts for M2 only.
    m2PadB->m_rect = cdb::Rect(-400, -50, 400, 50);
    std::map<std::string, int> table;
    viaPadTracks(cv, false, 0, table);
    // k * 220 - 400 - 35 >= 80: k = 3.
    EXPECT_EQ(table, (std::map<std::string, int>{{"M1", 0}, {"M2", 4}, {"M3", 0}}));
    // With the cap at two layers M2 is the top one and sees VA alone; a null
    // view changes nothing.
    table.clear();
    viaPadTracks(cv, false, 2, table);
    EXPECT_EQ(table, (std::map<std::string, int>{{"M1", 0}, {"M2", 0}}));
    viaPadTracks(nullptr, false, 0, table);
    EXPECT_EQ(table.size(), 2u);
}

TEST_F(rtFlowSupport, layerCountsOnlyWhenAsked)
{
    rect(cv, cdb::Rect(0, 0, 10, 10), m1, nullptr);
    rect(cv, cdb::Rect(0, 0, 10, 10), m1, nullptr);
    rect(cv, cdb::Rect(0, 0, 10, 10), m2, nullptr);
    messageLog log;
    unsetenv("ZEVOZEDAR_FLOW_LAYERCOUNTS");
    flowLayerCounts(cv, "at the start");
    EXPECT_EQ(log.all(), "");
    setenv("ZEVOZEDAR_FLOW_LAYERCOUNTS", "", 1);
    flowLayerCounts(cv, "at the start");
    flowLayerCounts(nullptr, "never");
    flowLayerCounts(master("emptyView"), "after the deletion");
    unsetenv("ZEVOZEDAR_FLOW_LAYERCOUNTS");
    char want[200];
    std::snprintf(want, sizeof want,
                  "Route: shapes by layer at the start: %d:2 %d:1\nRoute: shapes by layer after the deletion:\n",
                  int(m1), int(m2));
    EXPECT_EQ(log.all(), want);
}

TEST(rtFlowGuides, loadGuideFileSaysWhatItRead)
{
    rtRouteDBSetup s(2, 8, 8);
    s.addNet("n1");
    messageLog log;
    const std::string missing = ::testing::TempDir() + "no_such_guides_" + std::to_string(::getpid());
    EXPECT_FALSE(loadGuideFile(s.db, missing));
    EXPECT_NE(log.all().find("# ERROR: Route: can't read the route guides " + missing + "\n"), std::string::npos)
        << log.all();

    const std::string path = ::testing::TempDir() + "flow_guides_" + std::to_string(::getpid());
    std::ofstream(path) << "n1\n(\n-500 200 -400 280 M0\n)\n";
    log.clear();
    std::string summary;
    rtRouteDB copy = s.db;
    ASSERT_TRUE(copy.loadGuides(path.c_str(), summary));
    EXPECT_TRUE(loadGuideFile(s.db, path));
    EXPECT_EQ(log.all(), rtWrap("Route guides " + path + ": " + summary + "\n", 80, 0));
    ::unlink(path.c_str());
}

// The phases in order with their names; only announced phases reach the
// status callback; the profile note closes the last phase and lists the
// phases of 0.05 s or more whole, however long the text.
TEST(rtPhaseReport, phasesStatusAndProfileNote)
{
    rtFlowOptions options;
    std::vector<std::string> status;
    options.detailOptions.status = [&status](const char* t) { status.push_back(t); };
    options.detailOptions.profile = false;
    {
        PhaseReport quiet(options);
        quiet.markPhase("Building the route database");
        quiet.announcePhase("Global routing pass 1");
        messageLog log;
        quiet.finish();
        EXPECT_EQ(log.all(), "");
        ASSERT_EQ(quiet.phases().size(), 2u);
        EXPECT_EQ(quiet.phases()[0].first, "the flow's start (the technology)");
        EXPECT_EQ(quiet.phases()[1].first, "Building the route database");
        EXPECT_EQ(status, std::vector<std::string>{"Global routing pass 1"});
    }

    options.detailOptions.profile = true;
    PhaseReport report(options);
    const std::string longName(70, 'p');
    report.markPhase("short");
    report.markPhase((longName + "1").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    report.markPhase((longName + "2").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    report.markPhase((longName + "3").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    messageLog log;
    report.finish();
    ASSERT_EQ(report.phases().size(), 5u);
    EXPECT_EQ(report.phases().back().first, longName + "3");
    // The wrapping's breaks and indents read as single blanks.
    std::string note;
    for (char c : log.all())
        if (!std::isspace(static_cast<unsigned char>(c)) || (!note.empty() && note.back() != ' '))
            note += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    EXPECT_EQ(note.rfind("[profile] flow phases: " + longName + "1 0.", 0), 0u) << note;
    EXPECT_NE(note.find(" s; " + longName + "2 0."), std::string::npos) << note;
    EXPECT_NE(note.find(" s; " + longName + "3 0."), std::string::npos) << note;
    EXPECT_EQ(note.find("short"), std::string::npos);
    EXPECT_EQ(note.substr(note.size() - 3), "s; ");
}

namespace {

// Records the thread its last owner let go of it on.
struct freeProbe {
    freeProbe(std::thread::id* on, std::atomic<int>* count) : freedOn(on), freed(count) {}
    freeProbe(const freeProbe&) = delete;
    freeProbe& operator=(const freeProbe&) = delete;
    std::thread::id* freedOn;
    std::atomic<int>* freed;
    ~freeProbe()
    {
        *freedOn = std::this_thread::get_id();
        freed->fetch_add(1);
    }
};

// Holds a slow object through the adopted-routing reference: the router
// lets go of it when the freeing thread deletes the router.
struct slowFree {
    slowFree(int ms, std::string file, std::atomic<bool>* flag) : millis(ms), doneFile(std::move(file)), done(flag) {}
    slowFree(const slowFree&) = delete;
    slowFree& operator=(const slowFree&) = delete;
    int millis;
    std::string doneFile;
    std::atomic<bool>* done;
    ~slowFree()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(millis));
        if (done)
            done->store(true);
        if (!doneFile.empty())
            std::ofstream(doneFile) << "freed\n";
    }
};

std::shared_ptr<const rtAdoptedRouting> heldBy(std::shared_ptr<slowFree> owner)
{
    return std::shared_ptr<const rtAdoptedRouting>(std::move(owner), nullptr);
}

} // namespace

// The host's callbacks and the run hooks let go of what they hold on the
// handing thread, before freeLater returns, not on the freeing thread.
TEST(rtFreeLater, hostCallbacksLetGoOnTheCallingThread)
{
    rtTech tech;
    auto router = std::make_unique<rtDetailRouter>(nullptr, tech, nullptr);
    std::thread::id freedOn[4];
    std::atomic<int> freed{0};
    auto probe = [&](int i) { return std::make_shared<freeProbe>(&freedOn[i], &freed); };
    router->m_options.progress = [p = probe(0)](int, int, int) { return p != nullptr; };
    router->m_options.status = [p = probe(1)](const char*) { (void)p; };
    router->m_tick = [p = probe(2)] { (void)p; };
    router->m_flowHook = [p = probe(3)](size_t) { (void)p; };
    // Something slow for the freeing thread, so that it is still at work
    // when the probes are looked at.
    std::atomic<bool> slowDone{false};
    router->m_options.adopted = heldBy(std::make_shared<slowFree>(200, "", &slowDone));
    freeLater(std::move(router), std::make_unique<rtRouteDB>());
    EXPECT_EQ(freed.load(), 4);
    for (const std::thread::id& id : freedOn)
        EXPECT_EQ(id, std::this_thread::get_id());
    db::waitBackgroundFrees();
    EXPECT_TRUE(slowDone.load());
    EXPECT_EQ(db::backgroundFrees().load(), 0);
}

// The wait covers every pending free, both owners empty included.
TEST(rtFreeLater, waitCoversEveryPendingFree)
{
    rtTech tech;
    std::atomic<bool> done[3] = {false, false, false};
    for (auto& d : done) {
        auto router = std::make_unique<rtDetailRouter>(nullptr, tech, nullptr);
        router->m_options.adopted = heldBy(std::make_shared<slowFree>(100, "", &d));
        freeLater(std::move(router), nullptr);
    }
    freeLater(nullptr, nullptr);
    db::waitBackgroundFrees();
    for (auto& d : done)
        EXPECT_TRUE(d.load());
    EXPECT_EQ(db::backgroundFrees().load(), 0);
}

// The child hands a slow free over and returns at once: its registry's end
// and the process's end must wait for the free, which writes a file last.
TEST(rtFreeLater, processEndWaitsForTheFree)
{
    if (const char* file = std::getenv("RT_FREELATER_CHILD")) {
        static rtTech s_tech;
        auto router = std::make_unique<rtDetailRouter>(nullptr, s_tech, nullptr);
        router->m_options.adopted = heldBy(std::make_shared<slowFree>(300, file, nullptr));
        freeLater(std::move(router), std::make_unique<rtRouteDB>());
        return;
    }
    const std::string file = ::testing::TempDir() + "freelater_" + std::to_string(::getpid());
    ::unlink(file.c_str());
    const int rc = runChild("RT_FREELATER_CHILD='" + file + "'", "rtFreeLater.processEndWaitsForTheFree");
    EXPECT_EQ(rc, 0);
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "freed");
    ::unlink(file.c_str());
}
