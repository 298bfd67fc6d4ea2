/*
 * Pins down the free helper functions that turn names, numbers, colours, dates and text boxes into
 * one another. Most tests are tables: each row holds an input and the exact result, with unknown,
 * null or out-of-range input next to the normal rows. The helpers differ in how they fail, so the
 * tests tell apart a thrown text, a logged error with result 0, and a quiet default. Tests that
 * expect errors in the log create their own messageLog first and compare its whole text.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QProgressBar>

#include <cmath>
#include <ctime>
#include <string>

#include "db_Names.h"
#include "db_Properties.h"
#include "db_testlog.h"
#include "db_testutil.h"

TEST(NamesTest, OrientationNamesAndDegrees)
{
    // The three tables are indexed by the orient_t value, 0 to 7, and setOrient must turn each
    // name back into its index. The mirrored orientations have degrees of their own, for example
    // MX 180 and MXR90 90.
    const char* names[] = {"R0", "R90", "R180", "R270", "MX", "MXR90", "MY", "MYR90"};
    const char* def[] = {"N", "W", "S", "E", "FS", "FW", "FN", "FE"};
    const int degrees[] = {0, 90, 180, 270, 180, 90, 180, 90};
    for (int o = 0; o < 8; ++o) {
        EXPECT_STREQ(getOrient(orient_t(o)), names[o]);
        EXPECT_STREQ(getDEFOrient(orient_t(o)), def[o]);
        EXPECT_EQ(orientToDegrees(orient_t(o)), degrees[o]);
        EXPECT_EQ(setOrient(names[o]), o);
    }
    EXPECT_EQ(orientToDegrees(orient_t(9)), 0);
    EXPECT_EQ(getOrient(orient_t(8)), nullptr);
    // Names match by exact case, so r90 is as unknown as R45. The thrown text goes on with a line
    // number, so only its beginning is compared; rfind with position 0 is a prefix test.
    for (const char* bad : {"r90", "", "R45", static_cast<const char*>(nullptr)}) {
        std::string text = thrownText([&] { setOrient(bad); });
        EXPECT_EQ(text.rfind("Hit unreachable code!  [file db_Utils line ", 0), 0u) << text;
    }
}

// findOrient(o, target) composed after o must give target: checked against
// the transform matrices, which compose independently of the table.
TEST(NamesTest, FindOrientSolvesTheComposition)
{
    // Matrix of each orientation acting on (x, y): R90 counter-clockwise,
    // MX mirrors y, MXR90 is MX then R90.
    auto matrix = [](int o, int m[4]) {
        // A row m maps (x, y) to (m[0]x + m[1]y, m[2]x + m[3]y). R90 takes (1, 0) to (0, 1). MXR90
        // first makes (x, -y) and then (y, x), which is the row 0, 1, 1, 0.
        static const int table[8][4] = {{1, 0, 0, 1},  {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0},
                                        {1, 0, 0, -1}, {0, 1, 1, 0},  {-1, 0, 0, 1},  {0, -1, -1, 0}};
        for (int i = 0; i < 4; ++i)
            m[i] = table[o][i];
    };
    for (int o = 0; o < 8; ++o)
        for (int t = 0; t < 8; ++t) {
            int a[4], x[4], want[4];
            matrix(o, a);
            matrix(findOrient(orient_t(o), orient_t(t)), x);
            matrix(t, want);
            // x applied after a.
            int c[4] = {x[0] * a[0] + x[1] * a[2], x[0] * a[1] + x[1] * a[3],
                        x[2] * a[0] + x[3] * a[2], x[2] * a[1] + x[3] * a[3]};
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(c[i], want[i]) << o << " -> " << t;
        }
    // R90 needs another 270 degrees to get back to R0, hence R270. An orientation outside 0 to 7,
    // on either side, gives R0.
    EXPECT_EQ(findOrient(R270, MYR90), MY);
    EXPECT_EQ(findOrient(R90, R0), R270);
    EXPECT_EQ(findOrient(orient_t(9), R0), R0);
    EXPECT_EQ(findOrient(R0, orient_t(8)), R0);
}

TEST(NamesTest, AlignmentAndViewTypeNames)
{
    // Both spellings map to the same values, but getPresentation returns only the British one.
    // Values run down each column, left to right: the value is 3 x column + row, so bottomRight is
    // 3 x 2 + 2 = 8.
    const char* british[] = {"topLeft",  "centreLeft",   "bottomLeft",  "topCentre",  "centreCentre",
                             "bottomCentre", "topRight", "centreRight", "bottomRight"};
    const char* american[] = {"upperLeft",   "centerLeft", "lowerLeft",   "upperCenter", "centerCenter",
                              "lowerCenter", "upperRight", "centerRight", "lowerRight"};
    for (int a = 0; a < 9; ++a) {
        EXPECT_STREQ(getPresentation(db_TextAlign(a)), british[a]);
        EXPECT_EQ(setPresentation(british[a]), a);
        EXPECT_EQ(setPresentation(american[a]), a);
    }
    EXPECT_NE(thrownText([] { setPresentation("TopLeft"); }).find("Hit unreachable code! "),
              std::string::npos);
    EXPECT_NE(thrownText([] { setPresentation(nullptr); }), "nothing thrown");

    const char* types[] = {"maskLayout", "schematic", "symbol", "abstract", "autoLayout", "verilog"};
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(getViewTypeByName(types[t]), t);
    // Unlike setPresentation, an unknown or null view type does not throw but falls back to
    // maskLayout. The match is case sensitive, so Symbol is unknown.
    EXPECT_EQ(getViewTypeByName("Symbol"), maskLayout);
    EXPECT_EQ(getViewTypeByName(nullptr), maskLayout);
}

TEST(NamesTest, RoundingAndShortNames)
{
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The last row shows that a large
    // value keeps its half until the rounding.
    struct {
        double v;
        int r;
    } rounds[] = {{2.5, 3}, {-2.5, -3}, {-0.4, 0}, {0.49, 0}, {1e9 + 0.5, 1000000001}};
    for (const auto& c : rounds)
        EXPECT_EQ(dbRound(c.v), c.r) << c.v;

    // Known purposes have fixed short forms; others are cut to three characters. The numbered
    // forms take a single digit from 1 to 9, so drawing9 gives dr9, while drawing10 and dummy0 are
    // simply cut, to dra and dum.
    struct {
        const char* purpose;
        const char* shortName;
    } names[] = {{"drawing", "dwg"},  {"drawing1", "dr1"}, {"drawing9", "dr9"}, {"dummy", "dm"},
                 {"dummy7", "dm7"},   {"boundary", "bnd"}, {"blockage", "blk"}, {"text", "txt"},
                 {"pin", "pin"},      {"metal", "met"},    {"ab", "ab"},        {"", ""},
                 {"drawing10", "dra"}, {"dummy0", "dum"}};
    for (const auto& c : names)
        EXPECT_STREQ(shortLyrName(c.purpose), c.shortName) << c.purpose;
    EXPECT_STREQ(shortLyrName(nullptr), "n/a");

    char* copy = dbStrdup("abc");
    EXPECT_STREQ(copy, "abc");
    // The copy comes from array new and belongs to the caller, so it needs delete[] and not free.
    delete[] copy;
    EXPECT_EQ(dbStrdup(nullptr), nullptr);
}

TEST(NamesTest, NumbersWithEngineeringSuffixes)
{
    messageLog log;
    struct {
        const char* text;
        // Case is ignored, yet M alone is milli and only meg is 1e6. The suffix is taken out and
        // the rest is read as one number, so 1meg5 becomes 15 times 1e6.
        double value;
    } cases[] = {{"10n", 1e-8},   {"3MEG", 3e6},  {"1.5", 1.5},  {"1M", 1e-3},   {"1meg", 1e6},
                 {"2.5k", 2500},  {"4a", 4e-18},  {"4F", 4e-15}, {"7p", 7e-12},  {"2u", 2e-6},
                 {"3g", 3e9},     {"1e3", 1e3},   {"-2K", -2000}, {"1meg5", 15e6}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(getStringAsFloat(c.text), c.value) << c.text;
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(getStringAsFloat("abc"), 0);
    EXPECT_EQ(log.all(), "# ERROR: String abc cannot be converted to a float!\n");
    log.clear();
    // An ending letter removes every occurrence, so a stray one inside goes too.
    EXPECT_DOUBLE_EQ(getStringAsFloat("1n5n"), 15e-9);

    // The QString form edits its argument: the suffix is gone from text afterwards. The error
    // below therefore quotes x1, not x1m.
    QString text("5k");
    EXPECT_DOUBLE_EQ(getQStringAsFloat(text), 5000);
    EXPECT_EQ(text, "5");
    QString bad("x1m");
    EXPECT_EQ(getQStringAsFloat(bad), 0);
    EXPECT_EQ(log.all(), "# ERROR: String x1 cannot be converted to a float!\n");
}

TEST(NamesTest, PropertiesAsNumbers)
{
    messageLog log;
    cdb::properties props;
    props.addProp("d", 2.5, true);
    props.addProp("i", 7, true);
    props.addProp("s", "3k", true);
    props.addProp("junk", "zz", true);
    props.addProp("b", true, true);
    EXPECT_EQ(getPropAsFloat(props.findItem("d", true)), 2.5);
    EXPECT_EQ(getPropAsFloat(props.findItem("i", true)), 7.0);
    EXPECT_EQ(getPropAsFloat(props.findItem("s", true)), 3000.0);
    EXPECT_EQ(getPropAsFloat(nullptr), 0.0);
    EXPECT_EQ(getPropAsFloat(props.findItem("junk", true)), 0.0);
    // The whole log is compared, so a bad string property gives one message that names the
    // property, and no second one about the string zz itself.
    EXPECT_EQ(log.all(), "# ERROR: Property junk cannot be converted to a float!\n");
    // A boolean property is not a number and throws, whereas a null property quietly gives 0.
    EXPECT_NE(thrownText([&] { getPropAsFloat(props.findItem("b", true)); }).find("Hit unreachable"),
              std::string::npos);
}

TEST(NamesTest, ColourRamp)
{
    // Below the range the alpha is halved, 255 to 127, so 511 still fits and 512 gives an invalid
    // colour. At or above the top the colour is white with the alpha as passed.
    EXPECT_EQ(getColourMap(5, 10, 20, 255, false), QColor(0, 0, 224, 127));
    EXPECT_FALSE(getColourMap(5, 10, 20, 512, false).isValid());
    EXPECT_EQ(getColourMap(5, 10, 20, 511, false).alpha(), 255);
    EXPECT_EQ(getColourMap(20, 10, 20, 255, false), QColor(255, 255, 255, 255));
    EXPECT_EQ(getColourMap(30, 10, 20, 100, false), QColor(255, 255, 255, 100));
    // 12.5 lies a quarter of the way from 10 to 20. The ramp has 6 x 256 = 1536 steps, so this is
    // step 384: band 1, offset 128. Cyan has then lost 128 of its blue, leaving 127.
    EXPECT_EQ(getColourMap(12.5, 10, 20, 255, false), QColor(0, 255, 127));
    EXPECT_FALSE(getColourMap(12.5, 10, 20, 256, false).isValid());
    // Band starts: blue, cyan, green, yellow, red, magenta.
    QColor starts[] = {QColor(0, 0, 255), QColor(0, 255, 255), QColor(0, 255, 0),
                       QColor(255, 255, 0), QColor(255, 0, 0), QColor(255, 0, 255)};
    // With the range 0 to 1536 each band is 256 wide. The 1e-9 moves the value just past the band
    // edge and, for band 0, above the minimum.
    for (int band = 0; band < 6; ++band)
        EXPECT_EQ(getColourMap(band * 256 + 1e-9, 0, 1536, 255, false), starts[band]) << band;
    // Logarithmic: 100 lies half way between 10 and 1000.
    EXPECT_EQ(getColourMap(100, 10, 1000, 255, true), QColor(255, 255, 0));
    // A range whose minimum exceeds its maximum gives black, with the linear and the logarithmic
    // scale alike.
    EXPECT_EQ(getColourMap(25, 20, 10, 255, false), QColor(0, 0, 0));
    EXPECT_EQ(getColourMap(5, -10, -20, 255, true), QColor(0, 0, 0));
}

TEST(NamesTest, DateStamp)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    unsigned char* stamp = db_DateTime();
    // The stamp counts years from 2000 and months from 1, while tm counts years from 1900 and
    // months from 0.
    EXPECT_EQ(stamp[0], local.tm_year + 1900 - 2000);
    EXPECT_EQ(stamp[1], local.tm_mon + 1);
    EXPECT_EQ(stamp[2], local.tm_mday);
    // Both calls return one buffer, so a pointer kept from the first call is not a private copy.
    EXPECT_EQ(db_DateTime(), stamp);
}

TEST(NamesTest, TextBoxesForAlignment)
{
    // A 10 x 6 box at (100, 50); origin y 20.
    struct {
        db_TextAlign align;
        QRect box;
    } cases[] = {
        {topLeft, QRect(QPoint(100, 20), QPoint(109, 25))},
        {centreLeft, QRect(QPoint(100, 17), QPoint(109, 22))},
        {bottomLeft, QRect(QPoint(100, 14), QPoint(109, 19))},
        {topCentre, QRect(QPoint(95, 20), QPoint(104, 25))},
        {centreCentre, QRect(QPoint(95, 17), QPoint(104, 22))},
        {bottomRight, QRect(QPoint(90, 14), QPoint(99, 19))},
        {centreRight, QRect(QPoint(90, 17), QPoint(99, 22))},
    };
    // The passed x of 999 shows up in no result: only the origin's y is used. Horizontally the box
    // moves by 0, w / 2 = 5 or w = 10 to the left. Vertically its top becomes 20, 20 - 3 or 20 -
    // 6.
    for (const auto& c : cases) {
        QRect box(QPoint(100, 50), QPoint(109, 55));
        translateAlign(c.align, QPoint(999, 20), box);
        EXPECT_EQ(box, c.box) << c.align;
    }
    QRect box(QPoint(100, 50), QPoint(109, 55));
    // An alignment outside the known values leaves the box where it was.
    translateAlign(db_TextAlign(9), QPoint(0, 0), box);
    EXPECT_EQ(box, QRect(QPoint(100, 50), QPoint(109, 55)));
}

TEST(NamesTest, TextBoxesForRotation)
{
    struct {
        orient_t o;
        int dx, dy, ret;
    } cases[] = {{R90, -6, -6, 6},  {MYR90, -6, -6, 6}, {R180, 0, -12, 12}, {MX, 0, -12, 12},
                 {R270, 6, -6, 6},  {MXR90, -6, 0, 6},  {MY, 0, -6, 6},     {R0, 0, 0, 5},
                 {orient_t(9), 0, 0, 5}};
    // Shifts are multiples of the height 6: R90 moves by one height each way, R180 by two upwards.
    // R0 and an unknown orientation do not move the box and return 5. The flags become 33 in every
    // row.
    for (const auto& c : cases) {
        QRect box(QPoint(100, 50), QPoint(109, 55));
        unsigned flags = 0;
        EXPECT_EQ(translateRotation(c.o, box, flags), c.ret) << c.o;
        EXPECT_EQ(flags, 33u);
        EXPECT_EQ(box, QRect(QPoint(100 + c.dx, 50 + c.dy), QPoint(109 + c.dx, 55 + c.dy))) << c.o;
    }
}

TEST(NamesTest, HostMainWindow)
{
    // This has to run before host exists. The window is found by its object name, so otherWindow,
    // created first, must not be returned.
    EXPECT_EQ(appWindow(), nullptr);
    QMainWindow other;
    other.setObjectName("otherWindow");
    QMainWindow host;
    host.setObjectName("guiAppWindow");
    EXPECT_EQ(appWindow(), &host);
    QProgressBar bar;
    sizeStatusProgressBar(&bar);
    // Equal minimum and maximum sizes fix the bar at 200 x 20. A null bar is accepted.
    EXPECT_EQ(bar.minimumSize(), QSize(200, 20));
    EXPECT_EQ(bar.maximumSize(), QSize(200, 20));
    sizeStatusProgressBar(nullptr);
}
