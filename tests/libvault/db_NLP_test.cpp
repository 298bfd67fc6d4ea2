/*
 * Checks how label and netlist texts with bracketed expressions are filled in from an instance,
 * its master, their properties and the nets on its terminals. A text is first split into
 * expressions; each one then names an attribute or, after a bar, a terminal, and may add a format
 * with a percent sign for the value and an alternative for a missing one. Labels also pass a
 * visibility flag along from expression to expression, while netlist formats end each expression
 * with a blank. The node name callback is shared state outside the instances, so the fixture
 * clears it after each test.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <string>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Label.h"
#include "db_NLP.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Properties.h"
#include "db_testhier.h"

using cdb::cellView;
using cdb::inst;
using cdb::Point;

namespace {

// A master "cap" with parameters, a parent "top" with nets N1, 0 and D<7:4>,
// and an instance CP12 of cap whose terminals PLUS, MINUS and A<0:3> sit on
// them.
class nlpTest : public hierFixture {
protected:
    // The base is the terminals' order: A<0:3> is tied to D<7:4>, so bit 0 meets D<7>. E<2> is
    // left unconnected, and the property c exists on both master and instance with different
    // values, so a test can tell which one was read.
    nlpTest()
    {
        cap = view("cap");
        for (const char* terminal : {"PLUS", "MINUS", "A<0:3>", "E<2>"})
            cap->dbCreatePin(terminal, cap->dbCreateNet(terminal), INOUT);
        cap->dbAddProp("modelName", "cmim");
        cap->dbAddProp("c", 2.0e-15);
        cap->dbAddProp("flag", true);
        top = view("top");
        cp = placeIn("CP12");
        cp->dbAddProp("c", 1.5e-15);
        cp->dbCreateInstPin(top->dbCreateNet("N1"), "PLUS", false);
        cp->dbCreateInstPin(top->dbCreateNet("0"), "MINUS", false);
        cp->dbCreateInstPin(top->dbCreateNet("D<7:4>"), "A<0:3>", false);
    }
    // A callback left installed would answer in the next test too, and a test that fails half way
    // does not reach its own reset.
    ~nlpTest() override { setNLPPinNodeNames(nullptr, nullptr); }

    // A cell name that does not exist still gives an instance, an unbound one, so the check for
    // null holds for it as well.
    inst* placeIn(const char* name, const char* cellName = "cap")
    {
        inst* i = top->dbCreateInst(lib, cellName, "layout", Point(0, 0), R0, 1.0, name);
        EXPECT_NE(i, nullptr);
        return i;
    }
    std::string label(inst* i, const char* text, bool* visible = nullptr)
    {
        // The parser takes the text by reference and rewrites its escapes in place, so it gets a
        // local string.
        QString t = QString::fromUtf8(text);
        return parseNLPLabel(i, t, visible).toStdString();
    }
    std::string format(inst* i, const char* text)
    {
        QString t = QString::fromUtf8(text);
        const QString before = t;
        std::string out = parseNLPFormatString(i, t).toStdString();
        EXPECT_EQ(t, before) << "the format is not changed";
        return out;
    }

    cellView* cap = nullptr;
    cellView* top = nullptr;
    inst* cp = nullptr;
};

TEST_F(nlpTest, attributesComeFromTheInstanceItsMasterAndItsProperties)
{
    // No such cell exists. The instance still knows its own name and the cell name it asks for,
    // but the library, the model and the master's properties come back empty.
    inst* unbound = placeIn("XR3", "nowhere");
    ASSERT_FALSE(unbound->isBound());
    cp->dbAddProp("n", 7);
    cp->dbAddProp("kind", "thin");
    // A property with a list of choices yields an empty text although its value is "a". The double
    // below it is printed with six significant digits, and the lookup of "C" shows that names are
    // case-sensitive.
    cp->dbAddProp("mode", "a", "[a,b]");
    cp->dbAddProp("big", 123456789.0);
    struct {
        inst* i;
        const char* name;
        const char* value;
    } cases[] = {
        {cp, "instName", "CP12"},   {cp, "cellName", "cap"},  {cp, "viewName", "layout"},
        {cp, "libName", "hierlib"}, {cp, "modelName", "cmim"}, {cp, "elementNum", "12"},
        {unbound, "elementNum", "3"}, {unbound, "libName", ""}, {unbound, "modelName", ""},
        {unbound, "cellName", "nowhere"},
        // Properties by type; the instance's before the master's.
        {cp, "c", "1.5e-15"},       {cp, "flag", "true"},     {cp, "n", "7"},
        {cp, "kind", "thin"},       {cp, "mode", ""},         {cp, "big", "1.23457e+08"},
        {cp, "C", ""},              {cp, "missing", ""},      {unbound, "c", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getInstAttribute(c.i, c.name, nullptr).toStdString(), c.value) << c.name;

    cellView* plain = view("plain");
    // The master is bound but has no modelName property, which gives "unknown"; the unbound
    // instance above gives an empty text.
    inst* noModel = placeIn("C1", "plain");
    (void)plain;
    EXPECT_EQ(getInstAttribute(noModel, "modelName", nullptr), "unknown");
}

TEST_F(nlpTest, visibleFlagFollowsThePropertyTheValueCameFrom)
{
    cap->dbSetPropVisible("flag", false);
    bool visible = true;
    EXPECT_EQ(getInstAttribute(cp, "flag", &visible), "true");
    EXPECT_FALSE(visible) << "the master's property is invisible";
    EXPECT_EQ(getInstAttribute(cp, "c", &visible), "1.5e-15");
    EXPECT_TRUE(visible);
    // The flag is written only when a property is found. Setting it to false first shows that a
    // built-in attribute does not turn it back to true, and the missing name leaves it alone too.
    visible = false;
    EXPECT_EQ(getInstAttribute(cp, "instName", &visible), "CP12");
    EXPECT_FALSE(visible) << "built-in attributes leave the flag alone";
    EXPECT_EQ(getInstAttribute(cp, "missing", &visible), "");
    EXPECT_FALSE(visible);

    top->dbAddProp("title", "ring");
    top->dbSetPropVisible("title", false);
    visible = true;
    EXPECT_EQ(getCellAttribute(top, "title", &visible), "ring");
    EXPECT_FALSE(visible);
    EXPECT_EQ(getCellAttribute(top, "Title", nullptr), "");
    EXPECT_EQ(getCellAttribute(nullptr, "title", nullptr), "");
    // An integer property exists under this name, yet a view's attribute lookup returns nothing
    // for it, unlike the lookup on an instance.
    top->dbAddProp("count", 3);
    EXPECT_EQ(getCellAttribute(top, "count", nullptr), "") << "string properties only";
}

// Blanks before the first closing bracket belong to the expression, and leading blanks are
// skipped. In the first case the blank after "ohm" is the first one behind a bracket, so the text
// splits there. Blanks alone give one empty expression, and an empty text gives none.
TEST(nlpSplit, expressionsEndAtTheFirstBlankAfterAClosingBracket)
{
    struct {
        const char* text;
        QStringList expressions;
    } cases[] = {
        {"R=[@r]ohm W=[@w:%u]", {"R=[@r]ohm", "W=[@w:%u]"}},
        {"  [@a]  [@b]", {"[@a]", "[@b]"}},
        {"[@a]\t\n[@b] tail", {"[@a]", "[@b]", "tail"}},
        {"[@a]x]y z", {"[@a]x]y", "z"}},
        {"word", {"word"}},
        {"   ", {""}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitIntoExpressions(QString::fromUtf8(c.text)), c.expressions) << c.text;
}

TEST_F(nlpTest, labelsShowAttributesAndFormattedParameters)
{
    inst* m3 = placeIn("M3");
    EXPECT_EQ(label(m3, "[@instName]"), "M3");
    // The parts between the colons are the name, the format and the alternative. Without a
    // property l the alternative is shown; once l is 2, the percent sign in the format is replaced
    // by it.
    EXPECT_EQ(label(m3, "[@l:L=%:L=?]"), "L=?");
    m3->dbAddProp("l", 2);
    EXPECT_EQ(label(m3, "[@l:L=%:L=?]"), "L=2");
    EXPECT_EQ(label(m3, "W=[@w]"), "") << "without its brackets the expression does not start with @";
    EXPECT_EQ(label(m3, "[@instName] \\n"), "M3\n");
    // The backslash n stands before any closing bracket, so it forms one expression with
    // [@cellName]. That expression does not begin with its bracket and yields nothing. In the line
    // before, the same escape stands alone and is kept.
    EXPECT_EQ(label(m3, "[@instName] \\n [@cellName]"), "M3") << "text before an expression is dropped with it";
    EXPECT_EQ(label(m3, "[@l:L=%\\n] [@instName]"), "L=2\nM3");
    EXPECT_EQ(label(m3, "[@l:L=%%] [@l:L] [@x:y=%:none\\n]"), "none\n")
        << "two % append nothing; a format without % asks for the whole expression";

    // The escape for a blank becomes a no-break space before the text is split, so it cannot end
    // an expression. It turns into an ordinary blank only in the result, and the caller's string
    // keeps the no-break spaces.
    QString text = "[@l:L\\s=\\s%]";
    EXPECT_EQ(parseNLPLabel(m3, text, nullptr), "L = 2");
    EXPECT_EQ(text, QString("[@l:L") + QChar(0xA0) + "=" + QChar(0xA0) + "%]") << "rewritten in place";
}

TEST_F(nlpTest, anInvisibleParameterHidesFormattedValuesUntilAVisibleOneIsLookedUp)
{
    cp->dbAddProp("w", 3);
    cp->dbSetPropVisible("w", false);
    cp->dbAddProp("l", 4);
    bool visible = true;
    // One flag serves the whole label. Looking up w clears it, so W=3 is hidden; the instance name
    // has no format and shows regardless; c sets the flag again before its own value is written.
    EXPECT_EQ(label(cp, "[@w:W=%] [@instName] [@c:C=%]", &visible), "CP12C=1.5e-15");
    EXPECT_TRUE(visible) << "c is visible and refreshed the flag";
    // An expression without a format neither needs the flag nor refreshes it: 4 is shown although
    // w is still holding the flag at false.
    EXPECT_EQ(label(cp, "[@w:W=%] [@instName] [@l]", &visible), "CP124");
    EXPECT_FALSE(visible);
    // The missing zz finds no property and so does not touch the flag that w cleared, which hides
    // its alternative as well.
    EXPECT_EQ(label(cp, "[@w:W=%:W=?] [@zz:Z=%:Z=?]", &visible), "");
    EXPECT_FALSE(visible) << "the alternative too needs the flag";
    EXPECT_EQ(label(cp, "[@w:W=%] [@l:L=%]", nullptr), "W=3L=4") << "without a flag everything shows";
}

TEST_F(nlpTest, formatsGiveOneNetlistLinePerInstance)
{
    inst* m3 = placeIn("M3");
    // Unlike in a label, text in front of a bracket is kept. Each expression adds one blank, the
    // last one included, so the line ends with a blank.
    EXPECT_EQ(format(cp, "CP[@elementNum] [|PLUS:%] [|MINUS:%] [@c:C=%]"), "CP12 N1 0 C=1.5e-15 ");
    EXPECT_EQ(format(m3, "[@instName]"), "M3 ");
    EXPECT_EQ(format(cp, "word"), "word ");
    EXPECT_EQ(format(cp, "\\[[@instName]\\] a\\sb"), "[CP12] a b ");
    EXPECT_EQ(format(cp, "L\\nR"), "L\nR ");
    // Text that merely holds the characters used for escapes while a format is
    // evaluated stays as it is: invalid bytes decode to U+FFFD, U+FFFC and a
    // no-break space are ordinary text.
    EXPECT_EQ(format(cp, "A\xff \xef\xbf\xbc \xc2\xa0" "B"), "A\xef\xbf\xbd \xef\xbf\xbc \xc2\xa0" "B ");
    // The last two expressions yield nothing but still add their blanks, so three blanks follow
    // L=1u.
    EXPECT_EQ(format(cp, "[@c] [@l:L=%:L=1u] [@c:C=%%] [@c:C]"), "1.5e-15 L=1u   ");
    // With more than one percent sign nothing is substituted: a connected terminal gives its plain
    // node name, an unconnected one the format text itself. A format without a percent sign gives
    // nothing, and just the blank remains.
    EXPECT_EQ(format(cp, "[|PLUS] [|NONE:%] [|NONE:a%b%c] [|PLUS:a%b%c] [|PLUS:text]"), "N1  a%b%c N1  ");
    // Bus terminals: a range expands bit by bit, a single bit stays as it is.
    EXPECT_EQ(format(cp, "[|A<0:3>:%]"), "D<7> D<6> D<5> D<4>  ");
    EXPECT_EQ(format(cp, "[|B<0:1>:%:nc]"), "nc nc  ") << "unconnected: the alternative per bit";
    // Counting down from 4 to 0 by 2 visits bits 4, 2 and 0. Each bit brings its own blank and the
    // expression adds one more, hence two at the end.
    EXPECT_EQ(format(cp, "[|B<4:0:2>:%:nc]"), "nc nc nc  ");
    EXPECT_EQ(format(cp, "[|B<0:3:0>:%:nc]"), "nc nc nc nc  ") << "a step of 0 counts as 1";
    // With two percent signs the range is not expanded, so the text appears once and not once per
    // bit.
    EXPECT_EQ(format(cp, "[|B<0:1>:a%b%c]"), "a%b%c ");
    EXPECT_EQ(format(cp, "[|A<0:3>]"), " ") << "without a format the tail names no terminal";
    cp->dbCreateInstPin(top->dbCreateNet("S"), "E<2>", false);
    EXPECT_EQ(format(cp, "[|E<2>:%]"), "S ") << "no range: the value without a blank of its own";
}

// Texts come from files: what a few bytes of text make is bounded, and a bus
// range that 16 bits cannot hold names no bits.
TEST_F(nlpTest, textsThatWouldMakeHugeOutputFailWithAnError)
{
    const std::string longAlternative(600, 'x');
    // Two hundred mentions of 100000 characters make 20 million, which is over the limit of
    // 16777216, although the text itself is only 1600 characters long.
    cp->dbAddProp("long", std::string(100000, 'v').c_str());
    std::string repeated;
    for (int i = 0; i < 200; ++i)
        repeated += "[@long] ";
    const std::string tooLong = "NLP text of instance CP12 is longer than 16777216 characters!\n";
    struct {
        bool isLabel;
        std::string text;
        std::string message;
    } cases[] = {
        // 32768 bits, each repeating 601 characters of the alternative.
        {false, "[|B<0:32767>:%:" + longAlternative + "]", tooLong},
        {false, repeated, tooLong},
        {true, repeated, tooLong},
        {false, "[|B<0:32767>:%:nc]", ""},
    };
    for (const auto& c : cases) {
        log.clear();
        const std::string out = c.isLabel ? label(cp, c.text.c_str()) : format(cp, c.text.c_str());
        EXPECT_EQ(log.all(), c.message.empty() ? "" : "# ERROR: " + c.message) << c.text.substr(0, 40);
        // An empty message marks the case that must succeed. Its 32768 bits give "nc" and a blank
        // each, and the expression adds one blank: 32768 * 3 + 1 characters.
        if (c.message.empty())
            EXPECT_EQ(out.size(), 32768u * 3 + 1);
        else
            EXPECT_TRUE(out.empty()) << "nothing half made, not " << out.size() << " characters";
    }

    // A lambda has to capture nothing to convert to a function pointer, so the node name reaches
    // it through a static variable.
    static const char* s_node = nullptr;
    setNLPPinNodeNames([](cdb::instPin*, void*) { return QString::fromUtf8(s_node); }, nullptr);
    struct {
        const char* node;
        // The range in the node name is expanded, not the terminal's. 40000 and 32768 exceed the
        // largest signed 16-bit value, 32767, and a step of 65537 would become 1 if it were cut to
        // 16 bits; such names stay whole. In the last case the minus signs are not taken as signs
        // and two bits result.
        const char* line;
    } buses[] = {
        {"W<0:40000>", "W<0:40000> "},
        {"W<32768:32766>", "W<32768:32766> "},
        {"W<1:3:65537>", "W<1:3:65537> "},
        {"W<0:00000000000000001>", "W<0:00000000000000001> "},
        {"W<-1:-2>", "W<1> W<2>  "},
    };
    for (const auto& b : buses) {
        s_node = b.node;
        EXPECT_EQ(format(cp, "[|A<0:3>:%]"), b.line) << b.node;
    }
}

// A circuit simulator reads the lines the formats give: two resistors in
// series divide the source's voltage at their shared node.
TEST_F(nlpTest, aSimulatorReadsTheNetlistLines)
{
    const QString ngspice = QStandardPaths::findExecutable("ngspice");
    if (ngspice.isEmpty())
        GTEST_SKIP() << "ngspice is not installed (scripts/install-deps.sh test)";
    inst* r1 = placeIn("R1");
    inst* r2 = placeIn("R2");
    // One resistance is an integer and the other a double, so both property types have to print as
    // numbers the simulator can read.
    r1->dbAddProp("r", 1000);
    r2->dbAddProp("r", 3000.0);
    r1->dbCreateInstPin(top->dbFindNetByName("N1"), "PLUS", false);
    r1->dbCreateInstPin(top->dbCreateNet("N2"), "MINUS", false);
    r2->dbCreateInstPin(top->dbFindNetByName("N2"), "PLUS", false);
    r2->dbCreateInstPin(top->dbFindNetByName("0"), "MINUS", false);
    // A SPICE deck's first line is its title and is not read as an element, so the resistors must
    // start on the second line.
    QString deck = "* divider\n";
    for (inst* r : {r1, r2}) {
        QString fmt = "R[@elementNum] [|PLUS:%] [|MINUS:%] [@r]";
        deck += parseNLPFormatString(r, fmt) + "\n";
    }
    deck += "V1 N1 0 DC 2\n.control\nop\nprint v(n2)\n.endc\n.end\n";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("divider.cir"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(deck.toUtf8());
    // Closing flushes the buffered text, which has to be on disk before the simulator opens the
    // file.
    file.close();
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(ngspice, {"-b", file.fileName()});
    ASSERT_TRUE(sim.waitForFinished(60000));
    const std::string out = sim.readAll().toStdString();
    // The source gives 2 V across 1000 + 3000 ohms, so the shared node lies at 2 * 3000 / 4000 =
    // 1.5 V.
    EXPECT_NE(out.find("v(n2) = 1.500000e+00"), std::string::npos) << deck.toStdString() << out;
}

TEST_F(nlpTest, theHostNamesNodesAndTheNetNameIsTheFallback)
{
    // Static storage lets the lambda use the string without capturing it. Its address is also
    // passed as the callback's data, to check that the pointer arrives unchanged.
    static std::string answer;
    auto callback = [](cdb::instPin* pin, void* data) -> QString {
        EXPECT_EQ(data, &answer);
        return answer.empty() ? QString() : QString::fromStdString(answer + "/" + pin->getNet()->name());
    };
    setNLPPinNodeNames(callback, &answer);
    answer = "host";
    EXPECT_EQ(getInstPinName(cp, "PLUS"), "host/N1");
    EXPECT_EQ(getInstPinName(cp, "NONE"), "");
    // With an empty answer the callback returns a null string, and the net's own name is used
    // instead.
    answer.clear();
    EXPECT_EQ(getInstPinName(cp, "PLUS"), "N1");
    setNLPPinNodeNames(nullptr, nullptr);
    EXPECT_EQ(getInstPinName(cp, "MINUS"), "0");
}

TEST_F(nlpTest, nlpLabelsListTheParametersTheyMention)
{
    EXPECT_EQ(top->dbGetNLPPropList(), nullptr) << "no layer containers";
    cap->dbAddProp("w", 9.0);
    cap->dbSetPropCallback("w", "checkW()");
    cap->dbSetPropEditable("w", false);
    // Type 1 makes the label one whose expressions are read; the label given type 0 further down
    // must add nothing to the list.
    auto nlpLabel = [&](const char* text, short layer, int type = 1) {
        cdb::label* l = cap->dbCreateLabel(Point(0, 0), text, R0, 1.0, bottomLeft, layer);
        l->labelType(type);
    };
    nlpLabel("[@w:w=%:w=1.5]", 4070);
    // The type comes from the text behind the equals sign of the alternative: 3 makes an integer
    // and abc a string, with the trailing escape removed. An alternative without an equals sign
    // gives a string entry with a null value, and an expression without an alternative gives no
    // entry.
    nlpLabel("[@n:n=%:n=3\\n] [@s:s=%:s=abc] [@noDefault:x=%:bare] [@short:x=%] [@instName]", 4080);
    nlpLabel("[@hidden:h=%:h=1]", 4055);
    nlpLabel("[@plain:p=%:p=1]", 4071, 0);
    cdb::pListItem* list = cap->dbGetNLPPropList();
    ASSERT_NE(list, nullptr);
    struct {
        const char* name;
        int type;
        const char* value;
    } expected[] = {
        {"w", cdb::pListItem::Double, "1.5"},
        {"n", cdb::pListItem::Int, "3"},
        {"s", cdb::pListItem::String, "abc"},
        {"noDefault", cdb::pListItem::String, nullptr},
    };
    cdb::pListItem* item = list;
    for (const auto& e : expected) {
        ASSERT_NE(item, nullptr) << e.name;
        EXPECT_STREQ(item->m_name, e.name);
        EXPECT_EQ(item->m_type, e.type) << e.name;
        switch (e.type) {
        case cdb::pListItem::Double:
            // The label's 1.5 is listed, not the 9.0 held by the view's property; only the
            // callback and the two flags come from that property.
            EXPECT_EQ(item->m_value.d, 1.5);
            break;
        case cdb::pListItem::Int:
            EXPECT_EQ(item->m_value.i, 3);
            break;
        default:
            EXPECT_STREQ(item->m_value.s, e.value);
        }
        EXPECT_EQ(item->m_choices, nullptr);
        item = item->m_next;
    }
    EXPECT_EQ(item, nullptr);
    EXPECT_STREQ(list->m_callback, "checkW()") << "taken from the view's own property";
    EXPECT_FALSE(list->m_editable);
    EXPECT_TRUE(list->m_visible);
    // The caller owns the list and has to release it before asking for a new one into the same
    // pointer.
    cdb::deletePropList(list);

    // Names beyond ASCII name the same property as everywhere else.
    cap->dbAddProp("w\xc3\xb6", 1);
    cap->dbSetPropVisible("w\xc3\xb6", false);
    nlpLabel("[@w\xc3\xb6:w=%:w\xc3\xb6=2]", 4090);
    list = cap->dbGetNLPPropList();
    item = list;
    // The new label's entry comes last, behind those of the earlier labels, so the walk stops at
    // the final item.
    while (item && item->m_next)
        item = item->m_next;
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->m_name, "w\xc3\xb6");
    EXPECT_FALSE(item->m_visible) << "taken from the property of that name";
    cdb::deletePropList(list);
}

} // namespace
