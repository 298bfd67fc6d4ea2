/*
 * Derives element names from a master's "type" property. One table turns the kind into a letter,
 * which either replaces the first letter of a given name or starts a new name numbered by the
 * instances already in the cell view.
 */
#include "db_Spice.h"

#include <cstdio>
#include <vector>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_NameTable.h"
#include "kiv_exception.h"
#include "kiv_strings.h"

namespace {

// The exported naming functions belong to the database's utilities.
constexpr const char* s_unit = "db_Utils";

struct kindLetter {
    const char* kind;
    char letter;
};
// Tested in this order; anything else is a subcircuit call.
constexpr kindLetter s_letters[] = {
    {"pin", 'P'},  {"mos", 'M'},  {"dio", 'D'},  {"res", 'R'},  {"cap", 'C'},  {"ind", 'L'},  {"bjt", 'Q'},
    {"fet", 'J'},  {"vsrc", 'V'}, {"isrc", 'I'}, {"nsrc", 'B'}, {"vcvs", 'E'}, {"cccs", 'F'}, {"vccs", 'G'},
    {"ccvs", 'H'}, {"mut", 'K'},  {"ltra", 'O'}, {"vcsw", 'W'}, {"tra", 'T'},  {"ccsw", 'S'}, {"mes", 'Z'},
};

const char* kindOf(const cdb::cellView* master) { return master->dbGetStringProp("type"); }

} // namespace

char spiceLetter(const cdb::cellView* master)
{
    const char* kind = kindOf(master);
    for (const kindLetter& entry : s_letters)
        if (kivStrcmp(kind, entry.kind) == 0)
            return entry.letter;
    return 'X';
}

QString makeSpiceName(QString name, cdb::cellView* master)
{
    if (!master)
        kivThrowComposed("NULL Pointer: ", "master", s_unit, __LINE__);
    // Only a leading letter is replaced: with a "mos" master "R1" becomes "M1", while "1a" and an
    // empty name come back as they were.
    if (name.isEmpty() || !name[0].isLetter())
        return name;
    const QChar letter = QLatin1Char(spiceLetter(master));
    if (name[0] != letter)
        name[0] = letter;
    return name;
}

char* createSpiceName(cdb::cellView* cv, cdb::cellView* master)
{
    if (!cv)
        kivThrowComposed("NULL Pointer: ", "cv", s_unit, __LINE__);
    if (!master)
        kivThrowComposed("NULL Pointer: ", "master", s_unit, __LINE__);
    const char* kind = kindOf(master);
    // Counting starts at 0 and takes in instances already in cv: the first "res" gives "R0", and
    // with three present the next is "R3". Instances without a master are skipped.
    int count = 0;
    cdb::dbNameForEach(cv->instTable(), [&](cdb::inst* i) {
        if (cdb::cellView* m = i->master(); m && kivStrcmp(kindOf(m), kind) == 0)
            ++count;
    });
    // Room for the letter, the 11 characters of the longest 32-bit int and the terminating NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%c%d", spiceLetter(master), count);
    return kivStrdup(text);
}
