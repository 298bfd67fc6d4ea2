// The field solver's input: an input list naming one panel file per
// conductor, the substrate plane meshed finely near the conductors and
// coarsely away from them, and the faces of every conductor's boxes cut into
// panels no larger than the smallest feature.

#include <QFile>

#include <algorithm>
#include <string>
#include <climits>
#include <cmath>
#include <set>

#include "db_CellView.h"
#include "db_KdTree.h"
#include "db_Layer.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_Names.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Techfile.h"
#include "extract3Dcap.h"

namespace {

// Turns the shapes of the extracted view into panel files by walking the layers twice, driven by
// setup_files. The first walk finds the extent and the smallest feature; m_panelSize comes from
// it, so it must end before any face is written. The second numbers the nets in order of first
// appearance and sends each accepted shape's faces through wrFace, which chooses the grid and
// leaves the panels to wrQuadCells. A conductor's number is also the number in its file name and
// its index in m_netNames and m_conductorBoxes. Shapes are in database units, the panels in
// metres.
constexpr int kFileLabelType = 6;
constexpr int kRectType = 5;
constexpr int kFilePathType = 8;
constexpr int kFilePolygonType = 9;
// Limits the trial meshes of the substrate, not the final one: a mesh whose fine size has reached
// the coarse size is taken whatever its count.
constexpr unsigned kSubstratePanels = 20000;
// Per side of a face, so one face yields at most 200 x 200 = 40000 panels. A side longer than 200
// panel sizes gets panels larger than m_panelSize.
constexpr int kMaxFacePanels = 200;

FILE* openFile(const QString& path, const char* mode)
{
    return std::fopen(QFile::encodeName(path).constData(), mode);
}

// Closes the file; false when anything written to it was lost (a full disk).
bool closeFile(FILE* f)
{
    // Read before fclose, after which the stream may no longer be touched. fclose flushes what is
    // still buffered, so a full disk may show up only in its result; both are needed.
    const bool failed = std::ferror(f);
    return std::fclose(f) == 0 && !failed;
}

// Closes files on the early returns, where the result no longer matters. Files that are to be used
// go through finishFile, because a deleter cannot report a failed flush.
struct fileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using filePtr = std::unique_ptr<FILE, fileCloser>;

// Finishes a file the run wrote; false, reported, when its contents were lost.
bool finishFile(filePtr& file, const QString& path)
{
    // release() gives up ownership first, so the deleter does not close the same stream a second
    // time.
    if (closeFile(file.release()))
        return true;
    db::error("File %s does not have write access!\n", QFile::encodeName(path).constData());
    return false;
}

// What both walks need to know of one layer. Without a technology record the height and thickness
// stay 0, and the walks then pass the layer over. The pointers are borrowed, not owned.
struct layerInfo {
    short number;
    cdb::lpp* container;
    const char* name;
    int32_t height;
    int32_t thickness;
    lyrType function;
};

std::vector<cdb::dbObj*> objectsOf(cdb::lpp* container)
{
    std::vector<cdb::dbObj*> out;
    cdb::kdtree::iterator it(container->m_tree);
    while (cdb::dbObj* obj = it.next())
        out.push_back(obj);
    return out;
}

// A name as it goes into a title or comment line: the files are read line
// by line, so a line break inside a name would start a line of its own.
std::string oneLine(const char* name)
{
    // A null name becomes an empty string, since std::string cannot be built from a null pointer.
    std::string out = name ? name : "";
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return out;
}

double lengthOf(double x, double y, double z)
{
    return std::sqrt(x * x + y * y + z * z);
}

} // namespace

// S and L give directions only; the covered size comes from the counts and cell sizes, so the
// caller must make nShort * shortSize plus two edge widths equal the side it wants covered.
int extract3Dcap::wrQuadCells(FILE* file, int conductor, int nShort, int nLong, double shortSize, double longSize,
                              double edgeSize, double x1, double y1, double z1, double xs, double ys, double zs,
                              double xl, double yl, double zl)
{
    const double ls = lengthOf(xs - x1, ys - y1, zs - z1);
    const double ll = lengthOf(xl - x1, yl - y1, zl - z1);
    // A side without length has no direction, and the divisions below would put NaN into the file.
    if (ls == 0 || ll == 0)
        return 0;
    const double s[3] = {(xs - x1) / ls, (ys - y1) / ls, (zs - z1) / ls};
    const double l[3] = {(xl - x1) / ll, (yl - y1) / ll, (zl - z1) / ll};
    const double p1[3] = {x1, y1, z1};
    int written = 0;
    // One panel of size a along s and b along l whose first corner lies at
    // offsets (u, v) from P1.
    auto panel = [&](double u, double v, double a, double b) {
        double c[4][3];
        for (int k = 0; k < 3; ++k) {
            // The corners run round the panel: first corner, along s, then along l, then back
            // beside the first. Swapping the last two would give a quadrilateral that crosses
            // itself.
            c[0][k] = p1[k] + u * s[k] + v * l[k];
            c[1][k] = c[0][k] + a * s[k];
            c[2][k] = c[1][k] + b * l[k];
            c[3][k] = c[0][k] + b * l[k];
        }
        std::fprintf(file, "Q %d ", conductor);
        for (int i = 0; i < 3; ++i)
            std::fprintf(file, "%.8e %.8e %.8e ", c[i][0], c[i][1], c[i][2]);
        std::fprintf(file, "%.8e %.8e %.8e\n", c[3][0], c[3][1], c[3][2]);
        ++written;
    };
    // A negative width counts as no ring. With a ring the grid starts e inside P1 on both axes, so
    // that the ring's outer corner lies on P1.
    const double e = edgeSize > 0 ? edgeSize : 0;
    for (int k = 0; k < nShort; ++k)
        for (int j = 0; j < nLong; ++j)
            panel(e + k * shortSize, e + j * longSize, shortSize, longSize);
    if (e > 0) {
        // The ring: a strip of cells e wide along each side of the grid, one
        // cell per grid cell, and the four corner squares.
        const double farShort = e + nShort * shortSize;
        const double farLong = e + nLong * longSize;
        // With the ring the total is (nShort + 2) * (nLong + 2): a 3 by 2 grid gives 6 cells, 2 *
        // 3 + 2 * 2 = 10 strip cells and 4 corners, 20 in all.
        for (int k = 0; k < nShort; ++k) {
            panel(e + k * shortSize, 0, shortSize, e);
            panel(e + k * shortSize, farLong, shortSize, e);
        }
        for (int j = 0; j < nLong; ++j) {
            panel(0, e + j * longSize, e, longSize);
            panel(farShort, e + j * longSize, e, longSize);
        }
        panel(0, 0, e, e);
        panel(farShort, 0, e, e);
        panel(0, farLong, e, e);
        panel(farShort, farLong, e, e);
    }
    return written;
}

int extract3Dcap::wrFace(FILE* file, int conductor, const char* layerName, const char* faceName, double x1,
                         double y1, double z1, double x2, double y2, double z2, double x3, double y3, double z3)
{
    const double a = lengthOf(x2 - x1, y2 - y1, z2 - z1);
    const double b = lengthOf(x3 - x1, y3 - y1, z3 - z1);
    // A face collapsed to a line or a point is left out without a message; the callers here ignore
    // the count.
    if (a == 0 || b == 0)
        return 0;
    const bool secondShort = a <= b;
    const double shortLen = secondShort ? a : b;
    const double longLen = secondShort ? b : a;
    auto count = [&](double len) {
        // The small slack keeps rounding noise from adding a panel: a quotient of 3.0000000001
        // gives 3, not 4. m_panelSize must be positive here.
        const double wanted = std::ceil(len / m_panelSize - 1e-6);
        // A side gets at least two panels, even when it is no longer than one panel size. The cap
        // is applied while the value is still a double, so a huge quotient cannot overflow the
        // int.
        return int(std::min<double>(kMaxFacePanels, std::max(2.0, wanted)));
    };
    const int nShort = count(shortLen);
    const int nLong = count(longLen);
    // The size is recomputed from the count so that the grid ends exactly on the far edge: a side
    // of 1.0 with a panel size of 0.4 gives 3 panels of 0.333.
    const double shortSize = shortLen / nShort;
    const double longSize = longLen / nLong;
    std::fprintf(file, "* layer %s %s sinernum = %d linernum = %d sinerwid = %e linerwid = %e sedgewid = %e\n",
                 oneLine(layerName).c_str(), faceName, nShort, nLong, shortSize, longSize, 0.0);
    // wrQuadCells expects the short side first, so the two neighbours of P1 trade places when the
    // second side is the shorter. This also reverses the sense in which the panel corners run
    // round.
    if (secondShort)
        return wrQuadCells(file, conductor, nShort, nLong, shortSize, longSize, 0, x1, y1, z1, x2, y2, z2, x3, y3,
                           z3);
    return wrQuadCells(file, conductor, nShort, nLong, shortSize, longSize, 0, x1, y1, z1, x3, y3, z3, x2, y2, z2);
}

bool extract3Dcap::setup_files(const char* substrateNet, const char* groundNet, double tolerance, int order,
                               int depth)
{
    // Starts the time that fastcapFinished reports, so it covers writing the files as well as
    // solving.
    db::startTimer();
    // Only the pointers are kept: the caller's strings must stay valid for as long as this object
    // uses the names.
    m_substrateNet = substrateNet;
    m_groundNet = groundNet;
    m_conductorBoxes.clear();
    // solverArguments reads these three when extract builds the command line, so this call has to
    // come before extract.
    m_tolerance = tolerance;
    m_order = order;
    m_depth = depth;
    if (!m_view)
        return false;
    // A damaged view can carry any value here; without a positive one the
    // layout has no size in metres (and the plane's mesh would never end).
    if (m_view->m_dbuPerUU <= 0) {
        db::error("Fastcap: bad database units per user unit %d\n", int(m_view->m_dbuPerUU));
        return false;
    }
    auto fileName = [](int conductor) { return QString("file%1.dat").arg(conductor); };
    auto pathOf = [this](const QString& name) { return m_workDir + "/" + name; };
    auto native = [](const QString& path) { return QFile::encodeName(path); };

    const unsigned nets = m_view->netTable() ? m_view->netTable()->Count() : 0;
    // Runs up to and including nets, because file 0 is the substrate and the nets count from 1:
    // with 3 nets, file0.dat to file3.dat go. A work directory set by the environment may still
    // hold files of an earlier run.
    for (unsigned i = 0; i <= nets; ++i)
        QFile::remove(pathOf(fileName(int(i))));
    const QString listPath = pathOf("input.lst");
    QFile::remove(listPath);

    filePtr list(openFile(listPath, "w"));
    // Noted before the open is checked; removing a file that was never created does no harm.
    m_tempFiles << listPath;
    if (!list) {
        db::error("Working directory %s does not have write access!\n", native(m_workDir).constData());
        return false;
    }
    const char* cellName = m_view->cellName();
    std::fprintf(list.get(), "* CellView %s\n", oneLine(cellName).c_str());
    m_netNames.clear();
    // Takes index 0, so that the names added later line up with the conductor numbers.
    m_netNames << m_substrateNet;

    cdb::techFile* tech = m_view->lib() ? m_view->lib()->tech() : nullptr;
    std::vector<layerInfo> layers;
    for (const auto& [container, number] : m_view->lpps()) {
        layerInfo info{number, container, "unknown", 0, 0, NONE};
        if (tech && cdb::techFile::inRange(number)) {
            const cdb::Layer& record = tech->layerTable(number);
            info.name = tech->getLayerName(number, false);
            info.height = record.m_height;
            info.thickness = record.m_thickness;
            info.function = tech->getLayerType(number);
        }
        layers.push_back(info);
    }
    if (layers.empty()) {
        db::error("Fastcap: no conductor shapes to extract!\n");
        return false;
    }

    // First pass: the extent of the conductors, the highest layer top and
    // the smallest feature, which sets the panel size.
    cdb::Rect overall(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    int32_t highestTop = 0;
    int minFeature = INT_MAX;
    std::list<cdb::Rect> shapeBoxes;
    for (const layerInfo& layer : layers) {
        if (layer.thickness <= 0)
            continue;
        // Such a layer would have its bottom at or below z = 0, where the substrate panels lie.
        // The second walk skips it silently because the warning is given here.
        if (layer.height <= 0) {
            db::warn("Fastcap: layer %s has height 0 and would touch the substrate plane - skipped\n", layer.name);
            continue;
        }
        highestTop = std::max(highestTop, layer.height + layer.thickness);
        for (cdb::dbObj* obj : objectsOf(layer.container)) {
            // Shapes without a net are passed over quietly here; the second walk warns about them.
            if (obj->objType() == kFileLabelType || !obj->getNet())
                continue;
            const cdb::Rect box = obj->bBox();
            // The rectangle starts inverted, at INT_MAX and INT_MIN, so the first box replaces all
            // four bounds. A shape that the second walk refuses still counts towards this extent.
            overall = cdb::Rect(std::min(overall.x1, box.x1), std::min(overall.y1, box.y1),
                                std::max(overall.x2, box.x2), std::max(overall.y2, box.y2));
            int size;
            if (obj->objType() == kFilePolygonType || obj->objType() == kFilePathType) {
                size = minWidth(obj);
                breakIntoTraps(shapeBoxes, obj);
            } else {
                size = std::min(box.x2 - box.x1, box.y2 - box.y1);
                shapeBoxes.push_back(box);
            }
            // A width of 0 means that none was found. Letting it through would make the panel size
            // 0, by which wrFace divides.
            if (size >= 1)
                minFeature = std::min(minFeature, size);
        }
    }
    // Still at its start value, so no shape had a usable width, and the overall extent may still
    // be inverted.
    if (minFeature == INT_MAX) {
        db::error("Fastcap: no conductor shapes to extract!\n");
        return false;
    }

    // Metres per database unit, with a user unit of one micrometre: 1000 units per user unit give
    // 1e-9, so a width of 180 becomes 1.8e-7 m.
    const double scale = 1.0 / (double(m_view->m_dbuPerUU) * 1e6);
    const QString substratePath = pathOf(fileName(0));
    m_tempFiles << substratePath;
    filePtr substrate(openFile(substratePath, "w"));
    if (!substrate) {
        db::error("File %s does not have write access!\n", native(substratePath).constData());
        return false;
    }
    std::fprintf(substrate.get(), "0 substrate net %d\n", 0);
    m_panelSize = minFeature * scale;
    db::msgNoPrompt("Minimum feature size %e\n", m_panelSize);

    // The plane reaches past the conductors by three times the highest top,
    // or 2.5 % of their extent when that is more.
    const double top = highestTop * scale;
    const double x1 = overall.x1 * scale, y1 = overall.y1 * scale;
    const double x2 = overall.x2 * scale, y2 = overall.y2 * scale;
    // With a top of 2 um, a layout 100 um wide grows by 6 um on each side (2.5 % would be 2.5),
    // and one 400 um wide by 10 um.
    const double growX = std::max(3 * top, 0.025 * (x2 - x1));
    const double growY = std::max(3 * top, 0.025 * (y2 - y1));
    const SubsBox plane{x1 - growX, y1 - growY, x2 + growX, y2 + growY};
    const double coarse = std::max(plane.x2 - plane.x1, plane.y2 - plane.y1) / 50;
    const double wanted = 1.5 * m_panelSize;
    std::vector<SubsBox> conductors;
    for (const cdb::Rect& b : shapeBoxes)
        conductors.push_back({b.x1 * scale, b.y1 * scale, b.x2 * scale, b.y2 * scale});
    // Each retry makes the fine size half as large again. From 0.27 um with a coarse size of 2.24
    // um the tries are 0.27, 0.41, 0.61, 0.91, 1.37, 2.05 and 3.08; the last is no longer below
    // coarse, which ends the loop at the latest there.
    double fine = wanted;
    std::vector<SubsBox> panels;
    for (;;) {
        panels.clear();
        // A mesh that may still be coarsened is only needed in full when it
        // keeps to the limit; the last one (fine at coarse) is taken whole.
        const bool last = !(fine < coarse);
        meshSubstrate(plane, conductors, fine, coarse, panels, last ? SIZE_MAX : kSubstratePanels);
        // A trial cut short holds more panels than the limit, so the count alone tells it from a
        // complete mesh.
        if (last || panels.size() <= kSubstratePanels)
            break;
        fine *= 1.5;
    }
    // One retry already multiplies by 1.5, so the 1 % margin separates a relaxed size from the
    // untouched one without comparing doubles for equality.
    if (fine > 1.01 * wanted)
        db::warn("Fastcap: substrate panels near conductors relaxed to %e (wanted %e) to keep to %d panels; results "
                 "may be less accurate\n",
                 fine, wanted, int(kSubstratePanels));
    std::fprintf(substrate.get(), "* substrate %d panels, %e near conductors, up to %e\n", int(panels.size()),
                 std::min(fine, coarse), coarse);
    for (const SubsBox& p : panels)
        std::fprintf(substrate.get(), "Q %d %.8e %.8e 0 %.8e %.8e 0 %.8e %.8e 0 %.8e %.8e 0\n", 0, p.x1, p.y1, p.x2,
                     p.y1, p.x2, p.y2, p.x1, p.y2);
    if (!finishFile(substrate, substratePath))
        return false;
    // Bare names: the solver runs in the work directory, and a path could
    // hold blanks that would split the line.
    std::fprintf(list.get(), "C %s 3.9 0.0 0.0 0.0\n", native(fileName(0)).constData());

    // Second pass: one conductor per net, its shapes' faces as panels.
    std::vector<const cdb::net*> conductorNets{nullptr};
    for (const layerInfo& layer : layers) {
        if (layer.height <= 0 || layer.thickness <= 0)
            continue;
        const double zB = layer.height * scale;
        const double zT = (layer.height + layer.thickness) * scale;
        const int32_t zLow = layer.height;
        const int32_t zHigh = layer.height + layer.thickness;
        for (cdb::dbObj* obj : objectsOf(layer.container)) {
            const cdb::net* net = obj->getNet();
            if (!net) {
                db::warn("Fastcap: skipping a shape on layer %s with no net\n", layer.name);
                continue;
            }
            const int type = obj->objType();
            std::vector<cdb::Point> outline;
            if (type == kFilePolygonType || type == kFilePathType) {
                // Tested before the net gets a number, so a refused shape leaves behind neither a
                // conductor nor a file.
                if (!shapeOutline(obj, outline)) {
                    db::errorNoPrompt("Fastcap: non orthogonal or zero width %s on layer %s - skipped\n",
                                      obj->objName(), layer.name);
                    continue;
                }
            } else if (type != kRectType) {
                // Checked before the net becomes a conductor: a conductor
                // without panels would stop the solver.
                db::error("Object type %s not yet implemented!\n", obj->objName());
                continue;
            }
            // Nets are told apart by identity: entry 0 (the caller's
            // substrate name) never matches.
            int conductor = int(std::find(conductorNets.begin() + 1, conductorNets.end(), net) -
                                conductorNets.begin());
            // For an unknown net the search ends at the vector's size, which is the index
            // push_back gives it next: with {null, A, B}, B yields 2, and a new C yields 3 and is
            // fresh.
            const bool fresh = conductor == int(conductorNets.size());
            if (fresh) {
                conductorNets.push_back(net);
                m_netNames << net->name();
            }
            // Entry 0 is created too but stays empty, since conductors found here start at 1.
            if (m_conductorBoxes.size() <= size_t(conductor))
                m_conductorBoxes.resize(size_t(conductor) + 1);
            const QString path = pathOf(fileName(conductor));
            // A net's shapes may be spread over several layers, so its file is reopened for each:
            // "w" for the first, "a" afterwards to keep the earlier panels. Closing it after each
            // shape keeps the number of open files independent of the number of nets.
            filePtr file(openFile(path, fresh ? "w" : "a"));
            if (fresh)
                m_tempFiles << path;
            if (!file) {
                db::error(fresh ? "File %s does not have write access!\n" : "File %s does not have append access!\n",
                          native(path).constData());
                return false;
            }
            // The title must be the file's first line, and the list must name a conductor once, so
            // both are written with the first shape only.
            if (fresh) {
                if (net->name())
                    std::fprintf(file.get(), "0 net %s\n", oneLine(net->name()).c_str());
                else
                    std::fprintf(file.get(), "0 net %d\n", conductor);
                std::fprintf(list.get(), "C %s 3.9 0.0 0.0 0.0\n", native(fileName(conductor)).constData());
            }
            FILE* f = file.get();
            auto& boxes = m_conductorBoxes[size_t(conductor)];
            if (type == kRectType) {
                const cdb::Rect b = obj->bBox();
                boxes.push_back({b, zLow, zHigh});
                const double xl = b.x1 * scale, yl = b.y1 * scale, xh = b.x2 * scale, yh = b.y2 * scale;
                // A cut gets its four sides but no bottom or top; its box is recorded all the
                // same.
                const bool cut = layer.function == CUT;
                if (!cut)
                    wrFace(f, conductor, layer.name, "bottom", xl, yl, zB, xh, yl, zB, xl, yh, zB);
                // Each face is given by one corner and that corner's two neighbours; the fourth
                // follows. Here the face stands at yl, spans xl to xh and zB to zT, and its fourth
                // corner is (xh, yl, zT).
                wrFace(f, conductor, layer.name, "front", xl, yl, zB, xh, yl, zB, xl, yl, zT);
                wrFace(f, conductor, layer.name, "right", xh, yl, zB, xh, yh, zB, xh, yl, zT);
                wrFace(f, conductor, layer.name, "left", xl, yl, zB, xl, yh, zB, xl, yl, zT);
                wrFace(f, conductor, layer.name, "back", xl, yh, zB, xh, yh, zB, xl, yh, zT);
                if (!cut)
                    wrFace(f, conductor, layer.name, "top", xl, yl, zT, xh, yl, zT, xl, yh, zT);
            } else {
                std::list<cdb::Rect> traps;
                breakIntoTraps(traps, obj);
                for (const cdb::Rect& b : traps) {
                    boxes.push_back({b, zLow, zHigh});
                    // Leaves out the bottom and top of a cut, as for rectangles; its sides still
                    // come from the outline below.
                    if (layer.function == CUT)
                        continue;
                    const double xl = b.x1 * scale, yl = b.y1 * scale, xh = b.x2 * scale, yh = b.y2 * scale;
                    wrFace(f, conductor, layer.name, "poly bottom", xl, yl, zB, xh, yl, zB, xl, yh, zB);
                    wrFace(f, conductor, layer.name, "poly top", xl, yl, zT, xh, yl, zT, xl, yh, zT);
                }
                // The sides follow the outline rather than the boxes: neighbouring boxes share
                // edges inside the shape, and walls there would lie within the conductor. The
                // modulo closes the outline, so with 4 points the last side runs from point 3 to
                // point 0.
                for (size_t i = 0; i < outline.size(); ++i) {
                    const cdb::Point& p = outline[i];
                    const cdb::Point& q = outline[(i + 1) % outline.size()];
                    wrFace(f, conductor, layer.name, "poly side", p.x * scale, p.y * scale, zB, q.x * scale,
                           q.y * scale, zB, p.x * scale, p.y * scale, zT);
                }
            }
            if (!finishFile(file, path))
                return false;
        }
    }
    // Closed last, after the conductors have added their lines; true means that the list was
    // flushed without error before extract opens it.
    return finishFile(list, listPath);
}
