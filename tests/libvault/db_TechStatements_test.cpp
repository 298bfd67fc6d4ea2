/*
 * Feeds technology text to the loader and checks what the statements leave behind: layer records,
 * styles, rules, connections and the device map in the technology, vias and multi-part path rules
 * in the library. A helper loads three layers first, so that rule statements have layers to name;
 * the tests then compare stored values, the result of the load and the logged messages. A faulty
 * rule statement is reported and the load goes on, while a wrong LAYER word count or a refused
 * stipple size makes the load return false. The merge argument decides what an earlier load leaves
 * in place, so the order of loads inside a test matters.
 */
#include <QBrush>
#include <QPen>

#include <cstring>

#include "db_MppRule.h"
#include "db_Via.h"
#include "db_techtext.h"

using cdb::techFile;

namespace {

const char* const s_layers = "LAYER m1 drawing 31 0 (0,0,255) t t solid plain ;\n"
                             "LAYER via1 drawing 32 0 (255,0,0) t t solid plain ;\n"
                             "LAYER m2 drawing 33 0 (0,255,0) t t solid plain ;\n";

struct TechStatementsTest : techTextTest {
    // Loads the three layers above, then text, with the log cleared between.
    bool withLayers(const std::string& text, bool merge = false, bool verbose = false)
    {
        EXPECT_TRUE(load(s_layers));
        log.clear();
        // The result is that of this second load alone. Even with merge false it keeps the three
        // layers just loaded, although it empties most rule lists, as TwoLayerRulesAndTables
        // shows.
        return load(text, merge, verbose);
    }
    // Gives the live record, so a later load shows through a reference kept by the caller. The
    // name must be defined: an unknown one gives a negative number, for which layerTable throws.
    cdb::Layer& rec(const char* name) { return tech->layerTable(layer(name)); }
    std::vector<std::pair<int16_t, int16_t>> pairs(const char* name)
    {
        return *tech->getLayerGDSPair(layer(name));
    }
};

using pairList = std::vector<std::pair<int16_t, int16_t>>;

} // namespace

// Covers the words after the purpose: export pairs, import pair, colour, two flags, fill style,
// line style, then an optional third flag and mask number. Bad values are reported or replaced,
// yet the load still returns true for every row.
TEST_F(TechStatementsTest, LayerStatementFields)
{
    struct row {
        const char* words; // after "LAYER a drawing"
        int gds, datatype;
        // The whole list of export pairs in order, not just additions to the import pair held in
        // gds and datatype.
        pairList extra;
        QColor colour;
        // Null means that the row makes no check of the log, not that the log must be empty.
        const char* message;
    };
    const QColor grey(128, 128, 128, 255);
    // The first word is a comma-separated export list, the second the import pair. In 5:3,6:0,5:3
    // the repeated 5:3 is dropped, leaving {5,3} and {6,0}. With 7 2:9 the import pair is 2 and 9,
    // and the export 7, having no datatype, is kept as {7,-1}. A bad export item costs only
    // itself, so 6:0 survives after 70000:0 and 6:x, whereas a bad import pair leaves 0 and 0.
    // QColor() is an invalid colour and does not compare equal to black.
    const row rows[] = {
        {"5 3 (255,0,0) t t solid plain", 5, 3, {{5, 3}}, QColor(255, 0, 0, 255), nullptr},
        {"5 3 (255,0,0,128) t t solid plain", 5, 3, {{5, 3}}, QColor(255, 0, 0, 128), nullptr},
        {"5 3 (255,0,0,1,2) t t solid plain", 5, 3, {{5, 3}}, QColor(255, 0, 0, 255), nullptr},
        {"5 3 (300,0,0) t t solid plain", 5, 3, {{5, 3}}, grey,
         "Line 1: Bad RGB (300,0,0), setting to default."},
        {"5 3 (1,2) t t solid plain", 5, 3, {{5, 3}}, grey, "Line 1: Bad RGB (1,2,), setting to default."},
        {"5 3 (x,7,8) t t solid plain", 5, 3, {{5, 3}}, QColor(0, 7, 8), "Line 1: Bad RGB r (0)."},
        {"5 3 (1,2,3,999) t t solid plain", 5, 3, {{5, 3}}, QColor(), nullptr},
        {"5:3,6:0,5:3 5:3 (0,0,0) t t solid plain", 5, 3, {{5, 3}, {6, 0}}, QColor(0, 0, 0), nullptr},
        {"0:0 0:0 (0,0,0) t t solid plain", 0, 0, {{0, 0}}, QColor(0, 0, 0), nullptr},
        {"7 2:9 (0,0,0) t t solid plain", 2, 9, {{7, -1}}, QColor(0, 0, 0), nullptr},
        {"70000 -1 (0,0,0) t t solid plain", 0, 0, {{0, 0}}, QColor(0, 0, 0),
         "Line 1: Bad layernum 70000, setting to 0"},
        {"5:3:1,6:0 1:2:3 (0,0,0) t t solid plain", 0, 0, {{6, 0}}, QColor(0, 0, 0),
         "Line 1: Invalid export pair specified: 5:3:1. Should be of form N:M"},
        {"70000:0,6:x,6:0 5:3 (0,0,0) t t solid plain", 5, 3, {{6, 0}}, QColor(0, 0, 0),
         "Line 1: Invalid export pair specified: 70000:0. Should be of form N:M"},
        {"1 5:70000 (0,0,0) t t solid plain", 0, 0, {{1, -1}}, QColor(0, 0, 0),
         "Line 1: Invalid import pair specified: 5:70000. Should be of form N:M"},
    };
    // Each row gets a new library, so that layer a and its pairs start fresh. The tech pointer has
    // to be fetched again from the new library before anything is loaded through it.
    for (const row& r : rows) {
        db::deleteLib(lib);
        lib = new cdb::library("techtextlib");
        tech = lib->tech();
        log.clear();
        EXPECT_TRUE(load(std::string("LAYER a drawing ") + r.words + " ;")) << r.words;
        short l = layer("a");
        // An assertion rather than an expectation, because the pair list is dereferenced below and
        // getLayerGDSPair gives null for a layer outside the table.
        ASSERT_GE(l, 0) << r.words;
        EXPECT_EQ(tech->getLayerGdsLayer(l), r.gds) << r.words;
        EXPECT_EQ(tech->getLayerDataType(l), r.datatype) << r.words;
        EXPECT_EQ(*tech->getLayerGDSPair(l), r.extra) << r.words;
        EXPECT_EQ(tech->color(l), r.colour) << r.words;
        EXPECT_EQ(tech->getPen(l)->color(), r.colour) << r.words;
        if (r.message) {
            EXPECT_TRUE(logged(r.message)) << r.words << "\n" << log.all();
        }
    }
    if (true) {
        log.clear();
        // F and false are both read as false. Layer q leaves out the last two words and gets true
        // for m_valid and 0 for the mask number, while p sets them to false and 3. No style s or l
        // exists, yet both names stay on the record and the missing styles are reported
        // separately.
        EXPECT_TRUE(load("LAYER p drawing 1 1 (1,1,1) F false s l f 3 ;\n"
                         "LAYER q drawing 1 1 (1,1,1) t t s l ;\n"
                         "LAYER r drawing 1 1 (1,1,1) t t s l t x ;"));
        const cdb::Layer& p = tech->layerTable(layer("p"));
        EXPECT_FALSE(p.m_selectable);
        EXPECT_FALSE(p.m_visible);
        EXPECT_FALSE(p.m_valid);
        EXPECT_EQ(p.m_maskNum, 3);
        EXPECT_STREQ(p.m_stippleName, "s");
        EXPECT_STREQ(p.m_lineStyleName, "l");
        const cdb::Layer& q = tech->layerTable(layer("q"));
        EXPECT_TRUE(q.m_valid && q.m_visible && q.m_selectable);
        EXPECT_EQ(q.m_maskNum, 0);
        // The order value counts the LAYER statements of the load.
        EXPECT_EQ(p.m_order, 0);
        EXPECT_EQ(q.m_order, 1);
        EXPECT_TRUE(logged("Line 3: Bad MASK number x"));
        EXPECT_TRUE(logged("Fill style s not defined."));
        EXPECT_TRUE(logged("Line style l not defined."));
    }
}

// A LAYER statement with a wrong number of words ends the whole load, unlike a bad value inside
// one. The two samples have 9 and 13 words, keyword included; 10 and 12 words are accepted in the
// test above.
TEST_F(TechStatementsTest, LayerWordCountStopsTheLoad)
{
    const short current = tech->getCurrentLayer();
    for (const char* bad : {"LAYER b drawing 1 1 (1,1,1) t t solid ;",
                            "LAYER b drawing 1 1 (1,1,1) t t solid plain t 0 extra ;"}) {
        log.clear();
        EXPECT_FALSE(load(std::string("LAYER a drawing 1 1 (1,1,1) t t solid plain ;\n") + bad +
                          "\nLAYER c drawing 1 1 (1,1,1) t t solid plain ;"));
        EXPECT_TRUE(logged("Line 2: Invalid number of LAYER parameters")) << log.all();
        // Nothing is rolled back: layer a was read before the faulty line and stays, while c comes
        // after it and is not reached.
        EXPECT_GE(layer("a"), 0);
        EXPECT_LT(layer("c"), 0);
        // A stopped load skips the closing pass.
        EXPECT_EQ(tech->getCurrentLayer(), current);
    }
    // A load that runs to its end does reach the closing pass, which leaves layer 0 as the current
    // one.
    EXPECT_TRUE(load("LAYER z drawing 1 1 (1,1,1) t t solid plain ;"));
    EXPECT_EQ(tech->getCurrentLayer(), 0);
}

// Covers bit patterns, the named fills, the order of the list and the refusal of sizes. Pattern
// bytes are checked directly because each definition is spread over a store of 32 rows with 4
// bytes each.
TEST_F(TechStatementsTest, Stipples)
{
    // 70 bits are enough for 8 x 8 with six left over, which are ignored. 63 bits fall one short
    // of 64 and are refused further down.
    std::string bits70, bits63;
    // Ones stand at 0, 9, 18 and so on up to 63. Bit 9 is row 1, column 1 in a grid eight wide,
    // and bit 63 is row 7, column 7.
    for (int i = 0; i < 70; ++i)
        bits70 += i % 9 == 0 ? "1 " : "0 ";
    for (int i = 0; i < 63; ++i)
        bits63 += "1 ";
    EXPECT_TRUE(load("STIPPLE s8 STIPPLE " + bits70 + ";\nSTIPPLE h HOLLOW ;\nSTIPPLE f SOLID ;\n"
                     "STIPPLE x CROSSED ;\nSTIPPLE u PLAID ;"));
    EXPECT_TRUE(logged("Line 5: Unknown fill style")) << log.all();
    // Looked up by name, which gives the stipple record; the overload taking a layer number gives
    // the pattern bytes that the layer uses.
    const cdb::stipple* s = tech->getStipple("s8");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->xbits, 8);
    // Bits 0, 9, 18, ... of the first 64: row r has column r set (the
    // diagonal), tiled over the store.
    for (int r = 0; r < 32; ++r)
        EXPECT_EQ(s->pattern[r * 4 + 2], uint8_t(1u << (r % 8))) << r;
    // One byte is sampled from each store: a hollow fill is all zeros there and a solid one all
    // ones.
    EXPECT_EQ(tech->getStipple("h")->pattern[5], 0);
    EXPECT_EQ(tech->getStipple("f")->pattern[77], 0xff);
    EXPECT_TRUE(techFile::checkIfCross(tech->getStipple("x")->pattern, 32, 32));
    // The unknown word PLAID is reported, but the stipple is still added and gets the same crossed
    // pattern as CROSSED.
    EXPECT_EQ(tech->getStipple("u")->fill, 4);
    EXPECT_TRUE(techFile::checkIfCross(tech->getStipple("u")->pattern, 32, 32));
    // Later definitions go in front; with verbose they are refused.
    EXPECT_STREQ(tech->getStippleTable()->name, "u");
    // Counted before the merging load, because redefining h adds an entry instead of changing the
    // old one. The lookup then finds the new h, as it stands in front of the hollow one. With
    // verbose the third definition is turned down, so the fill stays SOLID.
    const int count = tech->stippleCount();
    EXPECT_TRUE(load("STIPPLE h SOLID ;", true));
    EXPECT_EQ(tech->getStipple("h")->fill, SOLID);
    EXPECT_EQ(tech->stippleCount(), count + 1);
    EXPECT_TRUE(load("STIPPLE h HOLLOW ;", true, true));
    EXPECT_EQ(tech->getStipple("h")->fill, SOLID);
    EXPECT_TRUE(logged("Line 1: Stipple h already defined, ignoring.")) << log.all();
    // Sizes other than the square store sizes stop the load; the stipple
    // stays in the list.
    log.clear();
    EXPECT_FALSE(load("STIPPLE s7 STIPPLE " + bits63 + ";"));
    EXPECT_TRUE(logged("Line 1: Stipple size must be one of")) << log.all();
    EXPECT_NE(tech->getStipple("s7"), nullptr);
    // A stipple without any bits stops the load as well.
    EXPECT_FALSE(load("STIPPLE s0 STIPPLE ;"));
}

// Custom dashes are written as single on and off bits but stored as run lengths: 1 1 1 0 0 becomes
// 3 on, 2 off. Qt reads the first number as a dash, so 0 1 x, which begins with an off bit, needs
// a leading 0 and gives 0, 1, 1, with x counted as off.
TEST_F(TechStatementsTest, LineStyles)
{
    EXPECT_TRUE(load("LINE w1 1 SOLID ;\nLINE c 2 CUSTOM 1 1 1 0 0 ;\nLINE d 3 CUSTOM 0 1 x ;\n"
                     "LINE u 4 WAVY ;\nLINE short 2 ;"));
    // Walks the list from its front, where new styles are put, so the latest definition of a name
    // would be found first. A missing name gives null, which the checks below do not expect.
    auto find = [this](const char* name) {
        for (cdb::lineStyle* ls = tech->getLineTable(); ls; ls = ls->next)
            if (std::strcmp(ls->name, name) == 0)
                return ls;
        // The cast is needed because a lambda without a stated return type must return the same
        // type everywhere, and a bare nullptr has a type of its own.
        return static_cast<cdb::lineStyle*>(nullptr);
    };
    // Width 1 is stored as 0, which Qt draws as a one-pixel cosmetic line; 2 and 3 are stored as
    // written.
    EXPECT_EQ(find("w1")->width, 0);
    EXPECT_EQ(find("c")->dashes, (QList<double>{3, 2}));
    EXPECT_EQ(find("d")->dashes, (QList<double>{0, 1, 1}));
    EXPECT_EQ(find("d")->width, 3);
    EXPECT_EQ(find("u")->style, 0);
    EXPECT_TRUE(logged("Line 4: Unknown line style"));
    EXPECT_TRUE(logged("Line 5: expecting at least 4 parameters, 3 given."));
    // The list still starts with u, so the statement for short, having too few words, added
    // nothing.
    EXPECT_STREQ(tech->getLineTable()->name, "u");
    // The closing pass hands the style to the layers that name it.
    EXPECT_TRUE(load("LAYER a drawing 1 1 (1,1,1) t t solid c ;", true));
    // That load had to merge, since style c was defined by the load before it. Type, dashes, width
    // and pen of the layer are now all taken from that style.
    short a = layer("a");
    EXPECT_EQ(tech->getLineType(a), Qt::CustomDashLine);
    EXPECT_EQ(*tech->getLineDashes(a), (QList<double>{3, 2}));
    EXPECT_EQ(tech->getLineWidth(a), 2);
    EXPECT_EQ(tech->getPen(a)->style(), Qt::CustomDashLine);
}

// Lengths are scaled by 1000 and areas by 1000000, so MINAREA 0.01 becomes 10000. MINWIDTH cuts
// off the fraction: 0.0035 gives 3, and 1.001 comes out just below 1001 and gives 1000.
// MINEOLSPACE rounds instead, so the same two inputs give 1001 and 4.
TEST_F(TechStatementsTest, SingleValueRulesAndConversions)
{
    struct row {
        const char* statement;
        // A pointer to the reader that matches the statement, so one loop can serve every rule.
        int (techFile::*get)(short) const;
        int expected;
    };
    const row rows[] = {
        {"MINWIDTH m1 drawing 1.001", &techFile::getLayerWidth, 1000},
        {"MINWIDTH m1 drawing 0.0035", &techFile::getLayerWidth, 3},
        {"MINWIDTH m1 drawing x", &techFile::getLayerWidth, 0},
        {"MINDIAGWIDTH m1 drawing 0.25", &techFile::getLayerDiagWidth, 250},
        {"MINSPACE m1 drawing 0.12", &techFile::getLayerSpacing, 120},
        {"MINDIAGSPACE m1 drawing 0.13", &techFile::getLayerDiagSpacing, 130},
        {"MINAREA m1 drawing 0.01", &techFile::getLayerArea, 10000},
        {"MINHOLEAREA m1 drawing 0.2", &techFile::getLayerHoleArea, 200000},
        {"PITCH m1 drawing 0.4", &techFile::getLayerPitch, 400},
        {"OFFSET m1 drawing -0.2", &techFile::getLayerOffset, -200},
        {"MINEOLSPACE m1 drawing 1.001 0.0035 0.05", &techFile::getLayerEolSpace, 1001},
        {"MINEOLSPACE m1 drawing 1.001 0.0035 0.05", &techFile::getLayerEolWidth, 4},
        {"MINEOLSPACE m1 drawing 1.001 0.0035 0.05", &techFile::getLayerEolWithin, 50},
    };
    for (const row& r : rows) {
        EXPECT_TRUE(withLayers(std::string(r.statement) + " ;")) << r.statement;
        EXPECT_EQ((tech->*r.get)(layer("m1")), r.expected) << r.statement;
        // Without verbose nothing is logged, not even for the value x, which is stored as 0.
        EXPECT_EQ(log.all(), "") << r.statement;
    }
    // Verbose reports the value as written.
    EXPECT_TRUE(withLayers("MINWIDTH m1 drawing 1.001 ;", false, true));
    EXPECT_TRUE(logged("Layer m1 purpose drawing minWidth rule 1.0010")) << log.all();
}

// Rule statements that fail are reported and skipped, and the load still succeeds. The word counts
// in the messages include the keyword, so MFGGRID alone counts as 1 given.
TEST_F(TechStatementsTest, RuleStatementErrors)
{
    struct row {
        const char* statement;
        const char* message;
    };
    // The spacing tables fail in different ways: no PARALLELRUNLENGTH, one space where two run
    // lengths need two, run lengths that go down from 1 to 0, and no WIDTH row at all. MINAREA
    // 3000 would be 3000000000 after scaling, above the int limit of 2147483647.
    const row rows[] = {
        {"MINWIDTH m1 drawing", "Line 1: expecting 4 parameters, 3 given."},
        {"MINWIDTH m9 drawing 1", "Line 1: Layer 'm9' purpose 'drawing' not found!"},
        {"MINSPACE m1 drawing 1 2", "Line 1: expecting 4 or 6 parameters, 5 given."},
        {"MINSPACE m9 drawing m2 drawing 1", "Line 1: Layer 'm9' purpose 'drawing' not found!"},
        {"MINENC m1 drawing m2", "Line 1: expecting 6 parameters, 4 given."},
        {"MINENC m1 drawing m9 drawing 1", "Line 1: Layer 'm9' purpose 'drawing' not found!"},
        {"MINEOLSPACE m1 drawing 1 2", "Line 1: expecting 6 parameters, 5 given."},
        {"FUNCTION m1 drawing", "Line 1: expecting 4 parameters, 3 given."},
        {"ROUTINGDIR m1 drawing DIAGONAL",
         "Line 1: Layer 'm1' purpose 'drawing' has unknown routing dir DIAGONAL"},
        {"METLYR m1 drawing HEIGHT 1 THICKNESS", "Line 1: expecting 9 parameters, 6 given."},
        {"VIALYR m1 drawing HEIGHT 1", "Line 1: expecting 7 or 9 parameters, 5 given."},
        {"METLYR m1 drawing HIGH 1 THICKNESS 2", "Line 1: Invalid keyword HIGH, expecting HEIGHT!"},
        {"METLYR m1 drawing HEIGHT 1 THICK 2", "Line 1: Invalid keyword THICK, expecting THICKNESS!"},
        {"VIALYR m1 drawing HEIGHT 1 THICKNESS 2 EPS 3",
         "Line 1: Invalid keyword EPS, expecting EPSILON!"},
        {"DIELECTRIC m1 drawing HEIGHT 1 THICKNESS 2 EPS 3",
         "Line 1: Invalid keyword EPS, expecting EPSILON!"},
        {"DIELECTRIC a b", "Line 1: expecting 9 parameters, 3 given."},
        {"MFGGRID", "Line 1: expecting 2 parameters, 1 given."},
        {"USEMINSPACING OBSTRUCTION ON", "Line 1: expecting USEMINSPACING OBS ON or OFF."},
        {"MINSPACETABLE m1 drawing WIDTH 0 1 2 3", "Line 1: expecting MINSPACETABLE layer purpose"},
        {"MINSPACETABLE m1 drawing PARALLELRUNLENGTH 0 1 WIDTH 0 0.1",
         "Line 1: bad MINSPACETABLE for layer 'm1' purpose 'drawing'"},
        {"MINSPACETABLE m1 drawing PARALLELRUNLENGTH 1 0 WIDTH 0 0.1 0.2",
         "Line 1: bad MINSPACETABLE for layer 'm1' purpose 'drawing'"},
        {"MINSPACETABLE m1 drawing PARALLELRUNLENGTH 0 1 2 3 4", "Line 1: bad MINSPACETABLE"},
        // Products that do not fit in an int are refused, not wrapped.
        {"MINAREA m1 drawing 3000", "Line 1: Value 3000.0000 does not fit in database units"},
        {"MINWIDTH m1 drawing 1e300", "does not fit in database units"},
        {"MINEOLSPACE m1 drawing 1 nan 1", "does not fit in database units"},
    };
    for (const row& r : rows) {
        EXPECT_TRUE(withLayers(std::string(r.statement) + " ;")) << r.statement;
        EXPECT_TRUE(logged(r.message)) << r.statement << "\n" << log.all();
        const cdb::Layer& m1 = rec("m1");
        // Nothing may be half stored. METLYR with HEIGHT 1 THICK 2 has a good height before the
        // bad keyword, yet m_height stays 0; likewise the good first value of MINEOLSPACE is
        // dropped when nan follows. One sum covers four fields, since no row writes a negative
        // value to them.
        EXPECT_EQ(m1.m_width + m1.m_area + m1.m_eolSpace + m1.m_height, 0) << r.statement;
        EXPECT_EQ(m1.m_function, NONE) << r.statement;
        EXPECT_TRUE(m1.m_tableWidths.empty()) << r.statement;
    }
}

// Keywords are accepted in either case. The word metal is no known function and gives NONE without
// a message, and MFGGRID 0 leaves the earlier 0.001 in place.
TEST_F(TechStatementsTest, FunctionsDirectionsHeightsGrid)
{
    EXPECT_TRUE(withLayers("FUNCTION m1 drawing routing ; FUNCTION m2 drawing metal ;"
                           "FUNCTION via1 drawing Masterslice ;"
                           "ROUTINGDIR m1 drawing vertical ; ROUTINGDIR m2 drawing NONE ;"
                           "MFGGRID 0.001 ; MFGGRID 0 ; USEMINSPACING obs on ;"));
    EXPECT_EQ(rec("m1").m_function, ROUTING);
    EXPECT_EQ(rec("m2").m_function, NONE);
    EXPECT_EQ(rec("via1").m_function, MASTERSLICE);
    EXPECT_EQ(rec("m1").m_dir, VERTICAL);
    EXPECT_EQ(rec("m2").m_dir, NODIR);
    EXPECT_DOUBLE_EQ(tech->m_mfgGrid, 0.001);
    EXPECT_TRUE(tech->m_useMinSpacingObs);
    // Merged, so the layers' settings carry on. A word such as maybe switches the option off
    // rather than leaving it on.
    EXPECT_TRUE(load("USEMINSPACING OBS maybe ;", true));
    EXPECT_FALSE(tech->m_useMinSpacingObs);
    // The later of FUNCTION and METLYR decides the function.
    EXPECT_TRUE(load("FUNCTION m2 drawing CUT ; METLYR m2 drawing HEIGHT 1.5 THICKNESS 0.3 ;"
                     "VIALYR via1 drawing height 1 thickness 0.2 epsilon 4.1 ;",
                     true));
    EXPECT_EQ(rec("m2").m_function, ROUTING);
    EXPECT_EQ(rec("m2").m_height, 1500);
    EXPECT_EQ(rec("m2").m_thickness, 300);
    // METLYR gave no EPSILON, so the value is 3.9; via1 names its own and gets 4.1.
    EXPECT_DOUBLE_EQ(rec("m2").m_epsilon, 3.9);
    EXPECT_EQ(rec("via1").m_function, CUT);
    EXPECT_DOUBLE_EQ(rec("via1").m_epsilon, 4.1);
    // Still empty since the log was cleared before the first statement, so the unknown function,
    // the zero grid and maybe all passed silently.
    EXPECT_EQ(log.all(), "");
}

// A two-layer MINSPACE is entered twice, once on each layer, with the second copy marked as
// mirrored. Enclosure is held on the first layer alone, which is why via1 has no such rule. Equal
// statements are not merged: two of them give two rules per layer.
TEST_F(TechStatementsTest, TwoLayerRulesAndTables)
{
    EXPECT_TRUE(withLayers("MINSPACE m1 drawing m2 drawing 0.2 ; MINSPACE m1 drawing m2 drawing 0.2 ;"
                           "MINENC m1 drawing via1 drawing 0.05 ; MINEXT m2 drawing via1 drawing 0.01 ;"
                           "MINOVLP m2 drawing m1 drawing 0.03 ; MINDIAGSPACE m1 drawing m2 drawing 5 ;"
                           "MINSPACETABLE m1 drawing PARALLELRUNLENGTH 0 1.0 WIDTH 0 0.1 0.2 "
                           "WIDTH 0.5 0.3 0.4 ;"));
    short m1 = layer("m1"), m2 = layer("m2"), v1 = layer("via1");
    auto spacing = tech->layerSpacingRules(m1);
    ASSERT_EQ(spacing.size(), 2u);
    EXPECT_EQ(spacing[0].layer, m2);
    EXPECT_EQ(spacing[0].value, 200);
    EXPECT_FALSE(spacing[0].mirrored);
    auto mirrored = tech->layerSpacingRules(m2);
    ASSERT_EQ(mirrored.size(), 2u);
    EXPECT_TRUE(mirrored[0].mirrored);
    EXPECT_EQ(mirrored[0].layer, m1);
    EXPECT_EQ(tech->getLayerEnc(m1, v1), 50);
    EXPECT_TRUE(tech->enclosureRules(v1).empty());
    EXPECT_EQ(tech->getLayerExt(m2, v1), 10);
    EXPECT_EQ(tech->getLayerOvlp(m2, m1), 30);
    // The two-layer form of MINDIAGSPACE does not touch the layer's own diagonal spacing.
    EXPECT_EQ(tech->getLayerDiagSpacing(m1), 0);
    EXPECT_EQ(tech->getLayerSpacingTableNumWidths(m1), 2);
    // Both indexes count from 0, so this is width 0.5 with run length 1.0, written as 0.4 and
    // stored as 400.
    EXPECT_EQ(tech->getLayerSpacingTableSpace(m1, 1, 1), 400);
    // A load without merge empties spacing, enclosure and overlap lists and
    // the tables, but keeps extension rules.
    EXPECT_TRUE(load("MFGGRID 0.01 ;"));
    EXPECT_TRUE(tech->layerSpacingRules(m1).empty());
    EXPECT_TRUE(tech->layerSpacingRules(m2).empty());
    EXPECT_EQ(tech->getLayerEnc(m1, v1), 0);
    EXPECT_EQ(tech->getLayerOvlp(m2, m1), 0);
    EXPECT_EQ(tech->getLayerSpacingTableNumWidths(m1), 0);
    EXPECT_EQ(tech->getLayerExt(m2, v1), 10);
}

// TO and BY may come in either order, and the first two statements describe the same connection,
// so it is stored once. Without BY the middle layer is -1. The reversed pair m2 to m1 counts as a
// connection of its own.
TEST_F(TechStatementsTest, Connections)
{
    EXPECT_TRUE(withLayers("CONNECT m1 drawing TO m2 drawing BY via1 drawing ;"
                           "CONNECT m1 drawing BY via1 drawing TO m2 drawing ;"
                           "CONNECT m2 drawing to m1 drawing ;"));
    ASSERT_EQ(tech->getNumConnLayers(), 2);
    EXPECT_EQ(*tech->getConnLayer(0), (cdb::connectLayer{layer("m1"), layer("via1"), layer("m2")}));
    EXPECT_EQ(*tech->getConnLayer(1), (cdb::connectLayer{layer("m2"), -1, layer("m1")}));
    const std::pair<const char*, const char*> bad[] = {
        {"CONNECT m1 drawing BY via1 drawing", "Line 1: CONNECT has no TO layer!"},
        {"CONNECT m1 drawing TO m2", "Line 1: expecting 6 or 9 parameters, 5 given."},
        {"CONNECT m1 drawing VIA via1 drawing", "Line 1: bad token VIA!"},
        {"CONNECT m1 drawing TO m2 drawing TO m2 drawing", "Line 1: TO given twice!"},
        {"CONNECT m1 drawing BY m9 drawing", "Line 1: Layer 'm9' purpose 'drawing' not found!"},
    };
    for (auto [statement, message] : bad) {
        EXPECT_TRUE(withLayers(std::string(statement) + " ;")) << statement;
        EXPECT_TRUE(logged(message)) << statement << "\n" << log.all();
        // The two connections from the first load are gone too, as these loads do not merge.
        EXPECT_EQ(tech->getNumConnLayers(), 0) << statement;
    }
}

TEST_F(TechStatementsTest, Vias)
{
    EXPECT_TRUE(withLayers("VIA v1 m1 drawing 0.1 0.1 -0.1 -0.1 via1 drawing -0.05 -0.05 0.05 0.05 ;"
                           "VIA empty ; VIA v2 m1 drawing 0 0 1 1 m9 drawing 0 0 1 1 m2 drawing 0 0 2 2 ;"
                           "VIA short m1 drawing 0 0 1 ;"));
    EXPECT_TRUE(logged("Line 1: Missing via parameters! (6)")) << log.all();
    cdb::via* v1 = lib->getViaByName("v1");
    ASSERT_NE(v1, nullptr);
    EXPECT_TRUE(v1->getViaDefault());
    EXPECT_EQ(v1->layers()->m_rect, cdb::Rect(-100, -100, 100, 100));
    EXPECT_EQ(v1->getNumLayers(), 2);
    EXPECT_EQ(lib->getViaByName("empty")->getNumLayers(), 0);
    // Both m1 and m2 are defined, yet just one layer is kept, so the unknown m9 between them costs
    // more than its own rectangle.
    EXPECT_EQ(lib->getViaByName("v2")->getNumLayers(), 1);
    EXPECT_EQ(lib->getViaByName("short"), nullptr);
    // A redefinition replaces the layers in place; its box covers only them.
    const short index = lib->getViaIndexByName("v1");
    // The v1 pointer taken before this load is used again after it, which relies on the via object
    // being reused. Had the old box been kept, the new one would start at -100 rather than 1000.
    EXPECT_TRUE(load("VIA v1 m2 drawing 1 1 2 3 ;", true, true));
    EXPECT_TRUE(logged("Overwriting via v1")) << log.all();
    EXPECT_EQ(lib->getViaIndexByName("v1"), index);
    EXPECT_EQ(v1->getNumLayers(), 1);
    EXPECT_EQ(v1->bBox(), cdb::Rect(1000, 1000, 2000, 3000));
}

// Statements with the same name in one load add layers to one rule, so g ends with two. The plain
// form has 11 words; OFFSET adds two, SPACE with LENGTH four, and both together six. Rule k has
// SPACE without LENGTH, which gives 13 words where 15 are needed, and is not created.
TEST_F(TechStatementsTest, MultiPartPathRules)
{
    EXPECT_TRUE(withLayers(
        "MPP g LAYER m1 drawing WIDTH 0.5 BEGEXT 0.01 ENDEXT 0.02 ;"
        "MPP g LAYER via1 drawing WIDTH 0.1 BEGEXT 0 ENDEXT 0 SPACE 0.2 LENGTH 0.1 OFFSET -0.3 ;"
        "MPP h LAYER m2 drawing WIDTH 0 BEGEXT 0 ENDEXT 0 OFFSET 0.7 ;"
        "MPP k LAYER m2 drawing WIDTH 1 BEGEXT 0 ENDEXT 0 SPACE 1 ;"));
    EXPECT_TRUE(logged("Line 1: illegal width 0.000000 - will set to 0.1u!")) << log.all();
    EXPECT_TRUE(logged("Line 1: expecting 15 parameters after SPACE, 13 given.")) << log.all();
    cdb::mppRule* g = lib->getMPPRule("g");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->m_numLayers, 2u);
    EXPECT_EQ(g->m_layers[0].m_width, 500);
    EXPECT_EQ(g->m_layers[0].m_endExt, 20);
    EXPECT_EQ(g->m_layers[1].m_space, 200);
    EXPECT_EQ(g->m_layers[1].m_length, 100);
    EXPECT_EQ(g->m_layers[1].m_offset, -300);
    // The illegal width 0 was replaced by 0.1, stored as 100.
    EXPECT_EQ(lib->getMPPRule("h")->m_layers[0].m_width, 100);
    EXPECT_EQ(lib->getMPPRule("h")->m_layers[0].m_offset, 700);
    EXPECT_EQ(lib->getMPPRule("k"), nullptr);
    // A merging load replaces the rules it names and keeps the others; a
    // statement that fails deletes nothing.
    EXPECT_TRUE(load("MPP g LAYER m2 drawing WIDTH 1 BEGEXT 0 ENDEXT 0 ;"
                     "MPP h LAYER m2 drawing WIDTH 1 BEGEXT 0 ENDEXT 0 SPACE 1 LENGTH 1 OFFST 1 ;",
                     true));
    EXPECT_TRUE(logged("Expecting keyword OFFSET in MPP definition, got OFFST")) << log.all();
    // One layer, not three: across loads the first statement for g starts the rule afresh instead
    // of adding to it.
    ASSERT_EQ(lib->getMPPRule("g")->m_numLayers, 1u);
    EXPECT_EQ(lib->getMPPRule("g")->m_layers[0].m_layer, layer("m2"));
    ASSERT_NE(lib->getMPPRule("h"), nullptr);
    // The misspelt OFFST is met at the end of the statement, so the old h may be removed only once
    // the whole statement has been read.
    EXPECT_EQ(lib->getMPPRule("h")->m_layers[0].m_offset, 700);
    const std::pair<const char*, const char*> bad[] = {
        {"MPP g LAYER m1 drawing WIDTH 1 BEGEXT 0", "expecting 11 / 13 / 15 / 17 parameters, 9 given"},
        {"MPP g LAYR m1 drawing WIDTH 1 BEGEXT 0 ENDEXT 0", "Expecting keywork LAYER in MPP definition, got LAYR"},
        {"MPP g LAYER m1 drawing WIDE 1 BEGEXT 0 ENDEXT 0", "Expecting keywork WIDTH in MPP definition, got WIDE"},
        {"MPP g LAYER m1 drawing WIDTH 1 BEG 0 ENDEXT 0", "Expecting keyword BEGEXT in MPP definition, got BEG"},
        {"MPP g LAYER m1 drawing WIDTH 1 BEGEXT 0 END 0", "Expecting keyword ENDEXT in MPP definition, got END"},
        {"MPP g LAYER m1 drawing WIDTH 1 BEGEXT 0 ENDEXT 0 GAP 1 LENGTH 1",
         "Expecting keyword SPACE or OFFSET in MPP definition, got GAP"},
        {"MPP g LAYER m1 drawing WIDTH 1 BEGEXT 0 ENDEXT 0 SPACE 1 LONG 1",
         "Expecting keyword LENGTH in MPP definition, got LONG"},
        {"MPP g LAYER m9 drawing WIDTH 1 BEGEXT 0 ENDEXT 0", "Layer 'm9' purpose 'drawing' not found!"},
    };
    for (auto [statement, message] : bad) {
        // Cleared on each pass, so a message from an earlier row cannot satisfy this one. The load
        // merges because otherwise g would be gone and the check on its layers would read through
        // null.
        log.clear();
        EXPECT_TRUE(load(std::string(statement) + " ;", true)) << statement;
        EXPECT_TRUE(logged(message)) << statement << "\n" << log.all();
        EXPECT_EQ(lib->getMPPRule("g")->m_numLayers, 1u) << statement;
    }
    // Without merge every rule goes first.
    EXPECT_TRUE(load("MFGGRID 0.01 ;"));
    EXPECT_EQ(lib->getMPPRule("g"), nullptr);
}

// Entries keep the order of the text, and a repeated one is stored again: three valid statements
// give three entries, with the last equal to the first.
TEST_F(TechStatementsTest, DeviceMap)
{
    EXPECT_TRUE(load("MAP nmos TO nch n1 ; MAP pmos TO pch p1 ; MAP nmos TO nch n1 ;"
                     "MAP a FROM b c ; MAP a TO b ;"));
    EXPECT_TRUE(logged("Line 1: Invalid keyword FROM, expecting TO!"));
    EXPECT_TRUE(logged("Line 1: expecting 5 parameters, 4 given."));
    ASSERT_EQ(tech->m_deviceMap.size(), 3);
    EXPECT_EQ(tech->m_deviceMap[1], (QList<QString>{"pmos", "pch", "p1"}));
    EXPECT_EQ(tech->m_deviceMap[2], tech->m_deviceMap[0]);
}

// Layer a names the stipple chk before the text defines it, so styles can be resolved only after
// all statements are read. An undefined style is reported once per load here.
TEST_F(TechStatementsTest, ClosingPassResolvesStyles)
{
    // Saved and put back right after the load, since the flag is global and other tests share it.
    // It is on while styles are resolved so that the brush texture checked below gets built.
    const bool gui = db::m_hasGui;
    db::m_hasGui = true;
    std::string bits;
    // A chequerboard: row 0 reads 0 1 0 1 0 1 0 1. Column 0 is the lowest bit, so columns 1, 3, 5
    // and 7 make 0xaa.
    for (int i = 0; i < 64; ++i)
        bits += (i / 8 + i % 8) % 2 ? "1 " : "0 ";
    EXPECT_TRUE(load("LAYER a drawing 1 1 (1,1,1) t t chk plain ; LAYER b drawing 1 1 (1,1,1) t t "
                     "nothing plain ; LAYER c drawing 1 1 (1,1,1) t t solid plain ;"
                     "STIPPLE chk STIPPLE " + bits + ";"));
    db::m_hasGui = gui;
    EXPECT_EQ(tech->getFillType(layer("a")), STIPPLE);
    EXPECT_EQ(tech->getStipple(layer("a"))[0], 0xaa);
    EXPECT_FALSE(tech->getBrush(layer("a"))->texture().isNull());
    EXPECT_EQ(tech->getBrush(layer("c"))->style(), Qt::SolidPattern);
    EXPECT_EQ(tech->getFillType(layer("c")), SOLID);
    std::string all = log.all();
    size_t first = all.find("Fill style nothing not defined.");
    EXPECT_NE(first, std::string::npos) << all;
    EXPECT_EQ(all.find("Fill style nothing not defined.", first + 1), std::string::npos);
}
