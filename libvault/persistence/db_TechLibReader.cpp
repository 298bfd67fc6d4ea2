// Statements of the technology text file that span layers or belong to the
// library: VIA, CONNECT, MPP and MAP. None of them stops a load.

#include <QString>

#include <algorithm>

#include "db_Library.h"
#include "db_MppRule.h"
#include "db_Registry.h"
#include "db_TechText.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "kiv_exception.h"

namespace cdb {
namespace techText {

namespace {

// Ignores case, so "to" and "TO" are the same here, unlike the statement keywords, which wordToKey
// compares exactly.
bool same(const char* a, const char* b) { return qstricmp(a, b) == 0; }

// Callers skip their statement on false; the message is already given.
bool needLibrary(loadState& st)
{
    if (st.lib)
        return true;
    db::error("Line %d: %s needs a library, the technology has none\n", st.line(), st.w(0));
    return false;
}

void readVia(loadState& st)
{
    // After the keyword and the name come groups of six words: layer, purpose and four
    // coordinates. One layer makes 8 words, two make 14; a via with no layer at all, 2 words, is
    // accepted.
    if (st.n() < 2 || (st.n() - 2) % 6 != 0) {
        db::error("Line %d: Missing via parameters! (%d)\n", st.line(), st.n() - 1);
        return;
    }
    if (!needLibrary(st))
        return;
    library* lib = st.lib;
    via* v = lib->getViaByName(st.w(1));
    const bool fresh = v == nullptr;
    if (fresh) {
        // A full table is found before the new definition exists, so that
        // the exception leaves nothing behind.
        if (lib->m_numVias >= library::viaTableSize)
            kivThrow("Via table size overflow!", "db_Library", __LINE__);
        v = new via(st.w(1));
        if (st.verbose)
            db::info("Creating via %s\n", st.w(1));
    } else {
        if (st.verbose)
            db::info("Overwriting via %s\n", st.w(1));
        // An existing via keeps its object and is emptied, so that the statement replaces its
        // layers instead of adding to them.
        v->clearLayers();
        v->m_box = Rect::emptyBox();
    }
    // A bad layer or coordinate ends the list, not the statement: the via keeps the layers read
    // before it and is still set as default and, if new, added.
    for (int g = 2; g + 6 <= st.n(); g += 6) {
        short l = st.layer(g);
        if (l < 0)
            break;
        int c[4];
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k)
            ok = st.toDbu(st.number(g + 2 + k), c[k], true);
        if (!ok)
            break;
        // The corners may come in any order: 0.2 0.1 -0.2 -0.1 gives the same box as -0.2 -0.1 0.2
        // 0.1.
        v->addViaLayer(l, Rect(std::min(c[0], c[2]), std::min(c[1], c[3]), std::max(c[0], c[2]),
                               std::max(c[1], c[3])));
    }
    v->setViaDefault(true);
    // A new via joins the library only when complete; an overwritten one is already there.
    if (fresh)
        lib->addVia(v, true);
}

// Takes "CONNECT layer purpose" followed by a TO group and, in the 9-word form, a BY group, in
// either order. The connection is added only after every word has passed, so a rejected statement
// changes nothing.
void readConnect(loadState& st)
{
    if (st.n() != 6 && st.n() != 9) {
        db::error("Line %d: expecting 6 or 9 parameters, %d given.\n", st.line(), st.n());
        return;
    }
    short first = st.layer(1);
    if (first < 0)
        return;
    // Without a BY group cut stays -1, which is what addConnLayer then receives.
    short cut = -1, second = -1;
    bool haveCut = false, haveSecond = false;
    for (int i = 3; i < st.n(); i += 3) {
        const char* token = st.w(i);
        const bool by = same(token, "BY");
        if (!by && !same(token, "TO")) {
            db::error("Line %d: bad token %s!\n", st.line(), token);
            return;
        }
        if ((by && haveCut) || (!by && haveSecond)) {
            db::error("Line %d: %s given twice!\n", st.line(), token);
            return;
        }
        if (i + 2 >= st.n()) {
            db::error("Line %d: expecting a layer and purpose after %s!\n", st.line(), token);
            return;
        }
        short l = st.layer(i + 1);
        if (l < 0)
            return;
        (by ? cut : second) = l;
        (by ? haveCut : haveSecond) = true;
    }
    // Catches the 6-word form whose only group is BY.
    if (!haveSecond) {
        db::error("Line %d: CONNECT has no TO layer!\n", st.line());
        return;
    }
    connectLayer c{first, cut, second};
    st.tech.addConnLayer(c);
}

// The message must take the line number and then the word found, as %d and %s in that order.
bool mppKeyword(loadState& st, int i, const char* expected, const char* message)
{
    if (same(st.w(i), expected))
        return true;
    db::error(message, st.line(), st.w(i));
    return false;
}

// The fixed part is 11 words: MPP, the rule, LAYER with layer and purpose, then WIDTH, BEGEXT and
// ENDEXT with a value each. OFFSET alone makes 13, SPACE and LENGTH make 15, and all three make
// 17.
void readMpp(loadState& st)
{
    const int n = st.n();
    if (n != 11 && n != 13 && n != 15 && n != 17) {
        db::error("Line %d: expecting 11 / 13 / 15 / 17 parameters, %d given.\n", st.line(), n);
        return;
    }
    if (!needLibrary(st))
        return;
    if (!mppKeyword(st, 2, "LAYER", "Line %d: Expecting keywork LAYER in MPP definition, got %s\n"))
        return;
    short l = st.layer(3);
    if (l < 0)
        return;
    if (st.verbose)
        db::info("Adding MPP layer %s %s to rule %s\n", st.w(3), st.w(4), st.w(1));
    if (!mppKeyword(st, 5, "WIDTH", "Line %d: Expecting keywork WIDTH in MPP definition, got %s\n"))
        return;
    double width = st.number(6);
    // Unlike a wrong keyword, a bad width does not reject the statement: the part is added with
    // 0.1 instead.
    if (width <= 0) {
        db::error("Line %d: illegal width %f - will set to 0.1u!\n", st.line(), width);
        width = 0.1;
    }
    if (!mppKeyword(st, 7, "BEGEXT", "Line %d: Expecting keyword BEGEXT in MPP definition, got %s\n") ||
        !mppKeyword(st, 9, "ENDEXT", "Line %d: Expecting keyword ENDEXT in MPP definition, got %s\n"))
        return;
    // Values the statement leaves out stay 0 and are stored as such; the zero warning covers only
    // those written down.
    double space = 0, length = 0, offset = 0;
    auto zero = [&st](double v, const char* message) {
        if (st.verbose && v == 0)
            db::warn(message, st.line(), st.w(3), st.w(4));
    };
    if (n > 11) {
        if (same(st.w(11), "OFFSET")) {
            offset = st.number(12);
            zero(offset, "Line %d: Zero offset for layer %s purpose %s\n");
        } else {
            if (!mppKeyword(st, 11, "SPACE",
                            "Line %d: Expecting keyword SPACE or OFFSET in MPP definition, got %s\n"))
                return;
            // SPACE cannot stand alone; without this check words 13 and 14 would be read from a
            // statement that has only 13.
            if (n == 13) {
                db::error("Line %d: expecting 15 parameters after SPACE, %d given.\n", st.line(), n);
                return;
            }
            space = st.number(12);
            zero(space, "Line %d: Zero space for layer %s purpose %s\n");
            if (!mppKeyword(st, 13, "LENGTH",
                            "Line %d: Expecting keyword LENGTH in MPP definition, got %s\n"))
                return;
            length = st.number(14);
            zero(length, "Line %d: Zero length for layer %s purpose %s\n");
            if (n == 17) {
                if (!mppKeyword(st, 15, "OFFSET",
                                "Line %d: Expecting keyword OFFSET in MPP definition, got %s\n"))
                    return;
                offset = st.number(16);
                zero(offset, "Line %d: Zero offset for layer %s purpose %s\n");
            }
        }
    }
    // All conversions come before the library is touched, so a value that does not convert leaves
    // the existing rule in place and the name unmarked.
    mppLayer part;
    part.m_layer = l;
    if (!st.toDbu(width, part.m_width, false) || !st.toDbu(length, part.m_length, false) ||
        !st.toDbu(space, part.m_space, false) || !st.toDbu(st.number(8), part.m_beginExt, false) ||
        !st.toDbu(st.number(10), part.m_endExt, false) || !st.toDbu(offset, part.m_offset, false))
        return;
    // The first part a load gives a rule replaces the rule's earlier parts;
    // rules the file does not name stay as they were.
    const QByteArray name = st.words[1];
    // With two lines for the same rule, the first deletes what the library held and adds its part;
    // the second finds the name marked and only adds.
    if (!st.mppRedefined.contains(name)) {
        st.mppRedefined.insert(name);
        if (st.lib->getMPPRule(st.w(1))) {
            if (st.verbose)
                db::warn("Deleting existing MPP %s...\n", st.w(1));
            st.lib->deleteMPPRule(st.w(1));
        }
    }
    st.lib->addMPPLayer(st.w(1), part);
}

// Has the form "MAP a TO b c"; words 1, 3 and 4 are kept. It needs no library, and repeated
// entries are appended again.
void readMap(loadState& st)
{
    if (st.n() != 5) {
        db::error("Line %d: expecting 5 parameters, %d given.\n", st.line(), st.n());
        return;
    }
    if (!same(st.w(2), "TO")) {
        db::error("Line %d: Invalid keyword %s, expecting TO!\n", st.line(), st.w(2));
        return;
    }
    // Latin-1 because splitStatement left the words in it.
    st.tech.m_deviceMap.append({QString::fromLatin1(st.words[1]), QString::fromLatin1(st.words[3]),
                                QString::fromLatin1(st.words[4])});
}

} // namespace

// The key is wordToKey's. Any key other than 3, 14 and 15 is read as MAP, so the caller must pass
// only the keys meant for this function. The result is the same whether or not a statement was
// rejected; only an exception, as for a full via table, gets past it.
outcome readLibStatement(loadState& st, int key)
{
    switch (key) {
    case 3:
        readVia(st);
        break;
    case 14:
        readConnect(st);
        break;
    case 15:
        readMpp(st);
        break;
    default:
        readMap(st);
        break;
    }
    return outcome::next;
}

} // namespace techText
} // namespace cdb
