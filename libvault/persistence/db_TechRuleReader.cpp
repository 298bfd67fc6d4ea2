// Statements of the technology text file that give layers their function,
// design rules, routing attributes and heights, and the technology its
// manufacturing grid and obstruction-spacing switch. None of them stops a
// load: a bad statement is reported and changes nothing.

#include <QByteArray>

#include <cmath>
#include <vector>

#include "db_Registry.h"
#include "db_TechText.h"
#include "db_Techfile.h"

namespace cdb {
namespace techText {

namespace {

bool sameRuleWord(const char* a, const char* b) { return qstricmp(a, b) == 0; }

// The expected number includes the keyword itself, so a keyword, layer, purpose and value make 4.
// Callers run this first, because they then index the words without further checks.
bool count(loadState& st, int expected)
{
    if (st.n() == expected)
        return true;
    db::error("Line %d: expecting %d parameters, %d given.\n", st.line(), expected,
              st.n());
    return false;
}

// Four words name one layer and a value; six name two layers, each with its purpose, and a value.
bool count46(loadState& st)
{
    if (st.n() == 4 || st.n() == 6)
        return true;
    db::error("Line %d: expecting 4 or 6 parameters, %d given.\n", st.line(), st.n());
    return false;
}

// MINWIDTH, MINDIAGWIDTH, MINAREA, MINHOLEAREA, PITCH and OFFSET.
void singleValue(loadState& st, int key)
{
    // The value is converted before any setter runs, so one that does not fit leaves the old rule
    // standing.
    if (!count(st, 4))
        return;
    short l = st.layer(1);
    if (l < 0)
        return;
    techFile& t = st.tech;
    const double value = st.number(3);
    // Keys 8 and 9 are areas and need the squared scale; the other keys are lengths. Both
    // conversions cut towards zero.
    const bool area = key == 8 || key == 9;
    int v = 0;
    if (!(area ? st.toDbuArea(value, v) : st.toDbu(value, v, false)))
        return;
    const char* message = nullptr;
    switch (key) {
    case 4:
        t.setLayerWidth(l, v);
        message = "Layer %s purpose %s minWidth rule %.4f\n";
        break;
    case 6:
        t.setLayerDiagWidth(l, v);
        message = "Layer %s purpose %s minDiagWidth rule %.4f\n";
        break;
    case 8:
        t.setLayerArea(l, v);
        message = "Layer %s purpose %s minArea rule %.4f\n";
        break;
    case 9:
        t.setLayerHoleArea(l, v);
        message = "Layer %s purpose %s minHoleArea rule %.4f\n";
        break;
    case 22:
        t.setLayerPitch(l, v);
        break;
    // Key 23, the offset, arrives here. Like the pitch it sets no message, so a verbose load
    // prints nothing for either.
    default:
        t.setLayerOffset(l, v);
        break;
    }
    if (st.verbose && message)
        db::info(message, st.w(1), st.w(2), value);
}

// The four-word form sets the spacing within one layer, the six-word form the spacing between two.
void minSpace(loadState& st)
{
    if (!count46(st))
        return;
    techFile& t = st.tech;
    if (st.n() == 4) {
        short l = st.layer(1);
        int v = 0;
        if (l < 0 || !st.toDbu(st.number(3), v, false))
            return;
        t.setLayerSpacing(l, v);
        if (st.verbose)
            db::info("Layer %s purpose %s minSpace rule %.4f\n", st.w(1), st.w(2), st.number(3));
        return;
    }
    // Both layers are looked up before either is tested, so a line with two unknown layers reports
    // both.
    short a = st.layer(1);
    short b = st.layer(3);
    int v = 0;
    if (a < 0 || b < 0 || !st.toDbu(st.number(5), v, false))
        return;
    // The rule is stored from both sides, so it can be found starting at either layer; the last
    // argument is true for the mirrored entry.
    t.set2LayerSpacing(a, b, v, false);
    t.set2LayerSpacing(b, a, v, true);
    if (st.verbose)
        db::info("Layer %s purpose %s / Layer %s purpose %s minSpace rule %.4f\n", st.w(1), st.w(2),
                 st.w(3), st.w(4), st.number(5));
}

void minDiagSpace(loadState& st)
{
    if (!count46(st))
        return;
    if (st.n() == 6) {
        // Accepted, but what a two-layer diagonal spacing means is not settled.
        st.tech.getLayerNum(st.w(1), st.w(2), true);
        return;
    }
    short l = st.layer(1);
    int v = 0;
    if (l < 0 || !st.toDbu(st.number(3), v, false))
        return;
    st.tech.setLayerDiagSpacing(l, v);
    if (st.verbose)
        db::info("Layer %s purpose %s minDiagSpace rule %.4f\n", st.w(1), st.w(2), st.number(3));
}

// MINENC, MINEXT and MINOVLP: kept on the first layer only.
void twoLayerRule(loadState& st, int key)
{
    if (!count(st, 6))
        return;
    // The order of the layers matters here, unlike in minSpace: the first one encloses, extends
    // beyond or overlaps the second, and no mirrored entry is made.
    short a = st.layer(1);
    if (a < 0)
        return;
    short b = st.layer(3);
    if (b < 0)
        return;
    int v = 0;
    if (!st.toDbu(st.number(5), v, false))
        return;
    techFile& t = st.tech;
    const char* message;
    if (key == 10) {
        t.setLayerEnc(a, b, v, false);
        message = "Layer %s purpose %s encloses layer %s purpose %s by minEnc rule %.4f\n";
    } else if (key == 11) {
        t.setLayerExt(a, b, v, false);
        message = "Layer %s purpose %s extends beyond layer %s purpose %s by minExt rule %.4f\n";
    } else {
        t.setLayerOvlp(a, b, v, false);
        message = "Layer %s purpose %s overlaps layer %s purpose %s by minOvlp rule %.4f\n";
    }
    if (st.verbose)
        db::info(message, st.w(1), st.w(2), st.w(3), st.w(4), st.number(5));
}

// The three values are the spacing, the line width and the within distance. They are rounded to
// the nearest database unit, where the other single rules cut. They are stored together, after the
// last one has converted, and the first failure ends the chain.
void minEolSpace(loadState& st)
{
    if (!count(st, 6))
        return;
    short l = st.layer(1);
    int space = 0, width = 0, within = 0;
    if (l < 0 || !st.toDbu(st.number(3), space, true) || !st.toDbu(st.number(4), width, true) ||
        !st.toDbu(st.number(5), within, true))
        return;
    st.tech.setLayerEolSpacing(l, space, width, within);
    if (st.verbose)
        db::info("Layer %s purpose %s minEolSpace rule %.4f width %.4f within %.4f\n", st.w(1),
                 st.w(2), st.number(3), st.number(4), st.number(5));
}

// The statement is a list of run lengths followed by rows, each made of WIDTH, a width and one
// spacing per length. For example, "0 0.5 WIDTH 0 0.1 0.1 WIDTH 0.2 0.1 0.15" gives two lengths,
// two widths and four spacings. The vectors are filled locally and handed over at the end, so a
// bad table leaves the layer's old one in place.
void minSpaceTable(loadState& st)
{
    // Unlike the keywords compared through sameRuleWord, PARALLELRUNLENGTH and WIDTH must be
    // written in capitals.
    if (st.n() <= 6 || st.words[3] != "PARALLELRUNLENGTH") {
        db::error("Line %d: expecting MINSPACETABLE layer purpose PARALLELRUNLENGTH ...\n",
                  st.line());
        return;
    }
    short l = st.layer(1);
    if (l < 0)
        return;
    auto bad = [&st]() {
        db::error("Line %d: bad MINSPACETABLE for layer '%s' purpose '%s'\n", st.line(), st.w(1),
                  st.w(2));
    };
    std::vector<int> lengths, widths, spaces;
    int i = 4;
    // The lengths run up to the first WIDTH, and their number fixes how long each row must be.
    for (; i < st.n() && st.words[i] != "WIDTH"; ++i) {
        int v = 0;
        if (!st.toDbu(st.number(i), v, true))
            return;
        lengths.push_back(v);
    }
    const int runs = int(lengths.size());
    // There must be at least one length, and a WIDTH must follow; reaching the end of the words
    // means it did not.
    if (runs == 0 || i >= st.n()) {
        bad();
        return;
    }
    // A row takes runs + 2 words. In the example above runs is 2, so the rows start at words 6 and
    // 10 and the loop ends at 14.
    for (; i < st.n(); i += runs + 2) {
        // Checked before the row is read, so a short last row is not read past the end. A row with
        // a spacing too many or too few puts another word where WIDTH is due and is refused as
        // well.
        if (st.words[i] != "WIDTH" || i + runs + 1 >= st.n()) {
            bad();
            return;
        }
        int v = 0;
        if (!st.toDbu(st.number(i + 1), v, true))
            return;
        widths.push_back(v);
        for (int k = 0; k < runs; ++k) {
            if (!st.toDbu(st.number(i + 2 + k), v, true))
                return;
            // Spacings are appended row by row, so the one for width w and length k sits at w *
            // runs + k.
            spaces.push_back(v);
        }
    }
    if (!st.tech.setLayerSpacingTable(l, lengths, widths, spaces)) {
        bad();
        return;
    }
    if (st.verbose)
        db::info("Layer %s purpose %s minSpaceTable %d widths x %d lengths\n", st.w(1), st.w(2),
                 int(widths.size()), runs);
}

void function(loadState& st)
{
    if (!count(st, 4))
        return;
    short l = st.layer(1);
    if (l < 0)
        return;
    // The position in this table is cast to lyrType, so the order must match that enumeration, and
    // the loop bound below must match the number of names.
    static const char* const names[] = {"CUT",  "MASTERSLICE", "ROUTING",   "BLOCKAGE", "PIN",
                                        "OVERLAP", "WELL",     "DIFFUSION", "POLY",     "IMPLANT"};
    lyrType type = NONE;
    for (int k = 0; k < 10; ++k)
        if (sameRuleWord(st.w(3), names[k]))
            type = lyrType(k);
    st.tech.setLayerType(l, type);
}

// The words HORIZONTAL, VERTICAL and NONE are taken in any case. NONE stores NODIR, while an
// unknown word is reported and leaves the direction as it was.
void routingDir(loadState& st)
{
    if (!count(st, 4))
        return;
    short l = st.layer(1);
    if (l < 0)
        return;
    if (sameRuleWord(st.w(3), "HORIZONTAL"))
        st.tech.setLayerDir(l, HORIZONTAL);
    else if (sameRuleWord(st.w(3), "VERTICAL"))
        st.tech.setLayerDir(l, VERTICAL);
    else if (sameRuleWord(st.w(3), "NONE"))
        st.tech.setLayerDir(l, NODIR);
    else
        db::error("Line %d: Layer '%s' purpose '%s' has unknown routing dir %s\n", st.line(),
                  st.w(1), st.w(2), st.w(3));
}

// Reports a mismatch itself, so callers just stop. The word at i must exist, which they ensure by
// checking the count first.
bool keyword(loadState& st, int i, const char* expected)
{
    if (sameRuleWord(st.w(i), expected))
        return true;
    db::error("Line %d: Invalid keyword %s, expecting %s!\n", st.line(), st.w(i), expected);
    return false;
}

// METLYR and VIALYR.
void heights(loadState& st, bool metal)
{
    if (st.n() != 7 && st.n() != 9) {
        if (metal)
            db::error("Line %d: expecting 9 parameters, %d given.\n", st.line(), st.n());
        else
            db::error("Line %d: expecting 7 or 9 parameters, %d given.\n", st.line(), st.n());
        return;
    }
    // The word count is tested before keyword 7 is looked at, because the seven-word form ends
    // before it.
    short l = st.layer(1);
    if (l < 0 || !keyword(st, 3, "HEIGHT") || !keyword(st, 5, "THICKNESS") ||
        (st.n() == 9 && !keyword(st, 7, "EPSILON")))
        return;
    // Both lengths are converted before the layer is touched, so a bad thickness does not leave a
    // new height behind.
    int height = 0, thickness = 0;
    if (!st.toDbu(st.number(4), height, false) || !st.toDbu(st.number(6), thickness, false))
        return;
    Layer& r = st.tech.layerTable(l);
    r.m_height = height;
    r.m_thickness = thickness;
    // Without an EPSILON word the layer gets 3.9, replacing whatever value it had.
    r.m_epsilon = st.n() == 9 ? st.number(8) : 3.9;
    // The statement also sets the function of the layer, so between this and a FUNCTION statement
    // for the same layer, the later one in the file decides.
    st.tech.setLayerType(l, metal ? ROUTING : CUT);
}

// Accepted with its keywords checked; what its values mean is not settled.
void dielectric(loadState& st)
{
    if (!count(st, 9))
        return;
    // keyword reports a mismatch itself, so its last result is not needed; the check ends at the
    // first wrong word.
    if (keyword(st, 3, "HEIGHT") && keyword(st, 5, "THICKNESS"))
        keyword(st, 7, "EPSILON");
}

void mfgGrid(loadState& st)
{
    if (!count(st, 2))
        return;
    // The grid is kept as written, in user units, with no conversion to database units. Negative
    // and non-finite values are reported; 0 passes but leaves the present grid unchanged.
    double grid = st.number(1);
    if (!std::isfinite(grid) || grid < 0) {
        db::error("Line %d: Bad manufacturing grid %s\n", st.line(), st.w(1));
        return;
    }
    if (grid != 0)
        st.tech.m_mfgGrid = grid;
}

void useMinSpacing(loadState& st)
{
    if (st.n() != 3 || !sameRuleWord(st.w(1), "OBS")) {
        db::error("Line %d: expecting USEMINSPACING OBS ON or OFF.\n", st.line());
        return;
    }
    // The switch is on for the word ON in any case, and off otherwise.
    st.tech.m_useMinSpacingObs = sameRuleWord(st.w(2), "ON");
}

} // namespace

outcome readRuleStatement(loadState& st, int key)
{
    switch (key) {
    case 4:
    case 6:
    case 8:
    case 9:
    case 22:
    case 23:
        singleValue(st, key);
        break;
    case 5:
        minSpace(st);
        break;
    case 7:
        minDiagSpace(st);
        break;
    case 10:
    case 11:
    case 12:
        twoLayerRule(st, key);
        break;
    case 13:
        function(st);
        break;
    case 16:
        heights(st, true);
        break;
    case 17:
        heights(st, false);
        break;
    case 18:
        dielectric(st);
        break;
    case 20:
        mfgGrid(st);
        break;
    case 21:
        routingDir(st);
        break;
    case 24:
        minEolSpace(st);
        break;
    case 25:
        minSpaceTable(st);
        break;
    // The cases here and in dispatch take the keys 0 to 25 and 27, which leaves 26 for this
    // branch.
    default:
        useMinSpacing(st);
        break;
    }
    return outcome::next;
}

} // namespace techText
} // namespace cdb
