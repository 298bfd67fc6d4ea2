/*
 * Checks techSave by writing technologies to disk and judging the text, the file-system effects
 * and what techLoad makes of the result. A small hand-built technology is compared byte for byte
 * with a stored golden file and also feeds the tests of failed writes, permissions, pipes and
 * links. A seeded generator builds larger random technologies, which are saved, loaded into a
 * second library and compared by name, since layer numbers may differ between the two. The tests
 * share the fixture's lib, tech and log; one that replaces lib must fetch tech again and clear the
 * log before it looks for messages.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#include "db_MppRule.h"
#include "db_Via.h"
#include "db_techtext.h"

using cdb::techFile;

namespace {

struct TechSaveTest : techTextTest {
    // Gives a reference into the layer table, so that an assignment through it changes the
    // technology itself. It serves the fields that these tests set directly, such as colour,
    // visibility and height.
    cdb::Layer& rec(short l) { return tech->layerTable(l); }

    // The small technology of the golden file.
    void buildGolden()
    {
        // The text written from here on must match the stored golden file exactly, so a changed
        // value, name or order of calls below needs the same change in that file.
        lib->libName("goldlib");
        // Both tables are emptied first, so that the stipples and line styles in the file are the
        // ones added below.
        tech->setStippleTable(nullptr);
        tech->setLineTable(nullptr);
        // One byte per row of the 4 x 4 pattern: one bit is set in the first row, one in the
        // third, and the other two rows are blank.
        const unsigned char dots[4] = {0x1, 0x0, 0x4, 0x0};
        tech->addStipple("dots", STIPPLE, dots, false, 4, 4);
        // 128 bytes hold 32 x 32 bits, the full pattern size, although the 16 x 16 pattern added
        // here needs just 32 of them.
        unsigned char ones[128];
        std::memset(ones, 0xff, sizeof ones);
        tech->addStipple("full", SOLID, ones, false, 16, 16);
        tech->addLine("thin", 0, Qt::SolidLine, false, {});
        tech->addLine("dashy", 2, Qt::CustomDashLine, false, {3, 2, 1, 4});

        short m1 = tech->createLayer("m1", "drawing", false);
        short v1 = tech->createLayer("via1", "drawing", false);
        short m2 = tech->createLayer("m2", "drawing", false);
        short m3 = tech->createLayer("m3", "drawing", false);
        tech->setLayerGdsLayer(m1, 31);
        tech->setLayerDataType(m1, 0);
        // A layer can carry several GDS pairs. The first one repeats the layer's own numbers, the
        // second differs in the layer number, so the file has to hold both.
        tech->addLayerGDSPair(m1, 31, 0);
        tech->addLayerGDSPair(m1, 131, 0);
        rec(m1).m_colour = QColor(0, 0, 255, 128);
        tech->setStippleName(m1, "dots");
        tech->setLineName(m1, "thin");
        rec(m1).m_maskNum = 1;
        // The four layers cover different GDS cases: m1 has numbers and pairs, via1 has -1 for
        // both, m2 has numbers without pairs, and m3 is left as createLayer made it.
        tech->setLayerGdsLayer(v1, -1);
        tech->setLayerDataType(v1, -1);
        rec(v1).m_colour = QColor(255, 0, 0);
        rec(v1).m_visible = false;
        rec(v1).m_valid = false;
        // A null name covers the layer that has no stipple to write.
        tech->setStippleName(v1, nullptr);
        tech->setLayerGdsLayer(m2, 33);
        tech->setLayerDataType(m2, 2);
        rec(m2).m_colour = QColor(0, 255, 0);
        tech->setStippleName(m2, "full");
        rec(m3).m_colour = QColor(10, 20, 30, 40);
        rec(m3).m_selectable = false;
        tech->setStippleName(m3, "full");
        tech->setLayerType(4, MASTERSLICE); // an undefined slot still gets its line

        tech->m_useMinSpacingObs = true;
        for (short l : {m1, m2, m3})
            tech->setLayerType(l, ROUTING);
        tech->setLayerType(v1, CUT);
        rec(m1).m_height = 1000;
        rec(m1).m_thickness = 300;
        rec(m1).m_epsilon = 3.9;
        rec(v1).m_height = 1300;
        rec(v1).m_thickness = 400;
        rec(v1).m_epsilon = 4.2;
        tech->m_deviceMap.append({"nmos", "nch", "n1"});
        tech->setLayerDir(m1, HORIZONTAL);
        tech->setLayerDir(m2, VERTICAL);
        tech->setLayerDir(m3, NODIR);
        tech->setLayerPitch(m1, 400);
        tech->setLayerPitch(m2, 500);
        tech->setLayerOffset(m1, 200);
        // The second connection has -1 in place of a via layer: m2 and m3 connect without one.
        cdb::connectLayer c1{m1, v1, m2}, c2{m2, -1, m3};
        tech->addConnLayer(c1);
        tech->addConnLayer(c2);
        tech->setLayerWidth(m1, 120);
        tech->setLayerSpacing(m1, 140);
        tech->setLayerArea(m1, 10000);
        tech->setLayerEolSpacing(m1, 150, 120, 50);
        // A spacing between two layers is entered from both sides with the same value. The last
        // argument marks the second entry as the mirror of the first.
        tech->set2LayerSpacing(m1, m2, 150, false);
        tech->set2LayerSpacing(m2, m1, 150, true);
        tech->setLayerEnc(m1, v1, 50, false);
        tech->setLayerExt(m1, v1, 10, false);
        // Two lengths and two widths need 2 * 2 = 4 spaces; the last list must have exactly the
        // product of the first two sizes.
        tech->setLayerSpacingTable(m2, {0, 1000}, {0, 500}, {100, 120, 150, 200});
        tech->set2LayerSpacing(m2, 4000, 300, false);
        tech->setLayerOvlp(m2, v1, 20, false);
        tech->setLayerDiagWidth(m3, 200);
        tech->setLayerDiagSpacing(m3, 250);
        tech->setLayerHoleArea(m3, 2000000);
        auto* v = new cdb::via("V12");
        v->addViaLayer(m1, cdb::Rect(-100, -100, 100, 100));
        v->addViaLayer(v1, cdb::Rect(-50, -50, 50, 50));
        v->addViaLayer(m2, cdb::Rect(-120, -80, 120, 80));
        lib->addVia(v, true);
        // Calls with the same rule name add parts to one rule in call order, so the part with
        // offset 250 ends up as m_layers[2]. The three parts set different fields and leave the
        // others at their defaults: a has end extensions, b has space, length and a negative
        // offset, o has an offset alone.
        cdb::mppLayer a;
        a.m_layer = m1;
        a.m_width = 500;
        a.m_beginExt = 10;
        a.m_endExt = 20;
        lib->addMPPLayer("guard", a);
        cdb::mppLayer b;
        b.m_layer = v1;
        b.m_width = 100;
        b.m_space = 200;
        b.m_length = 100;
        b.m_offset = -300;
        lib->addMPPLayer("guard", b);
        cdb::mppLayer o;
        o.m_layer = m3;
        o.m_width = 200;
        o.m_offset = 250;
        lib->addMPPLayer("guard", o);
    }
};

} // namespace

TEST_F(TechSaveTest, WriterMatchesGoldenFile)
{
    buildGolden();
    ASSERT_TRUE(tech->techSave(path("out.tf").c_str(), false));
    EXPECT_EQ(read(path("out.tf")), read(TORVO_SOURCE_DIR "/tests/libvault/data/tech_golden.tf"));
    // An empty log shows that a normal save raises no warnings, which the returned true would not
    // reveal.
    EXPECT_EQ(log.all(), "");
    // The golden file reads back: the values the golden technology holds.
    auto* again = new cdb::library("goldagain");
    cdb::techFile* t = again->tech();
    EXPECT_TRUE(t->techLoad(TORVO_SOURCE_DIR "/tests/libvault/data/tech_golden.tf", false, false));
    short m1 = t->getLayerNum("m1", "drawing", false);
    EXPECT_EQ(t->getLayerArea(m1), 10000);
    // Slot 4 was given a type but no name. It is written as L4, and loading turns that into a real
    // layer that can be looked up.
    EXPECT_EQ(t->getLayerType(t->getLayerNum("L4", "drawing", false)), MASTERSLICE);
    EXPECT_EQ(again->getMPPRule("guard")->m_layers[2].m_offset, 250);
    db::deleteLib(again);
}

TEST_F(TechSaveTest, AllLayersAddsSystemLayers)
{
    // The technology has no user layers here, so a LAYER line can come just from the layers the
    // program brings itself. The flag true writes them, without a FUNCTION line for marker; with
    // false not one LAYER line may appear.
    ASSERT_TRUE(tech->techSave(path("sys.tf").c_str(), true));
    std::string text = read(path("sys.tf"));
    EXPECT_NE(text.find("LAYER\tmarker\tdrawing"), std::string::npos);
    EXPECT_EQ(text.find("FUNCTION marker"), std::string::npos);
    ASSERT_TRUE(tech->techSave(path("user.tf").c_str(), false));
    EXPECT_EQ(read(path("user.tf")).find("LAYER\t"), std::string::npos);
}

TEST_F(TechSaveTest, FailedWritesReportFailureAndKeepTheOldFile)
{
    buildGolden();
    // On Linux /dev/full opens normally and fails on writing with "no space left", so the error
    // shows up after the open. The next two targets, a directory and a path whose parent is
    // missing, cannot be opened for writing at all.
    EXPECT_FALSE(tech->techSave("/dev/full", false));
    EXPECT_TRUE(logged("Failed to write technology file /dev/full")) << log.all();
    EXPECT_FALSE(tech->techSave(dir.path().toUtf8().constData(), false));
    EXPECT_FALSE(tech->techSave(path("no/such/dir.tf").c_str(), false));

    // A write cut short by the file-size limit leaves the previous file and
    // no scratch file behind.
    const std::string target = write("keep.tf", "old contents\n");
    // 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement that
    // lost the old mode would be noticed further down.
    chmod(target.c_str(), 0640);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the file-size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write call returns an error that techSave can report.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowering the soft limit alone lets the process raise it again afterwards without privileges.
    // 512 bytes must stay below the size of the golden text, or the save would succeed.
    small.rlim_cur = 512;
    setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and checked later, because the limit holds for the whole process and
    // would also hit a test log written to a file. Limit and signal handler are put back first.
    const bool written = tech->techSave(target.c_str(), false);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(read(target), "old contents\n");
    // The one file is keep.tf, so the count also shows that the failed saves above left nothing in
    // the directory.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "scratch file left";
    // A successful save replaces it and keeps its permissions.
    ASSERT_TRUE(tech->techSave(target.c_str(), false));
    struct stat st;
    stat(target.c_str(), &st);
    // The mask 0777 drops the file-type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // rfind with start position 0 can match at the very beginning alone, so this is a "starts
    // with" test.
    EXPECT_EQ(read(target).rfind("// Technology file for goldlib", 0), 0u);

    // A new file takes the permissions the umask leaves.
    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_TRUE(tech->techSave(path("new.tf").c_str(), false));
    stat(path("new.tf").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

    // A pipe is written in place. Its reader is there before the save (one
    // that is not is refused at once), and a second write end held until the
    // save returned keeps the reader from seeing the end too early.
    const std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A blocking open for reading would wait for a writer that this same thread has yet to open.
    // O_NONBLOCK avoids that wait and is cleared again below, so that read waits for data instead
    // of failing while the pipe is empty.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    const int heldEnd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(heldEnd, 0);
    ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) & ~O_NONBLOCK);
    std::string piped;
    // The pipe has to be drained while the save runs: its buffer is limited, and a writer that
    // fills it blocks until somebody reads.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(readEnd, buffer, sizeof buffer)) > 0)
            piped.append(buffer, size_t(n));
    });
    // This must not be an ASSERT: returning early would destroy a thread that was not joined,
    // which terminates the process.
    EXPECT_TRUE(tech->techSave(fifo.c_str(), false));
    ::close(heldEnd);
    // read returns 0 once the last write end is closed, so joining before heldEnd is closed would
    // hang. After the join, piped can be read without a race.
    reader.join();
    ::close(readEnd);
    EXPECT_EQ(piped, read(target));

    // A symbolic link stays a link: the file it names gets the new text,
    // also when that file does not exist yet.
    const std::string real = write("real.tf", "old contents\n");
    const std::string link = path("link.tf");
    // The link text is relative and is resolved from the link's own directory, not from the
    // working directory of the test.
    ASSERT_EQ(symlink("real.tf", link.c_str()), 0);
    ASSERT_TRUE(tech->techSave(link.c_str(), false));
    struct stat linkStat;
    // lstat looks at the link itself; stat would follow it and report a regular file even if the
    // link were intact.
    ASSERT_EQ(lstat(link.c_str(), &linkStat), 0);
    EXPECT_TRUE(S_ISLNK(linkStat.st_mode));
    EXPECT_EQ(read(real), read(target));
    const std::string dangling = path("dangling.tf");
    // later.tf does not exist yet, so the save has to create it in the link's directory and leave
    // the link in place.
    ASSERT_EQ(symlink("later.tf", dangling.c_str()), 0);
    ASSERT_TRUE(tech->techSave(dangling.c_str(), false));
    ASSERT_EQ(lstat(dangling.c_str(), &linkStat), 0);
    EXPECT_TRUE(S_ISLNK(linkStat.st_mode));
    EXPECT_EQ(read(path("later.tf")), read(target));
}

TEST_F(TechSaveTest, NamesThatCannotBeReadBackFailTheSave)
{
    // Blanks, tabs, a semicolon, a comment start and an empty name: none of these would come back
    // from the text as one word.
    for (const char* name : {"two words", "semi;colon", "a//b", "tab\there", ""}) {
        // A fresh library per name keeps the bad layer of one round from failing the next. tech
        // came from the old library, so it has to be fetched again.
        db::deleteLib(lib);
        lib = new cdb::library("names");
        tech = lib->tech();
        log.clear();
        tech->createLayer(name, "drawing", false);
        EXPECT_FALSE(tech->techSave(path("names.tf").c_str(), false)) << name;
        EXPECT_TRUE(logged("Can't write layer name")) << name << "\n" << log.all();
    }
    log.clear();
    // The library of the last round still holds the layer with the empty name. The message about
    // the via therefore shows that the writer goes on checking after a bad layer name.
    auto* v = new cdb::via("bad via");
    lib->addVia(v, true);
    EXPECT_FALSE(tech->techSave(path("names.tf").c_str(), false));
    EXPECT_TRUE(logged("Can't write via name 'bad via'")) << log.all();
    // A statement longer than the reader takes fails the save too.
    db::deleteLib(lib);
    lib = new cdb::library("names");
    tech = lib->tech();
    log.clear();
    short m = tech->createLayer("m", "drawing", false);
    auto* wide = new cdb::via("wide");
    // The rectangles of a via go into one statement, and 3000 of them make it longer than the
    // reader accepts. Layer and via names are valid here, so length is the one reason to fail.
    for (int i = 0; i < 3000; ++i)
        wide->addViaLayer(m, cdb::Rect(-1000, -1000, 1000, 1000));
    lib->addVia(wide, true);
    EXPECT_FALSE(tech->techSave(path("wide.tf").c_str(), false));
    EXPECT_TRUE(logged("is too long to be read back")) << log.all();

    // One slash and Latin-1 letters are fine: the file holds them as UTF-8.
    db::deleteLib(lib);
    lib = new cdb::library("names");
    tech = lib->tech();
    // Names are Latin-1 in memory: the byte E9 becomes C3 A9 in the file, and the lookup after
    // loading uses E9 again, so the conversion is tested both ways.
    tech->createLayer("a/b", "m\xe9tal", false);
    ASSERT_TRUE(tech->techSave(path("ok.tf").c_str(), false));
    EXPECT_NE(read(path("ok.tf")).find("a/b\tm\xc3\xa9tal"), std::string::npos);
    auto* again = new cdb::library("again");
    EXPECT_TRUE(again->tech()->techLoad(path("ok.tf").c_str(), false, false));
    EXPECT_GE(again->tech()->getLayerNum("a/b", "m\xe9tal", false), 0);
    db::deleteLib(again);
}

TEST_F(TechSaveTest, TruncatingStatementsLoseWhatTheirProductLoses)
{
    // 1.0010 read back is 1000.9999999999999 database units, which a
    // truncating rule keeps as 1000; a rounding one gives 1001.
    short m = tech->createLayer("m", "drawing", false);
    tech->setLayerWidth(m, 1001);
    // The same 1001 goes through both kinds of statement: the width is truncated on loading and
    // comes back as 1000, the end-of-line spacing is rounded and comes back as 1001.
    tech->setLayerEolSpacing(m, 1001, 1001, 1001);
    ASSERT_TRUE(tech->techSave(path("t.tf").c_str(), false));
    auto* again = new cdb::library("again");
    ASSERT_TRUE(again->tech()->techLoad(path("t.tf").c_str(), false, false));
    short n = again->tech()->getLayerNum("m", "drawing", false);
    EXPECT_EQ(again->tech()->getLayerWidth(n), 1000);
    EXPECT_EQ(again->tech()->getLayerEolSpace(n), 1001);
    db::deleteLib(again);
}

namespace {

// A generated technology: every kind of content the file carries, with
// truncated lengths on the 1/8-micron lattice (exact in binary, so that the
// truncation of their product loses nothing) and areas on the 1/8 square
// micron lattice.
struct generator {
    // A fixed seed gives the same engine output everywhere, but the technology built from it may
    // differ between compilers and standard libraries: the distribution is theirs to implement,
    // and several calls below draw more than one number in arguments whose order of evaluation is
    // open.
    std::mt19937 rng;
    explicit generator(unsigned seed) : rng(seed) {}
    // Both ends are included, and lo must not be greater than hi.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool coin() { return pick(0, 1) == 1; }
    // The bounds count steps of 125 database units, an eighth of a micron. A step count of 3 gives
    // 375, or 0.375 micron, which a double holds exactly; 1001 would come back as 1000 from a
    // truncating statement.
    int lattice(int lo, int hi) { return 125 * pick(lo, hi); }

    // The created layers in order of creation. The rules below draw from this list, and the test
    // passes it on to the comparison.
    std::vector<short> layers;

    // Layers come first because rules, connections, vias and multi-part rules refer to them; the
    // layers' stipple and line names come last, once those tables are filled. Call it once per
    // generator, since layers is appended to and not cleared.
    void fill(cdb::library* lib)
    {
        techFile* t = lib->tech();
        const char* purposes[] = {"drawing", "pin", "net", "f\xfcll"};
        const int n = pick(3, 40);
        for (int i = 0; i < n; ++i) {
            // The index keeps names unique. Layers 3, 10, 17 and so on get a Latin-1 letter, so
            // non-ASCII names are mixed with plain ones.
            std::string name = "lay" + std::to_string(i) + (i % 7 == 3 ? "\xe4" : "");
            short l = t->createLayer(name.c_str(), purposes[pick(0, 3)], false);
            layers.push_back(l);
            cdb::Layer& r = t->layerTable(l);
            t->setLayerGdsLayer(l, short(pick(0, 32767)));
            t->setLayerDataType(l, short(pick(0, 32767)));
            for (int k = pick(1, 3); k > 0; --k)
                t->addLayerGDSPair(l, short(pick(-1, 32767)), short(pick(-1, 32767)));
            r.m_colour = QColor(pick(0, 255), pick(0, 255), pick(0, 255), pick(0, 255));
            r.m_selectable = coin();
            r.m_visible = coin();
            r.m_valid = coin();
            r.m_maskNum = pick(-3, 100);
            t->setLayerType(l, lyrType(pick(0, 10)));
            // r refers to the record that setLayerType has just changed. Other layer types keep
            // their default direction, pitch and offset, and the comparison expects those defaults
            // back.
            if (r.m_function == ROUTING) {
                t->setLayerDir(l, db_RouteDir(pick(0, 2)));
                t->setLayerPitch(l, lattice(0, 100));
                t->setLayerOffset(l, lattice(-50, 50));
            }
            if ((r.m_function == ROUTING || r.m_function == CUT) && coin()) {
                // The height starts at one step, not zero, because the comparison skips epsilon
                // for layers of height zero.
                r.m_height = lattice(1, 100);
                r.m_thickness = lattice(0, 20);
                r.m_epsilon = pick(10, 120) / 10.0;
            }
            if (coin()) {
                t->setLayerWidth(l, lattice(1, 50));
                t->setLayerSpacing(l, lattice(1, 50));
                t->setLayerDiagWidth(l, lattice(0, 50));
                t->setLayerDiagSpacing(l, lattice(0, 50));
                // The factor 1000 turns the lattice value into an area: one step is 125 * 1000 =
                // 125000, an eighth of the 1000000 units in a square micron. The largest value is
                // 125 * 16000 * 1000 = 2000000000, which still fits a 32-bit int.
                t->setLayerArea(l, lattice(0, 16000) * 1000);
                t->setLayerHoleArea(l, lattice(0, 16000) * 1000);
                // These values are rounded on loading, so they need not lie on the lattice. The
                // spacing is at least 1, because width and within are compared just for a positive
                // spacing.
                t->setLayerEolSpacing(l, pick(1, 99999), pick(0, 99999), pick(-999, 99999));
            }
            if (coin()) {
                std::vector<int> lengths, widths, spaces;
                // at is a running sum, so lengths and widths do not decrease but may repeat. Draws
                // of 100, 0 and 50 give 100, 100 and 150.
                int runs = pick(1, 4), rows = pick(1, 4), at = 0;
                for (int k = 0; k < runs; ++k)
                    lengths.push_back(at += pick(0, 5000));
                at = 0;
                for (int k = 0; k < rows; ++k)
                    widths.push_back(at += pick(0, 5000));
                for (int k = 0; k < runs * rows; ++k)
                    spaces.push_back(pick(0, 9999));
                t->setLayerSpacingTable(l, lengths, widths, spaces);
            }
        }
        for (int k = pick(0, 30); k > 0; --k) {
            // a and b may be the same layer, and a pair may be drawn more than once; the round
            // trip has to hold for these as well.
            short a = layers[size_t(pick(0, n - 1))], b = layers[size_t(pick(0, n - 1))];
            int v = lattice(1, 99);
            switch (pick(0, 3)) {
            case 0:
                t->set2LayerSpacing(a, b, v, false);
                t->set2LayerSpacing(b, a, v, true);
                break;
            case 1:
                t->setLayerEnc(a, b, v, false);
                break;
            case 2:
                t->setLayerExt(a, b, v, false);
                break;
            default:
                t->setLayerOvlp(a, b, v, false);
                break;
            }
        }
        for (int k = pick(0, 10); k > 0; --k) {
            cdb::connectLayer c{layers[size_t(pick(0, n - 1))],
                                short(coin() ? -1 : layers[size_t(pick(0, n - 1))]),
                                layers[size_t(pick(0, n - 1))]};
            t->addConnLayer(c);
        }
        // Four device names for up to four entries make repeats likely, and the list must come
        // back with them in the same order.
        for (int k = pick(0, 4); k > 0; --k)
            t->m_deviceMap.append({QString("dev%1").arg(pick(0, 3)), "to", QString("x%1").arg(k)});
        t->m_mfgGrid = pick(1, 100) / 1000.0;
        t->m_useMinSpacingObs = coin();

        for (int k = pick(0, 6); k > 0; --k) {
            auto* v = new cdb::via(("via" + std::to_string(k)).c_str());
            // Zero is possible, so a via without any rectangle is covered too. Corners are
            // arbitrary integers, and a width or height may be zero.
            for (int e = pick(0, 3); e > 0; --e) {
                int x1 = pick(-9999, 9999), y1 = pick(-9999, 9999);
                v->addViaLayer(layers[size_t(pick(0, n - 1))],
                               cdb::Rect(x1, y1, x1 + pick(0, 999), y1 + pick(0, 999)));
            }
            v->setViaDefault(coin());
            lib->addVia(v, true);
        }
        for (int k = pick(0, 4); k > 0; --k) {
            std::string name = "rule" + std::to_string(k);
            for (int p = pick(1, 3); p > 0; --p) {
                cdb::mppLayer part;
                part.m_layer = layers[size_t(pick(0, n - 1))];
                part.m_width = lattice(1, 40);
                part.m_beginExt = lattice(-10, 10);
                part.m_endExt = lattice(-10, 10);
                // Space and length are set together or left at their defaults together, as is the
                // offset below on its own.
                if (coin()) {
                    part.m_space = lattice(0, 10);
                    part.m_length = lattice(0, 10);
                }
                if (coin())
                    part.m_offset = lattice(-20, 20);
                lib->addMPPLayer(name.c_str(), part);
            }
        }

        const int sizes[][2] = {{4, 4}, {8, 8}, {16, 16}, {16, 8}, {24, 24}, {24, 16}, {32, 32}};
        int index = 0;
        for (const auto& s : sizes) {
            // The whole buffer is filled, though smaller patterns need less of it: 8 x 8 takes 8
            // bytes, 24 x 24 takes 72 and 32 x 32 takes the full 128.
            unsigned char bits[128];
            // A 4 x 4 pattern has four bits a row.
            for (unsigned char& b : bits)
                b = uint8_t(pick(0, s[0] == 4 ? 15 : 255));
            std::string name = "st" + std::to_string(index++);
            t->addStipple(name.c_str(), STIPPLE, bits, false, s[0], s[1]);
        }
        unsigned char bits[128];
        std::memset(bits, 0, sizeof bits);
        t->addStipple("hollow", HOLLOW, bits, false, 32, 32);
        std::memset(bits, 0xff, sizeof bits);
        t->addStipple("solidfill", SOLID, bits, false, 32, 32);
        techFile::setCrossFillPattern32(bits);
        // Keep this stipple the last one added: the round trip expects it at the head of the table
        // after loading.
        t->addStipple("crossed", CROSSED, bits, false, 32, 32);
        for (int k = pick(1, 4); k > 0; --k) {
            QList<double> dashes;
            // The first dash may be 0, the later ones are at least 1.
            for (int d = pick(1, 6); d > 0; --d)
                dashes.append(pick(dashes.isEmpty() ? 0 : 1, 9));
            std::string name = "ls" + std::to_string(k);
            // Pen styles 1 to 6 run from Qt::SolidLine to Qt::CustomDashLine, so Qt::NoPen is left
            // out. Dashes are passed for each style but compared for custom lines alone.
            t->addLine(name.c_str(), coin() ? 0 : pick(2, 9), Qt::PenStyle(pick(1, 6)), false,
                       dashes);
        }
        for (short l : layers) {
            std::string st = "st" + std::to_string(pick(0, index - 1));
            t->setStippleName(l, coin() ? st.c_str() : "crossed");
            // The loop above counts down to 1, so ls1 exists whatever number of styles was drawn.
            t->setLineName(l, ("ls" + std::to_string(1)).c_str());
        }
    }
};

// The numbers in layers belong to a; b is searched by name and purpose. A failed ASSERT here
// leaves this function but not the calling test, which goes on with its own checks.
void expectSameLayers(techFile* a, techFile* b, const std::vector<short>& layers)
{
    auto name = [](techFile* t, short l) {
        return std::string(t->getLayerName(l, false)) + "/" + t->getLayerPurpose(l, false);
    };
    // Turns rules into text that does not depend on layer numbers, with an m for mirrored ones: a
    // mirrored spacing of 150 to m2 becomes "m2/drawing 150m".
    auto rules = [&](techFile* t, const std::vector<cdb::techRule>& list) {
        std::vector<std::string> out;
        for (const cdb::techRule& r : list)
            out.push_back(name(t, r.layer) + " " + std::to_string(r.value) + (r.mirrored ? "m" : ""));
        // Mirrored entries arrive as their layers are read: the list is the
        // same as a multiset, not in order.
        std::sort(out.begin(), out.end());
        return out;
    };
    for (short l : layers) {
        const cdb::Layer& x = a->layerTable(l);
        short m = b->getLayerNum(x.m_name, x.m_purpose, false);
        ASSERT_GE(m, 0) << x.m_name;
        const cdb::Layer& y = b->layerTable(m);
        SCOPED_TRACE(x.m_name);
        EXPECT_EQ(y.m_gdsLayer, x.m_gdsLayer);
        EXPECT_EQ(y.m_gdsDatatype, x.m_gdsDatatype);
        EXPECT_EQ(y.m_gdsPairs, x.m_gdsPairs);
        EXPECT_EQ(y.m_colour, x.m_colour);
        EXPECT_EQ(y.m_selectable, x.m_selectable);
        EXPECT_EQ(y.m_visible, x.m_visible);
        EXPECT_EQ(y.m_valid, x.m_valid);
        EXPECT_EQ(y.m_maskNum, x.m_maskNum);
        EXPECT_STREQ(y.m_stippleName, x.m_stippleName);
        EXPECT_STREQ(y.m_lineStyleName, x.m_lineStyleName);
        EXPECT_EQ(y.m_function, x.m_function);
        EXPECT_EQ(y.m_dir, x.m_dir);
        EXPECT_EQ(y.m_pitch, x.m_pitch);
        EXPECT_EQ(y.m_offset, x.m_offset);
        EXPECT_EQ(y.m_height, x.m_height);
        EXPECT_EQ(y.m_thickness, x.m_thickness);
        if (x.m_height != 0) {
            EXPECT_DOUBLE_EQ(y.m_epsilon, x.m_epsilon);
        }
        EXPECT_EQ(y.m_width, x.m_width);
        EXPECT_EQ(y.m_spacing, x.m_spacing);
        EXPECT_EQ(y.m_diagWidth, x.m_diagWidth);
        EXPECT_EQ(y.m_diagSpacing, x.m_diagSpacing);
        EXPECT_EQ(y.m_area, x.m_area);
        EXPECT_EQ(y.m_holeArea, x.m_holeArea);
        EXPECT_EQ(y.m_eolSpace, x.m_eolSpace);
        if (x.m_eolSpace > 0) {
            EXPECT_EQ(y.m_eolWidth, x.m_eolWidth);
            EXPECT_EQ(y.m_eolWithin, x.m_eolWithin);
        }
        EXPECT_EQ(y.m_tableLengths, x.m_tableLengths);
        EXPECT_EQ(y.m_tableWidths, x.m_tableWidths);
        EXPECT_EQ(y.m_tableSpaces, x.m_tableSpaces);
        EXPECT_EQ(rules(b, y.m_spacingRules), rules(a, x.m_spacingRules));
        EXPECT_EQ(rules(b, y.m_enclosureRules), rules(a, x.m_enclosureRules));
        EXPECT_EQ(rules(b, y.m_extensionRules), rules(a, x.m_extensionRules));
        EXPECT_EQ(rules(b, y.m_overlapRules), rules(a, x.m_overlapRules));
    }
}

} // namespace

TEST_F(TechSaveTest, RoundTripOfGeneratedTechnologies)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        db::deleteLib(lib);
        lib = new cdb::library("source");
        tech = lib->tech();
        generator gen(seed);
        gen.fill(lib);
        log.clear();
        const std::string file = path("round.tf");
        // Even seeds also write the system layers, odd ones do not; the user layers must come back
        // the same in both cases.
        ASSERT_TRUE(tech->techSave(file.c_str(), seed % 2 == 0)) << log.all();
        auto* copy = new cdb::library("copy");
        techFile* t = copy->tech();
        ASSERT_TRUE(t->techLoad(file.c_str(), false, false)) << log.all();
        expectSameLayers(tech, t, gen.layers);

        EXPECT_DOUBLE_EQ(t->m_mfgGrid, tech->m_mfgGrid);
        EXPECT_EQ(t->m_useMinSpacingObs, tech->m_useMinSpacingObs);
        EXPECT_EQ(t->m_deviceMap, tech->m_deviceMap);
        // Describes connections by layer names, with "-" for a missing via layer. The lists are
        // not sorted, so their order has to survive as well.
        auto conn = [](techFile* x) {
            std::vector<std::string> out;
            for (int i = 0; i < x->getNumConnLayers(); ++i) {
                const cdb::connectLayer& c = *x->getConnLayer(i);
                out.push_back(std::string(x->getLayerName(c.layer1, false)) + " " +
                              (c.via < 0 ? "-" : x->getLayerName(c.via, false)) + " " +
                              x->getLayerName(c.layer2, false));
            }
            return out;
        };
        EXPECT_EQ(conn(t), conn(tech));
        // Vias in table order; every loaded via is a default via.
        ASSERT_EQ(copy->m_numVias, lib->m_numVias);
        for (int i = 0; i < lib->m_numVias; ++i) {
            const cdb::via* x = lib->getVia((unsigned short)i);
            const cdb::via* y = copy->getVia((unsigned short)i);
            EXPECT_STREQ(y->getViaName(), x->getViaName());
            EXPECT_TRUE(y->getViaDefault());
            EXPECT_EQ(y->bBox(), x->bBox());
            const cdb::via::layerEntry *ex = x->layers(), *ey = y->layers();
            // Both lists are walked in step and the loop stops at the shorter one. The check after
            // it then fails if one of them still has entries.
            for (; ex && ey; ex = ex->m_next, ey = ey->m_next) {
                EXPECT_STREQ(t->getLayerName(ey->m_layer, false),
                             tech->getLayerName(ex->m_layer, false));
                EXPECT_EQ(ey->m_rect, ex->m_rect);
            }
            EXPECT_EQ(ex == nullptr, ey == nullptr);
        }
        for (const cdb::mppRule* r : cdb::libTableValues(lib->m_mppRuleTable)) {
            const cdb::mppRule* s = copy->getMPPRule(r->m_name);
            ASSERT_NE(s, nullptr) << r->m_name;
            ASSERT_EQ(s->m_numLayers, r->m_numLayers);
            for (uint32_t k = 0; k < r->m_numLayers; ++k) {
                const cdb::mppLayer &p = r->m_layers[k], &q = s->m_layers[k];
                // std::tie compares the six fields in one go without copying them; the layer is
                // left out, since its number may differ, and is compared by name below.
                EXPECT_EQ(std::tie(q.m_width, q.m_length, q.m_space, q.m_beginExt, q.m_endExt,
                                   q.m_offset),
                          std::tie(p.m_width, p.m_length, p.m_space, p.m_beginExt, p.m_endExt,
                                   p.m_offset));
                EXPECT_STREQ(t->getLayerName(q.m_layer, false), tech->getLayerName(p.m_layer, false));
            }
        }
        // The loop above looks up the source's rules in the copy, so an extra rule in the copy
        // would show up in this count alone.
        EXPECT_EQ(cdb::libTableValues(copy->m_mppRuleTable).size(),
                  cdb::libTableValues(lib->m_mppRuleTable).size());
        // Stipples and line styles by name: loading reverses their order.
        for (const cdb::stipple* s = tech->getStippleTable(); s; s = s->next) {
            const cdb::stipple* u = t->getStipple(s->name);
            ASSERT_NE(u, nullptr) << s->name;
            EXPECT_EQ(u->fill, s->fill) << s->name;
            // A crossed fill reads back as the cross of the whole store.
            if (s->fill == CROSSED)
                EXPECT_TRUE(techFile::checkIfCross(u->pattern, 32, 32)) << s->name;
            else
                EXPECT_EQ(std::memcmp(u->pattern, s->pattern, 128), 0) << s->name;
        }
        for (const cdb::lineStyle* s = tech->getLineTable(); s; s = s->next) {
            const cdb::lineStyle* u = t->getLineTable();
            while (u && std::strcmp(u->name, s->name) != 0)
                u = u->next;
            ASSERT_NE(u, nullptr) << s->name;
            EXPECT_EQ(u->width, s->width) << s->name;
            EXPECT_EQ(u->style, s->style) << s->name;
            if (s->style == Qt::CustomDashLine) {
                EXPECT_EQ(u->dashes, s->dashes) << s->name;
            }
        }
        EXPECT_STREQ(t->getStippleTable()->name, "crossed") << "head insertion";
        db::deleteLib(copy);
    }
}
