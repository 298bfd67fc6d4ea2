#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>

#include "db_Orient.h"
#include "kiv_strings.h"

class QMainWindow;
class QProgressBar;

namespace cdb {
struct pListItem;
struct dbHierObj;
class cellView;
class inst;
} // namespace cdb

// Names and parsers of orientations, text alignments and view types, the
// 6-byte date stamp, rounding to database units, string duplication, short
// purpose names, numbers with engineering suffixes, the colour ramp of value
// maps, text-box placement for aligned and rotated labels, and the host's
// main window.
//
// db_DateTime and shortLyrName answer in static buffers that the next call
// overwrites: one thread at a time, and copy the result before calling again.

enum db_TextAlign : int32_t {
    topLeft = 0,
    centreLeft = 1,
    bottomLeft = 2,
    topCentre = 3,
    centreCentre = 4,
    bottomCentre = 5,
    topRight = 6,
    centreRight = 7,
    bottomRight = 8
};

enum db_viewType : int32_t {
    maskLayout = 0,
    schematic = 1,
    symbol = 2,
    abstract = 3,
    autoLayout = 4,
    verilog = 5
};

// Names for orientations 0-7 (null for any other value).
const char* getOrient(orient_t o);
const char* getDEFOrient(orient_t o);
int orientToDegrees(orient_t o);
// Exact, case-sensitive; other text throws "Hit unreachable code! ".
orient_t setOrient(const char* name);
// The orientation X such that o followed by X gives target; R0 when either
// is above 7.
orient_t findOrient(orient_t o, orient_t target);

// Names for alignments 0-8 (null for any other value); the parser accepts the
// British and the American form and throws for other text.
const char* getPresentation(db_TextAlign a);
db_TextAlign setPresentation(const char* name);

// The exact type names; maskLayout for anything else.
db_viewType getViewTypeByName(const char* name);

// The current local time: year (since 1900 before 2000, since 2000 from then
// on), month, day, hour, minute, second.
unsigned char* db_DateTime();

// Halves away from zero; the result must fit in 32 bits.
int dbRound(double v);

// A copy made with new[] (release with delete[]); null for null.
char* dbStrdup(const char* s);

// Three-letter display form of a purpose name ("dwg", "dr1", "bnd", ...).
const char* shortLyrName(const char* purpose);

// Numbers with engineering suffixes (a f p n u m k meg g, case-insensitive):
// 1M is 1e-3 and 1meg is 1e6. Unconvertible text is reported and gives 0.
// getQStringAsFloat strips the suffixes from the caller's string.
double getStringAsFloat(const char* text);
double getQStringAsFloat(QString& text);
// Double and int properties as they are, string properties parsed; a null
// property gives 0 and other types throw "Hit unreachable code! ".
double getPropAsFloat(cdb::pListItem* property);

// Blue through cyan, green, yellow, red and magenta to white as value goes
// from min to max (logarithmically when asked); dark blue at half alpha at
// or below min. The colour is invalid when alpha does not fit.
QColor getColourMap(double value, double min, double max, unsigned alpha, bool logarithmic);

// Placement of a label's text box (Qt's y-down boxes with inclusive corners)
// for its alignment about origin.y() and for its orientation; the rotation
// form sets flags to Qt's left and top alignment and returns the shift used.
void translateAlign(db_TextAlign align, QPoint origin, QRect& box);
int translateRotation(orient_t o, QRect& box, unsigned& flags);

// Text box of a label inside an instance of the given orientation: the angle
// to draw at, Qt alignment flags, and the box moved to match. Nothing for a
// null instance.
void translateOrientation(cdb::inst* instance, db_TextAlign align, int& angle, QRect& box,
                          unsigned& flags);

// The figures of the view's technology layers plus, through every bound
// instance, rows x columns x the count of its master, wrapping at 32 bits.
// A hierarchy that contains itself is outside its contract.
unsigned numShapesInCellView(cdb::cellView* cv);

// Orders hierarchical search hits by their placed boxes (left, bottom, right,
// top), then two via instances by via index, else by layer number.
struct dbHierObjFunctor {
    bool operator()(cdb::dbHierObj* a, cdb::dbHierObj* b) const;
};

// The host's main window (object name "guiAppWindow"), or null.
QMainWindow* appWindow();
// Fixed size 200 x 20 for a non-null bar.
void sizeStatusProgressBar(QProgressBar* bar);

// Equality of two C strings; null compares as the empty string.
struct db_CompareString {
    bool operator()(const char* a, const char* b) const { return kivStrcmp(a, b) == 0; }
};

// Equality of two 64-bit integer keys (packed layer and part numbers).
struct db_CompareInt64 {
    bool operator()(unsigned long long a, unsigned long long b) const { return a == b; }
};

struct db_CompareInt {
    template <class T>
    bool operator()(const T& a, const T& b) const
    {
        return a == b;
    }
};
