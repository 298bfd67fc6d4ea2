#pragma once

#include <QRect>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

#include "db_Lpp.h"
#include "db_NameTable.h"
#include "db_Obj.h"

enum db_PinDirection : int;
enum db_PathStyle : int;
enum db_TextAlign : int32_t;

namespace cdb {

class cell;
class view;
class library;
class net;
class pin;
class inst;
class shape;
class viaInst;
class HSeg;
class VSeg;
class coupling;
class rectangle;
class group;
class path;
class line;
class mpp;
struct mppRule;
class label;
class ellipse;
class arc;

// Orders the layer containers of a view by the technology's drawing order.
struct LayerCmp {
    bool operator()(const lpp* a, const lpp* b) const { return a->m_order < b->m_order; }
};

// One view of one cell: the container that owns every figure, instance, via
// instance, group, net and pin of the view. Figures live in one layer
// container (cdb::lpp) per layer, each with its own spatial index; nets, pins
// and instances are also found by name. The view does not own its cell, view
// or library.
//
// No lock: one thread edits a view at a time. Searching one view from several
// threads needs its indexes prepared first (update() or optimiseTrees()).
// New and deleted objects change neither the box nor the indexes until the
// next update().
class cellView : public dbObj {
public:
    // m_flags bits.
    static constexpr uint8_t flagBoxStale = 1u << 0;
    static constexpr uint8_t flagEdited = 1u << 1;
    static constexpr uint8_t flagTreesBuilt = 1u << 2;
    static constexpr uint8_t flagSuperMaster = 1u << 3;
    static constexpr uint8_t flagVariant = 1u << 4;
    static constexpr uint8_t flagNearestFirst = 1u << 6;
    static constexpr uint8_t flagNearestSecond = 1u << 7;

    // Objects that are not drawn on a layer of their own live on these.
    static constexpr short groupLayer = 4067;
    static constexpr short mppLayer = 4078;
    static constexpr short boundaryLayer = 4079;
    static constexpr short viaInstLayer = 4093;
    static constexpr short instLayer = 4094;

    // Above this many objects in total the indexes are built on pool workers.
    static constexpr long parallelTreeThreshold = 10000;

    using lppMap = std::map<lpp*, short, LayerCmp>;

    cellView();
    ~cellView() override;
    cellView(const cellView&) = delete;
    cellView& operator=(const cellView&) = delete;

    // Frees every container (with its objects), net, pin and the tables, and
    // leaves the view empty and reusable. Box, flags, dates, units and the
    // library link stay.
    void clear();

    // Library link.
    library* lib() const { return m_lib; }
    void lib(library* l);
    const char* libName() const;
    cell* getCell() const { return m_cell; }
    void setCell(cell* c) { m_cell = c; }
    view* getView() const { return m_view; }
    void setView(view* v) { m_view = v; }
    const char* cellName() const;
    const char* viewName() const;

    // Layer containers.
    lpp* getLpp(short layer) const;
    lpp* getLpp(const char* layerName, const char* purpose) const;
    // A new container for the layer. When another layer already holds its
    // drawing order the container cannot enter the map: the refusal is
    // reported, and the view keeps the container (and returns it again for
    // that layer) so that what is put into it is freed with the view.
    lpp* dbCreateLpp(short layer);
    // getLpp, else dbCreateLpp.
    lpp* lppFor(short layer);
    // false, with an error message, when the container's drawing order is
    // taken; the container stays the caller's then.
    bool addLpp(lpp* container, short layer);
    // Removes the map entry of the container's order (a refused container
    // leaves the view's keeping instead); the caller owns it.
    bool deleteLpp(lpp* container);
    const lppMap& lpps() const { return m_lppMap; }
    // Containers refused by the map, kept for their objects.
    const std::vector<lpp*>& refusedLpps() const { return m_refusedLpps; }

    int getNumShapes() const;
    int getNumShapes(short layer) const;
    int getNumViaInsts() const;

    // Size hints; each makes what is missing.
    void netSizeHint(unsigned n);
    void pinSizeHint(unsigned n);
    void instSizeHint(unsigned n);
    void viaInstSizeHint(unsigned n);
    void shapeSizeHint(short layer, unsigned n);

    // Dates: year (since 2000, or since 1900 before), month, day, hour,
    // minute, second.
    const unsigned char* createDate() const { return m_createDate; }
    const unsigned char* modDate() const { return m_modDate; }
    void createDate(const unsigned char* d);
    void modDate(const unsigned char* d);

    // Bounding box. The setters only grow the box.
    Rect bBox() const override { return m_bBox; }
    void bBox(const Rect& r) override;
    void bBox(const Point& p);
    void bBox(const Point& lo, const Point& hi);
    void bBox(const QRect& r);
    QRect qBox() const override;
    int left() const override { return m_bBox.x1; }
    int bottom() const override { return m_bBox.y1; }
    int right() const override { return m_bBox.x2; }
    int top() const override { return m_bBox.y2; }
    void clearBbox() { m_bBox = Rect(0, 0, 0, 0); }
    void updateBbox();
    Rect getBoundary() const;

    // After a batch of edits: indexes rebuilt, box recomputed, modification
    // date set; edited also counts the edit and marks the view edited.
    void update(bool edited);
    // Marks the view edited (counting the edit, modification date now) or
    // clears the mark and the count.
    void setEdited(bool edited);
    // Rebuilds the indexes of every container of the views, the largest
    // containers first, on pool workers when the views hold more than
    // parallelTreeThreshold objects. Returns the number of workers started.
    unsigned optimiseTrees();
    static unsigned optimiseTrees(const std::vector<cellView*>& views);
    // The containers of the views in the order their indexes are built:
    // largest first, ties in view order and then drawing order.
    static std::vector<lpp*> treeJobs(const std::vector<cellView*>& views, long& total);

    // Object-model overrides.
    int objType() const override { return 1; }
    const char* objName() const override { return "CELLVIEW"; }
    short layer() const override { return -1; }
    void setSpecial(bool) override {}
    bool isSpecial() const override { return false; }
    void dbPrint(FILE* f) override;
    // The whole cell-view file (db_CellViewFile.cpp); a figure the format
    // cannot hold sets the stream's status to WriteFailed.
    void write(QDataStream& out) override;

    // Figure creation. A negative layer is reported and gives null. A new
    // object waits in its layer's container until the next update().
    rectangle* dbCreateRect(const Rect& box, short layer, bool);
    // The box of corners 0 and 2 of a four-corner outline.
    rectangle* dbCreateRect(int* xs, int* ys, short layer, bool);
    // Four points outlining an axis-parallel box give a rectangle unless
    // keepPolygon is set.
    shape* dbCreatePolygon(int* xs, int* ys, unsigned n, short layer, bool keepPolygon);
    shape* dbCreatePolygon(Point* pts, unsigned n, short layer, bool keepPolygon);
    // Paths and lines. The array form of dbCreatePath keeps the given
    // extensions for styles 1, 2, 4 and 8; the point form gives styles 1, 2
    // and 8 half the width instead. Flush ends (style 0) have none.
    path* dbCreatePath(int* xs, int* ys, unsigned n, short layer, int width, db_PathStyle style, int beginExt,
                       int endExt);
    path* dbCreatePath(Point* pts, unsigned n, short layer, int width, db_PathStyle style, int beginExt,
                       int endExt);
    // The two-point line stores the point of smaller x (then smaller y)
    // first.
    line* dbCreateLine(const Point& a, const Point& b, short layer);
    line* dbCreateLine(int* xs, int* ys, unsigned n, short layer);
    line* dbCreateLine(Point* pts, unsigned n, short layer);
    // Multi-part paths, on layer 4078 whatever their parts draw on. A rule
    // (by pointer, or by name from the view's library) gives the parts; an
    // unknown or null rule leaves them to the caller.
    mpp* dbCreateMPP(int* xs, int* ys, unsigned n);
    mpp* dbCreateMPP(Point* pts, unsigned n);
    mpp* dbCreateMPP(const char* rule, int* xs, int* ys, unsigned n);
    mpp* dbCreateMPP(mppRule* rule, int* xs, int* ys, unsigned n);
    mpp* dbCreateMPP(const char* rule, Point* pts, unsigned n);
    mpp* dbCreateMPP(mppRule* rule, Point* pts, unsigned n);
    cdb::group* dbCreateGroup(const char* name, const Point& origin, orient_t orient);
    // The first live group of that name, in index order.
    cdb::group* dbFindGroupByName(const char* name) const;
    // Enters a figure the caller built into its container, by its own box.
    void addShape(shape* s);
    // A via instance of the via of that name, from the view's library or
    // else the newest open library that has it; throws for an unknown via.
    viaInst* dbCreateViaInst(const char* name, const Point& origin, orient_t orient);
    void addViaInst(viaInst* vi);
    // A routed segment built elsewhere goes to the layer of its record.
    template <class Seg>
        requires(std::is_same_v<Seg, HSeg> || std::is_same_v<Seg, VSeg>)
    void addShape(Seg* s);
    // Routed segments. onNet puts the segment on n, or on a new net when n is
    // null; the library's segment-parameter record of layer, width and style
    // is shared, or made.
    HSeg* dbCreateHSeg(int x1, int y1, int x2, int y2, short layer, net* n, int width, db_PathStyle style,
                       bool onNet, int beginExt, int endExt);
    VSeg* dbCreateVSeg(int x1, int y1, int x2, int y2, short layer, net* n, int width, db_PathStyle style,
                       bool onNet, int beginExt, int endExt);
    coupling* dbCreateCoupling(const Point& a, const Point& b, short layer);
    // Labels: the layer's container takes the label's box, the view's box
    // grows by the origin only. A null text throws.
    label* dbCreateLabel(const Point& origin, const char* text, orient_t orient, double height,
                         db_TextAlign align, short layer);
    // Ellipses and circles of a chord count; arcs from start over sweep
    // (degrees), normalised to one turn either way.
    ellipse* dbCreateEllipse(const Point& centre, int xRadius, int yRadius, short layer, unsigned chords);
    ellipse* dbCreateCircle(const Point& centre, int radius, short layer, unsigned chords);
    arc* dbCreateArc(const Point& centre, int xRadius, int yRadius, double start, double sweep, short layer);

    // Holes: a hole (points in database units) is cut into the target when
    // the target holds all its points, else into the largest figure of the
    // layer that does, by a zero-width bridge to the figure's outline. The
    // receiving figure takes its polygon form (a replaced rectangle or
    // ellipse is freed) and is returned; null, with a message, when no figure
    // holds the hole.
    struct holeSpec {
        std::vector<int> x;
        std::vector<int> y;
        shape* target = nullptr;
    };
    shape* dbCreateHole(int* x, int* y, unsigned n, short layer, shape* target);
    shape* dbCreateHole(Point* points, unsigned n, short layer, shape* target);
    // The hole's outline is the first shape's points; the target is required.
    shape* dbCreateHole(shape* hole, shape* target);
    // Cuts each receiving figure's holes in one pass; returns the number of
    // holes joined to their figures.
    int dbCreateHoles(std::vector<holeSpec>& holes, short layer);
    // A new figure on the shape's layer whose corners are circular arcs
    // (radii in database units, steps per corner, snapped to grid user units
    // unless grid is 0); the shape stays. Null, with a message, for steps
    // below 1.
    shape* roundCorners(shape* s, int concaveRadius, int convexRadius, int steps, double grid);

    // Instances and arrays of the master cellName/viewName of a library (by
    // name, or given). Bound when the master exists, else unbound with the
    // box (0, 0, 0, 0) and this view's box marked stale. A null name asks
    // for "I" and the number of instances; a taken name gets "_" and a
    // number, with a warning. Null when the named library is not open.
    inst* dbCreateInst(const char* libName, const char* cellName, const char* viewName, const Point& origin,
                       orient_t orient, double mag, const char* name);
    inst* dbCreateInst(library* lib, const char* cellName, const char* viewName, const Point& origin,
                       orient_t orient, double mag, const char* name);
    // rowSpacing is the row y step and colSpacing the column x step.
    inst* dbCreateArray(const char* libName, const char* cellName, const char* viewName, const Point& origin,
                        orient_t orient, double mag, unsigned short rows, unsigned short cols, int rowSpacing,
                        int colSpacing, const char* name);
    inst* dbCreateArray(const char* libName, const char* cellName, const char* viewName, const Point& origin,
                        orient_t orient, double mag, unsigned short rows, unsigned short cols, int colX,
                        int rowY, int rowX, int colY, const char* name);
    inst* dbCreateArray(library* lib, const char* cellName, const char* viewName, const Point& origin,
                        orient_t orient, double mag, unsigned short rows, unsigned short cols, int rowSpacing,
                        int colSpacing, const char* name);
    inst* dbCreateArray(library* lib, const char* cellName, const char* viewName, const Point& origin,
                        orient_t orient, double mag, unsigned short rows, unsigned short cols, int colX,
                        int rowY, int rowX, int colY, const char* name);
    // Enters an instance or array into layer 4094 and the instance table
    // under name (null keeps its own), renaming it when the name is taken.
    void addInst(inst* i, const char* name);
    // For a reader placing many named instances in a row: dbCreateInst
    // whose entry in the instance table waits (a null name is refused, as
    // the generated name counts the table), and the entry of such
    // instances, in the order they were made, as dbCreateInst would have
    // made it one by one. The waiting instances are not found by name.
    // Entering many at a time lets their chains be fetched from memory
    // together.
    inst* dbCreateInstNamedLater(library* lib, const char* cellName, const char* viewName, const Point& origin,
                                 orient_t orient, double mag, const char* name);
    void enterInstNames(const std::vector<inst*>& made);

    // Deletion. dbDeleteObj takes any object out of the view (its container,
    // name table, net and, for a group, its members, which are freed) and
    // frees it when destroy is set; false, changing nothing, for null, a
    // destroyed object, a type that cannot be deleted, or an object the view
    // does not hold (one detached before, or another view's). A freed pin
    // leaves its net and its ports; a freed figure leaves the pins it is a
    // port of. The last bool changes nothing.
    bool dbDeleteObj(dbObj* obj, bool destroy, bool);
    bool dbDeleteObj(pin* p, bool);
    bool dbDeleteObj(net* n, bool);
    // Figures (shapes, routed segments, multi-part paths, groups, coupling
    // markers), instances and via instances, without freeing; true when the
    // view held the object. Null throws.
    bool deleteShape(dbObj* s, bool);
    bool deleteInst(inst* i, bool);
    bool deleteViaInst(viaInst* vi, bool);
    // Frees the pin or net; false, leaving it alone, when the view has no
    // table of that kind or the table does not hold it. A deleted net's
    // figures, via instances and pins stay without a net, and its instance
    // pins are freed.
    bool deletePin(pin* p);
    bool deleteNet(net* n);
    // The container of a layer, mapped or kept after a refusal; null when
    // there is none.
    lpp* containerOf(short layer) const;

    // Overlap search. An object is found when its box shares a point with
    // the area and is wider or taller than 0. The flat search gives figures
    // (of layer, or of every layer) in layer order, then instances and
    // arrays (withInstances or layer 4094), then via instances (withVias or
    // layer 4093); it returns the number appended.
    int dbGetOverlaps(dbObjList<dbObj>& list, const Rect& area, short layer, bool allLayers, bool withInstances,
                      bool withVias);
    dbObjList<dbObj>* dbGetOverlaps(const Rect& area, short layer, bool allLayers, bool withInstances,
                                    bool withVias);
    // The hierarchical search descends through instances and arrays (to
    // depth maxLevel - 1) and gives each hit with its holder and the
    // transform from the holder to this view; figures only from depth
    // startLevel, via instances having layer at every depth. The records
    // are the caller's to give back. Returns the list's count.
    int dbGetHierOverlaps(dbObjList<dbHierObj>& list, const Rect& area, short layer, bool allLayers, int maxLevel,
                          int startLevel);
    dbObjList<dbHierObj>* dbGetHierOverlaps(const Rect& area, short layer, bool allLayers, int maxLevel,
                                            int startLevel);
    // How many hits the hierarchical search would give.
    unsigned dbFindHierOverlaps(const Rect& area, short layer, bool allLayers, int maxLevel, int startLevel);
    // The recursive workers: cv is searched with T mapping it to this
    // view's coordinates, in which area is given; depth is cv's level.
    void getHierOverlaps(dbObjList<dbHierObj>* list, cellView* cv, const Rect& area, short layer, bool allLayers,
                         cdb::transform T, int depth, int startLevel, int maxLevel, unsigned& count);
    void findHierOverlaps(cellView* cv, const Rect& area, short layer, bool allLayers, cdb::transform T,
                          int depth, int startLevel, int maxLevel, unsigned& count);
    // Readies the indexes of this view and of every bound master below it,
    // each once, so that several threads may then search them.
    void dbPrepareSearch();

    // Nearest-object queries of interactive editing. Distances are truncated
    // Euclidean distances in this view's units; the window is the box of
    // half-width radius around p. Ties keep the object met first (layer
    // order, then index order). Nothing found gives INT_MAX and no owner.
    // Visible and selectable layers of every kind.
    dbObj* getNearestObj(const Point& p, int& radius);
    using dbObj::getNearestEdge;
    using dbObj::getNearestVertex;
    // Visible drawing layers and the visible layers 4078, 4079, 4083, 4084.
    int getNearestEdge(const Point& p, segment& seg, int radius);
    // Through instances and arrays down to levels below this view (0: this
    // view only): the edge or vertex in this view's coordinates, its owner
    // the figure that has it (perhaps in a master); radius gets the
    // distance. Paths offer their centre line and outline by this view's
    // flag bits 6 and 7; the masters' flags are neither read nor written.
    segment getNearestSeg(const Point& p, int& radius, unsigned levels);
    vertex getNearestVertex(const Point& p, int& radius, unsigned levels);
    // The recursive workers: cv is searched with T mapping it to this view,
    // in whose coordinates p, radius and best are given; depth is cv's
    // level (-1 for this view). Returns the best distance, out changed only
    // when it improved.
    int findNearestHierSeg(cellView* cv, const Point& p, cdb::transform& T, segment& out, int& radius, int best,
                           int depth, int levels);
    int findNearestHierVertex(cellView* cv, const Point& p, cdb::transform& T, vertex& out, int& radius, int best,
                              int depth, int levels);
    // New handles for the edges (vertices) inside r of the figures on
    // visible layers up to 4086 that r cuts; the caller owns them.
    void getSegsInRect(const Rect& r, dbObjList<segment>* list) const override;
    void getVertsInRect(const Rect& r, dbObjList<vertex>* list) const override;

    // Nets, pins and look-up by name.
    net* dbCreateNet(const char* name);
    // A new net named "n" and the first number, counting up from the number
    // of nets, that names no net yet.
    net* dbCreateUniqueNet();
    void addNet(net* n);
    void dbMergeNet(net*& source, net* target);
    pin* dbCreatePin(const char* name, net* n, db_PinDirection dir);
    void addPin(pin* p);
    void dbCreatePort(pin* p, shape* s);
    net* dbFindNetByName(const char* name) const;
    pin* dbFindPinByName(const char* name) const;
    inst* dbFindInstByName(const char* name) const;
    net* dbFindNetByNameNoCase(const char* name) const;
    pin* dbFindPinByNameNoCase(const char* name) const;
    inst* dbFindInstByNameNoCase(const char* name) const;
    dbObjList<net>* dbFindNetsByRegExp(const char* pattern) const;
    dbObjList<pin>* dbFindPinsByRegExp(const char* pattern) const;
    dbObjList<inst>* dbFindInstsByRegExp(const char* pattern) const;
    // Enters an instance under its name (the key is its own name string).
    void addInstName(const char* name, inst* i);
    // Takes a net or pin out of its table without destroying it.
    void detachNet(net* n);
    void detachPin(pin* p);

    dbNameTable<net>* netTable() const { return m_netTable; }
    dbNameTable<pin>* pinTable() const { return m_pinTable; }
    dbNameTable<inst>* instTable() const { return m_instTable; }

    const char* pcellName() const { return m_pcellName; }
    void pcellName(const char* name);

    // The parameters the view's NLP labels (label type 1 on layers above
    // 4055) mention with a default, in layer order: a new chain the caller
    // owns, or null.
    pListItem* dbGetNLPPropList();

    // Parameterised cells. dbCreatePCell draws the view by calling the Python
    // function name of module name (read afresh) with the view and, by
    // keyword, the view's properties that name its parameters; the
    // function's defaults are then stored as properties (on a variant only
    // where the view has none of that name) and the view is updated. True on
    // failure, reported; the view keeps what was drawn. A null name throws.
    bool dbCreatePCell(const char* name);
    // A placement of the PCell whose super master is (cellName, viewName) of
    // the library: an instance, or an array when rows or cols is not 1, of
    // the variant of the super master's parameters (made and evaluated on
    // first use), carrying those parameters. Null, reported, when the
    // library or super master is missing or the evaluation fails; null
    // without a message for a view that is no super master. Null names
    // throw.
    inst* dbCreatePCellInst(const char* libName, const char* cellName, const char* viewName,
                            const Point& origin, orient_t orient, int rows, int cols, int rowSpacing,
                            int colSpacing);
    // Replaces a placed variant by the variant of its current properties,
    // with the same name, placement, array shape and connections; the old
    // instance is destroyed. Null, with the old one untouched, for an
    // instance of no variant or a failed evaluation. A null instance throws.
    inst* dbUpdatePCell(inst* old);

    Rect m_bBox;
    cell* m_cell = nullptr;
    view* m_view = nullptr;
    library* m_lib = nullptr;
    lppMap m_lppMap;
    dbNameTable<net>* m_netTable = nullptr;
    dbNameTable<inst>* m_instTable = nullptr;
    dbNameTable<pin>* m_pinTable = nullptr;
    char* m_pcellName = nullptr;
    double m_dbUnit = 1e-9;
    int32_t m_dbuPerUU = 1000;
    int32_t m_units = 0;
    unsigned char m_createDate[6] = {};
    unsigned char m_modDate[6] = {};
    uint8_t m_flags = flagBoxStale | flagNearestSecond;
    // Set at construction, cleared by clear(); not read by the database.
    uint8_t m_flags2 = 1;
    uint8_t m_reserved = 0;
    uint16_t m_editCount = 0;

private:
    void releaseContents();
    // The instance table's part of addInst: the entry, or a new name.
    void enterInstName(inst* i);

    std::vector<lpp*> m_refusedLpps;
};

// The worker of dbPrepareSearch: cv and the masters below it, each once.
void prepareSearch(cellView* cv, std::set<const cellView*>& visited);

} // namespace cdb
