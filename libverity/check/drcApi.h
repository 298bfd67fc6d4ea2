#pragma once

// The rule-check engine's exported functions and the check session they share.
//
// A check session is one process-wide set of variables (no session object):
// geomBegin opens it on a cell view, geomEnd closes it. Every derived layer an
// operation makes joins g_edgeFiles and is destroyed with its spill file at
// the next geomBegin or at geomEnd; the rule deck's pointers to layers become
// invalid then. Everything runs on the host's thread; worker threads of layer
// input use their own buffers.
//
// Entry points catch what their work throws and report it through the
// message functions, naming drcApi; they then give no result. Refused inputs
// set a Python RuntimeError for the host's wrapper to raise.

#include <Python.h>

#include <QString>

#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "drcEdgeFile.h"

class geom_Boolean;
class geom_EdgeLayer;
class geom_ShapeDedup;
struct geom_Range;
template <class T>
class dbObjList;
namespace cdb {
class cellView;
class inst;
class lpp;
class pointList;
class shape;
class transform;
struct Point;
} // namespace cdb

// Session variables.
extern cdb::cellView* g_cv;
extern geom_Boolean* g_workspace;
extern int g_dbu;
extern cdb::Point* g_ptlist;
extern unsigned g_ptsize;
extern int g_id;
extern int g_netId;
extern int g_numshapes;
extern int g_numErrors;
extern int g_fileNum;
extern std::vector<drcEdgeFile*> g_edgeFiles;
extern drcEdgeFile* g_shieldLayer;
extern int g_errorLimit;
extern bool g_errorLimitAbort;
extern bool g_abortPending;
extern bool g_reportMarkers;
extern bool g_renderHeld;
extern int g_hierLevel;
extern int g_numThreads;
extern char* g_exViewName;
extern geom_ShapeDedup* g_dedup;
// Held for connectivity extraction, reset by the session.
extern std::map<std::string, std::map<std::string, double>> g_antennaTotals;
extern std::unordered_set<std::string> g_builtSubMasters;
extern std::map<std::string, PyObject*> g_extractCalcs;

// Session.
void geomBegin(cdb::cellView* cv);
void geomEnd();
void drcInit(cdb::cellView* cv);
void drcUnInit();
void geomReportMarkers(bool on);
void geomSetShieldLayer(drcEdgeFile* layer);
void geomSetErrorLimit(int limit, bool abort);
bool geomAbortPending();
void geomSetThreads(int n);
bool geomReleaseRenderHold();
int geomGetCount();
int geomGetTotalCount();
int geomNumShapes(drcEdgeFile* layer);
// The next spill-file base name, in a static buffer the next call
// overwrites; null (after an error message) when the path cannot be held.
const char* uniqueName();
void allocPoints(unsigned n);
void deleteEdgeFiles();
void removeEdgeFilesOf(bool own);
QString edgeFileDir();

// Range limits.
bool geomSetAppLimit(const char* text);
bool geomSetLengthLimit(const char* text);
bool parseRange(const char* text, geom_Range& range, const char* opName);

// Layer input.
drcEdgeFile* geomGetShapes(const char* layer, const char* purpose, bool hier, bool verbose);
drcEdgeFile* geomGetRawShapes(const char* layer, const char* purpose, bool hier, bool verbose);
drcEdgeFile* geomGetEdges(const char* layer, const char* purpose, bool hier, bool verbose);
void addShapes(geom_EdgeLayer& layer, cdb::lpp* lpp, cdb::transform t);
void addMPPShapes(cdb::cellView* cv, geom_EdgeLayer& layer, short layerNum, cdb::transform t);
void addViaInstShapes(cdb::cellView* cv, geom_EdgeLayer& layer, short layerNum, cdb::transform t);
void processInst(geom_EdgeLayer& layer, short layerNum, cdb::inst* inst, cdb::transform& t);

// Host-built layers.
drcEdgeFile* geomStartPoly(cdb::pointList* points);
drcEdgeFile* geomAddPoly(drcEdgeFile* layer, cdb::pointList* points);
drcEdgeFile* geomAddShape(drcEdgeFile* layer, cdb::shape* shape);
drcEdgeFile* geomAddShapes(drcEdgeFile* layer, dbObjList<cdb::shape>* shapes);

// Boolean operations.
drcEdgeFile* geomNot(drcEdgeFile* a);
drcEdgeFile* geomMerge(drcEdgeFile* a);
drcEdgeFile* geomOr(drcEdgeFile* a, drcEdgeFile* b);
drcEdgeFile* geomAnd(drcEdgeFile* a, drcEdgeFile* b);
drcEdgeFile* geomAnd(drcEdgeFile* a);
drcEdgeFile* geomAndNot(drcEdgeFile* a, drcEdgeFile* b);
drcEdgeFile* geomXor(drcEdgeFile* a, drcEdgeFile* b);
drcEdgeFile* geomSize(drcEdgeFile* a, double amount, long long modifiers);
drcEdgeFile* geomTrapezoid(drcEdgeFile* a, bool horizontal);
drcEdgeFile* geomEmpty();
drcEdgeFile* geomBkgnd(double margin);
void mergeIfNeeded(drcEdgeFile* file, geom_EdgeLayer& loaded);
drcEdgeFile* directedBoolean(drcEdgeFile* a, drcEdgeFile* b, char op, const char* opName);
bool edgeLayerRefused(drcEdgeFile* file, const char* opName);

// Edge layers.
drcEdgeFile* geomGetEdge(drcEdgeFile* edges, drcEdgeFile* polygons, long long flags);
drcEdgeFile* geomGetLength(drcEdgeFile* edges, double length, long long flags);
drcEdgeFile* geomGetLengthRange(drcEdgeFile* edges, double min, double max, long long flags);
drcEdgeFile* selectLength(drcEdgeFile* edges, long long flags, const char* opName,
                          const std::function<bool(double)>& keep);

// Rule checks: spacing, width, notch, margin, line-end, pitch, length and
// allowed-value checks, and the two-layer, area and off-grid checks. Each
// returns a new layer of the violations (markers are made at the same time)
// and takes a trailing rule text that may be null.
struct allowedWidths {
    double* widths;
    int count;
};
struct allowedSpacings {
    double* spacings;
    int count;
};
// table[row][column]: one row per second-axis value, one spacing per
// first-axis value.
struct spacingRules {
    double* firstAxis;
    int firstCount;
    double* secondAxis;
    int secondCount;
    double** table;
};
// Up to three entries of (first value, second value, count held as a double).
struct allowedEncs {
    double* entries[3];
    int count;
};

drcEdgeFile* geomSpace(drcEdgeFile* a, double space, const char* rule = nullptr);
drcEdgeFile* geomSpace(drcEdgeFile* a, double space, long long flags, const char* rule = nullptr);
drcEdgeFile* geomSpace(drcEdgeFile* a, drcEdgeFile* b, double space, const char* rule = nullptr);
drcEdgeFile* geomSpace(drcEdgeFile* a, drcEdgeFile* b, double space, long long flags, const char* rule = nullptr);
drcEdgeFile* geomSpace(drcEdgeFile* a, double space, double width, double length, long long flags,
                       const char* rule = nullptr);
drcEdgeFile* geomSpace(drcEdgeFile* a, drcEdgeFile* b, double space, double width, double length, long long flags,
                       const char* rule = nullptr);
drcEdgeFile* geomSpace2(drcEdgeFile* a, double space, double width, double length, long long flags,
                        const char* rule = nullptr);
drcEdgeFile* geomSpace2(drcEdgeFile* a, drcEdgeFile* b, double space, double width, double length, long long flags,
                        const char* rule = nullptr);
drcEdgeFile* geomSpace(drcEdgeFile* a, double space, double runlength, long long flags, const char* rule = nullptr);
drcEdgeFile* geomNotch(drcEdgeFile* a, double notch, const char* rule = nullptr);
drcEdgeFile* geomNotch(drcEdgeFile* a, double notch, long long flags, const char* rule = nullptr);
drcEdgeFile* geomNotch(drcEdgeFile* a, double space, double width, double length, const char* rule = nullptr);
drcEdgeFile* geomMargin(drcEdgeFile* a, double space, const char* rule = nullptr);
drcEdgeFile* geomLineEnd(drcEdgeFile* a, double space, double edges, double adjacent, long long flags,
                         const char* rule = nullptr);
drcEdgeFile* geomLineEnd(drcEdgeFile* a, drcEdgeFile* b, double space, double edges, double adjacent,
                         long long flags, const char* rule = nullptr);
drcEdgeFile* geomEolSpace(drcEdgeFile* a, double space, double width, double within, long long flags,
                          const char* rule = nullptr);
drcEdgeFile* geomPitch(drcEdgeFile* a, double pitch, long long flags, const char* rule = nullptr);
drcEdgeFile* geomWidth(drcEdgeFile* a, double width, const char* rule = nullptr);
drcEdgeFile* geomWidth(drcEdgeFile* a, double width, long long flags, const char* rule = nullptr);
drcEdgeFile* geomAllowedWidths(drcEdgeFile* a, allowedWidths* widths, long long flags, const char* rule = nullptr);
drcEdgeFile* geomAllowedSpaces(drcEdgeFile* a, allowedSpacings* spacings, long long flags,
                               const char* rule = nullptr);
drcEdgeFile* geom2DSpace(drcEdgeFile* a, spacingRules* rules, long long flags, const char* rule = nullptr);
drcEdgeFile* geomLength(drcEdgeFile* a, double length, const char* rule = nullptr);
drcEdgeFile* geomLength(drcEdgeFile* a, double length, long long flags, const char* rule = nullptr);
drcEdgeFile* geomEdgeLength(drcEdgeFile* a, drcEdgeFile* b, double length, long long flags,
                            const char* rule = nullptr);
drcEdgeFile* geomAdjLength(drcEdgeFile* a, double value, double edgeLength, long long flags,
                           const char* rule = nullptr);
drcEdgeFile* geomNeighbours(drcEdgeFile* a, double distance, double value, int count, const char* rule = nullptr);

drcEdgeFile* geomOverlap(drcEdgeFile* a, drcEdgeFile* b, double value, const char* rule = nullptr);
drcEdgeFile* geomOverlap(drcEdgeFile* a, drcEdgeFile* b, double value, long long flags, const char* rule = nullptr);
drcEdgeFile* geomEnclose(drcEdgeFile* a, drcEdgeFile* b, double value, const char* rule = nullptr);
drcEdgeFile* geomEnclose(drcEdgeFile* a, drcEdgeFile* b, double value, long long flags, const char* rule = nullptr);
drcEdgeFile* geomEnclose2(drcEdgeFile* a, drcEdgeFile* b, double defaultValue, double alternative,
                          double perpendicular, int edges, const char* rule = nullptr);
drcEdgeFile* geomAllowedEncs(drcEdgeFile* a, drcEdgeFile* b, allowedEncs* encs, const char* rule = nullptr);
drcEdgeFile* geomAllowedSize(drcEdgeFile* a, allowedEncs* sizes, const char* rule = nullptr);
drcEdgeFile* geomExtension(drcEdgeFile* a, drcEdgeFile* b, double value, const char* rule = nullptr);
drcEdgeFile* geomExtension(drcEdgeFile* a, drcEdgeFile* b, double value, long long flags,
                           const char* rule = nullptr);
// Area values in square user units; a maximum below the minimum means none.
drcEdgeFile* geomArea(drcEdgeFile* a, double min, double max, const char* rule = nullptr);
drcEdgeFile* geomArea(drcEdgeFile* a, double value, long long flags, const char* rule = nullptr);
drcEdgeFile* geomAreaIn(drcEdgeFile* a, double min, double max, const char* rule = nullptr);
drcEdgeFile* geomAreaIn(drcEdgeFile* a, double value, long long flags, const char* rule = nullptr);
drcEdgeFile* geomHoleArea(drcEdgeFile* a, double min, double max, const char* rule = nullptr);
drcEdgeFile* geomHoleArea(drcEdgeFile* a, double value, long long flags, const char* rule = nullptr);
drcEdgeFile* geomHoleAreaIn(drcEdgeFile* a, double min, double max, const char* rule = nullptr);
drcEdgeFile* geomHoleAreaIn(drcEdgeFile* a, double value, long long flags, const char* rule = nullptr);
// The number of vertices off the grid, each marked by a cross.
int geomOffGrid(drcEdgeFile* a, double grid, double markerSize, const char* rule = nullptr);

// Selections by relation: polygons of b (of a with layer1) by their relation
// to the other layer; the Not forms, geomOutside and geomAvoiding give the
// rest of that layer, merged.
drcEdgeFile* geomIntersecting(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomNotIntersecting(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomInside(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomNotInside(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomOverlapping(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomNotOverlapping(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomOutside(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomNotOutside(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomTouching(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomNotTouching(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomCoincident(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomNotCoincident(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomButting(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomNotButting(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomButtOrCoin(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomNotButtOrCoin(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomContains(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomInteracts(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomNotInteracts(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomAvoiding(drcEdgeFile* a, drcEdgeFile* b, long long modifiers, int count);
drcEdgeFile* geomSelectOr(drcEdgeFile* a, drcEdgeFile* b);

// Holes and shape kinds. The hole operations select by hole count with the
// comparison modifiers (inner: the holes of the one polygon whose holes
// cover least); geomNoHoles fills every polygon.
drcEdgeFile* geomHoles(drcEdgeFile* a, long long modifiers, int count);
drcEdgeFile* geomGetHoles(drcEdgeFile* a, long long modifiers, int count);
drcEdgeFile* geomGetHoled(drcEdgeFile* a, long long modifiers, int count);
drcEdgeFile* geomNoHoles(drcEdgeFile* a, long long modifiers, int count);
drcEdgeFile* geomGetNon90(drcEdgeFile* a);
drcEdgeFile* geomGetNon45(drcEdgeFile* a);
drcEdgeFile* geomGetRectangles(drcEdgeFile* a);
drcEdgeFile* geomGetPolygons(drcEdgeFile* a);
drcEdgeFile* geomGetVertices(drcEdgeFile* a, int n, long long modifier);

// Saving derived layers. The three-argument form writes into the session
// view with the rule text as "drcWhy"; the four-argument form into another
// view of the session cell ("ext_view": the extracted view) by layer name
// and purpose, adding its count to the session total.
void saveDerived(drcEdgeFile* layer, const char* text, short layerNum);
void saveDerived(drcEdgeFile* layer, const char* layerName, const char* purpose, const char* viewName);
int saveSegments(cdb::cellView* view, geom_EdgeLayer* layer, short layerNum, const char* text);
void geomErase(const char* layerName, const char* purpose);
void setExtViewName(const char* name);

// Density checks: coverage of the whole cell view (percent, returned), and
// of every window position (markers; returns null).
double geomMaxDensity(drcEdgeFile* layer, double percent, const char* rule);
double geomMinDensity(drcEdgeFile* layer, double percent, const char* rule);
drcEdgeFile* geomDensity(drcEdgeFile* layer, double windowWidth, double windowHeight, double stepX, double stepY,
                         double percent, long long modifiers, const char* rule);
