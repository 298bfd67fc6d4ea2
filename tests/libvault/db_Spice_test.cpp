/*
 * Checks how instance names get the SPICE letter of their master's device kind. The kind is a
 * string property called type on the master, and a master without a known kind counts as a
 * subcircuit with letter X. One function swaps the leading letter of a given name, another makes a
 * new name from the letter and a count of instances in a view. The fixture supplies the library
 * and views, and the tests place real instances so that the count depends on which of them find
 * their master.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Spice.h"
#include "db_testhier.h"
#include "kiv_exception.h"
#include "test_Name.h"

using cdb::cellView;
using cdb::Point;

namespace {

class spiceTest : public hierFixture {
protected:
    // A master of the kind (none when kind is null).
    cellView* master(const char* cellName, const char* kind)
    {
        cellView* cv = view(cellName);
        if (kind)
            cv->dbAddProp("type", kind);
        return cv;
    }
    // createSpiceName returns an array the caller must delete[]; the text is copied out before the
    // unique_ptr frees it.
    std::string created(cellView* cv, cellView* m)
    {
        std::unique_ptr<char[]> name(createSpiceName(cv, m));
        return name.get();
    }
    // The exception is thrown as a pointer, so it has to be caught as one and deleted here.
    // Because f is a plain function pointer, the lambdas passed in can't capture anything.
    static std::string thrown(void (*f)())
    {
        try {
            f();
        } catch (kivException* e) {
            std::string text = e->what();
            delete e;
            return text;
        }
        return "nothing thrown";
    }
};

TEST_F(spiceTest, everyKindHasItsLetterAndEverythingElseIsASubcircuit)
{
    // The match is exact: MOS in capitals and an empty kind both fall back to X.
    const std::pair<const char*, char> table[] = {
        {"pin", 'P'},  {"mos", 'M'},  {"dio", 'D'},  {"res", 'R'},  {"cap", 'C'},  {"ind", 'L'},
        {"bjt", 'Q'},  {"fet", 'J'},  {"vsrc", 'V'}, {"isrc", 'I'}, {"nsrc", 'B'}, {"vcvs", 'E'},
        {"cccs", 'F'}, {"vccs", 'G'}, {"ccvs", 'H'}, {"mut", 'K'},  {"ltra", 'O'}, {"vcsw", 'W'},
        {"tra", 'T'},  {"ccsw", 'S'}, {"mes", 'Z'},  {"subckt", 'X'}, {"MOS", 'X'}, {"", 'X'},
    };
    int n = 0;
    // The counter gives each table row its own cell name, so no master carries a kind left by an
    // earlier row.
    for (const auto& [kind, letter] : table)
        EXPECT_EQ(spiceLetter(master(testName("m", n++).c_str(), kind)), letter) << kind;
    EXPECT_EQ(spiceLetter(master("none", nullptr)), 'X');
    cellView* intType = view("intType");
    intType->dbAddProp("type", 3);
    EXPECT_EQ(spiceLetter(intType), 'X') << "a type that is no string is no kind";
}

TEST_F(spiceTest, makeSpiceNameFixesTheLeadingLetterOnly)
{
    cellView* mos = master("nmos", "mos");
    cellView* sub = master("inv", "subckt");
    struct {
        const char* name;
        cellView* m;
        const char* expected;
    } cases[] = {
        {"I7", mos, "M7"}, {"M7", mos, "M7"}, {"m7", mos, "M7"}, {"7", mos, "7"},
        {"-1", mos, "-1"}, {"", mos, ""},     {"R1", sub, "X1"}, {"\u00e9t", mos, "Mt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeSpiceName(QString::fromUtf8(c.name), c.m).toStdString(), c.expected) << c.name;
}

TEST_F(spiceTest, createSpiceNameCountsBoundInstancesOfTheSameKind)
{
    cellView* res = master("res", "res");
    cellView* res2 = master("rpoly", "res");
    cellView* cap = master("cap", "cap");
    cellView* sub1 = master("sub1", nullptr);
    // This cell has to exist so that the two sub2 instances below bind; its pointer is not
    // otherwise needed.
    cellView* sub2 = master("sub2", nullptr);
    cellView* top = view("top");
    EXPECT_EQ(created(top, res), "R0");
    // Bound instances add up to two of kind res, one cap and three without a kind. The one named
    // missing has no master and is left out.
    for (const char* cellName : {"res", "rpoly", "cap", "sub1", "sub2", "sub2", "missing"})
        top->dbCreateInst(lib, cellName, "layout", Point(0, 0), R0, 1.0, nullptr);
    // Instances are counted by kind and not by cell: res and rpoly make two, so both masters are
    // offered R2.
    EXPECT_EQ(created(top, res), "R2");
    EXPECT_EQ(created(top, res2), "R2");
    EXPECT_EQ(created(top, cap), "C1");
    EXPECT_EQ(created(top, sub1), "X3") << "masters without a kind count together; unbound ones not";
    (void)sub2;
}

TEST_F(spiceTest, nullArgumentsThrow)
{
    cellView* m = master("nmos", "mos");
    // Static so that the lambdas below can reach it without a capture.
    static cellView* s_master;
    s_master = m;
    EXPECT_NE(thrown([] { makeSpiceName("I1", nullptr); }).find("NULL Pointer: master"), std::string::npos);
    // delete[] frees the name in case the call returns instead of throwing.
    EXPECT_NE(thrown([] { delete[] createSpiceName(nullptr, s_master); }).find("NULL Pointer: cv"),
              std::string::npos);
    EXPECT_NE(thrown([] { delete[] createSpiceName(s_master, nullptr); }).find("NULL Pointer: master"),
              std::string::npos);
    EXPECT_NE(thrown([] { makeSpiceName("I1", nullptr); }).find("db_Utils"), std::string::npos);
}

} // namespace
