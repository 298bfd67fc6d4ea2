/*
 * Checks how a PCell variant gets its cell name and when an existing variant is used again. The
 * name is the super master's name, "$$" and a hash of the parameters written as text. That text
 * rounds doubles, so different values can share a name. pcellVariantFor therefore compares the
 * stored values themselves and tries the suffixes $1, $2 and so on until it finds a match or a
 * free name.
 */
#include <gtest/gtest.h>

#include <string>

#include "db_CellView.h"
#include "db_Properties.h"
#include "db_PyCell.h"
#include "db_PyVariant.h"
#include "db_testhier.h"
#include "kiv_hash.h"

using cdb::cellView;

namespace {

// Builds the expected name from the plain parameter text, so that a test shows the text and not a
// bare number.
std::string hashName(const char* super, const char* text)
{
    return std::string(super) + "$$" + std::to_string(kivXorHashString(text));
}

TEST(pyVariantName, theNameHashesTheParameterText)
{
    cdb::properties p;
    p.addProp("w", 0.5, true);
    p.addProp("l", 2, true);
    EXPECT_EQ(makePCellName("nmos", p.head()).toStdString(), hashName("nmos", "w=0.5$l=2$"));

    cdb::properties all;
    // Doubles are written with at most three decimals and without trailing zeros: 1.0004 gives
    // "1", while 0.5 above stays "0.5".
    all.addProp("d", 1.0004, true);
    all.addProp("b", false, true);
    all.addProp("s", "x", true);
    all.addProp("e", static_cast<const char*>(nullptr), true);
    all.addProp("m", "a", "[a,b]", true);
    EXPECT_EQ(makePCellName("c", all.head()).toStdString(), hashName("c", "d=1$b=false$s=x$e=$m=a$"));
    cdb::properties close;
    close.addProp("d", 1.0001, true);
    EXPECT_EQ(makePCellName("c", close.head()).toStdString(), hashName("c", "d=1$"))
        << "1.0001 and 1.0004 both render as 1";
    // For an unknown type even the property's name is left out, so the text starts with a bare
    // "$".
    all.head()->m_type = 9;
    EXPECT_EQ(makePCellName("c", all.head()).toStdString(), hashName("c", "$b=false$s=x$e=$m=a$"))
        << "a type the database does not know adds only its separator";
    all.head()->m_type = cdb::pListItem::Double;
    EXPECT_EQ(makePCellName("c", nullptr).toStdString(), hashName("c", ""));
}

// Variants in memory, as the library holds them after they were made.
class pyVariantFindTest : public hierFixture {
protected:
    // The property extra is not in the lists the tests ask with, and must not keep a variant from
    // matching.
    cellView* variant(const std::string& name, double w)
    {
        cellView* cv = view(name.c_str());
        cv->m_flags |= cellView::flagVariant;
        cv->pcellName("nmos");
        cv->dbAddProp("w", w);
        cv->dbAddProp("extra", 1); // a default the evaluation added
        return cv;
    }
};

TEST_F(pyVariantFindTest, aNameHeldByOtherValuesGetsASuffix)
{
    cdb::properties p;
    p.addProp("w", 1.0004, true);
    const std::string base = hashName("nmos", "w=1$");
    auto [name, cv] = pcellVariantFor(lib, "nmos", "layout", p.head());
    EXPECT_EQ(name.toStdString(), base) << "a free name stays as it is";
    EXPECT_EQ(cv, nullptr);

    cellView* first = variant(base, 1.0004);
    std::tie(name, cv) = pcellVariantFor(lib, "nmos", "layout", p.head());
    EXPECT_EQ(name.toStdString(), base);
    EXPECT_EQ(cv, first) << "equal values reuse the variant";

    cdb::properties q;
    // 1.0001 gives the same text "w=1$" as 1.0004 and so the same base name, which the first
    // variant already holds.
    q.addProp("w", 1.0001, true);
    std::tie(name, cv) = pcellVariantFor(lib, "nmos", "layout", q.head());
    EXPECT_EQ(name.toStdString(), base + "$1") << "equal to 3 digits is not equal";
    EXPECT_EQ(cv, nullptr);
    cellView* second = variant(base + "$1", 1.0001);
    std::tie(name, cv) = pcellVariantFor(lib, "nmos", "layout", q.head());
    EXPECT_EQ(cv, second);

    cdb::properties r;
    r.addProp("w", 1.0002, true);
    // The base name holds 1.0004 and $1 holds 1.0001, so 1.0002 moves on to the next free suffix.
    EXPECT_EQ(pcellVariantFor(lib, "nmos", "layout", r.head()).first.toStdString(), base + "$2");
    // The same values under another PCell, or a view that is no variant, are
    // no match either.
    EXPECT_EQ(pcellVariantFor(lib, "pmos", "layout", p.head()).first.toStdString(), hashName("pmos", "w=1$"));
    // The view keeps its name and its w=1.0004 but is no longer a variant. It still blocks the
    // base name, and $1 holds another value, so the result is $2.
    first->m_flags &= uint8_t(~cellView::flagVariant);
    EXPECT_EQ(pcellVariantFor(lib, "nmos", "layout", p.head()).first.toStdString(), base + "$2");

    // Cell names are UTF-8 bytes, as the super master's own.
    for (const char* super : {"nm\xc3\xb6s", "\xd1\x82\xd1\x80\xd0\xbd"})
        EXPECT_EQ(pcellVariantFor(lib, super, "layout", p.head()).first.toStdString(), hashName(super, "w=1$"));
}

} // namespace
