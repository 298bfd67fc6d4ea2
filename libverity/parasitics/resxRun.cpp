// The resistance extraction run: polygons and subnodes, networks per polygon
// and per net, reduction, the report, and writing into the extracted view.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Library.h"
#include "db_NameTable.h"
#include "db_Names.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "drcApi.h"
#include "resxExtractor.h"

namespace resx {

namespace {

// Calls the hook's finish() when the run ends, however it ends, once start()
// was called.
class hookGuard {
public:
    // The hook may be null: start() then returns early, step() reports no stop, and the destructor
    // has nothing to finish.
    explicit hookGuard(progressHook* hook) : m_hook(hook) {}
    ~hookGuard()
    {
        if (m_started)
            m_hook->finish();
    }
    // A copy would call finish() a second time for the same start().
    hookGuard(const hookGuard&) = delete;
    hookGuard& operator=(const hookGuard&) = delete;
    void start()
    {
        if (!m_hook)
            return;
        m_hook->start("Stop resistance extraction");
        m_started = true;
    }
    // True when the host asks to stop.
    bool step(double fraction) { return m_hook && m_hook->step(std::min(fraction, 1.0)); }

private:
    progressHook* m_hook;
    bool m_started = false;
};

// Halves move away from zero, so 2.5 gives 3 and -2.5 gives -3. The result has to fit in 32 bits.
int32_t roundHalfAway(double v)
{
    return int32_t(std::lround(v));
}

// The sum is taken in 64 bits, as two coordinates of 2000000000 would overflow 32. The division
// truncates toward zero: 0 and -3 give -1.
int32_t halfSum(int64_t a, int64_t b)
{
    return int32_t((a + b) / 2);
}

void addLabel(cdb::cellView* view, int32_t x, int32_t y, const std::string& text, short layer)
{
    view->dbCreateLabel(cdb::Point(x, y), text.c_str(), R0, 0.1, centreCentre, layer);
}

} // namespace

// Runs the whole extraction and returns the number of subnodes, or -1 on failure or a stop.
// Polygons are made first, then each one that passes the filter is solved, then the nets are built
// from them and, if asked, reduced, and last comes the optional writing. A null or empty net
// leaves the filter empty.
int extractor::run(cdb::cellView* cv, const char* net, bool write, bool reduce, bool verbose)
{
    polygons.clear();
    subnodes.clear();
    nets.clear();
    // Stays false until the last step, so that after a run that fails or is stopped findNet
    // refuses to answer instead of reading half-built networks.
    extracted = false;
    netFilter = net ? net : "";

    if (!cv || !g_workspace) {
        db::error("resExtract: call geomBegin first\n");
        return -1;
    }
    if (conductors.empty()) {
        db::error("resExtract: no resConductor layers\n");
        return -1;
    }
    // Null when the cell view has no library or the library no technology; the code below has to
    // allow for that.
    cdb::techFile* tech = cv->lib() ? cv->lib()->tech() : nullptr;
    // Checked before any geometry is made, so a wrong rule deck fails early with the name of the
    // layer to add.
    for (const instPinSpec& spec : instPins) {
        if (conductorOf(spec.layer) >= 0)
            continue;
        const short num = spec.layer->layerNum();
        const char* name = tech && cdb::techFile::inRange(num) && tech->layerTable(num).m_defined
                               ? tech->getLayerName(num, false)
                               : nullptr;
        db::error("resExtract: resInstPins was given layer %s, which is not a resConductor: add resConductor(%s, "
                  "...) for it, or remove the resInstPins\n",
                  name ? name : "?", name ? name : "layer");
        return -1;
    }
    dbu = cv->m_dbuPerUU;

    if (!makePolygons(cv, tech))
        return -1;

    cdb::library* lib = cv->lib();
    const char* cellName = cv->cellName();
    cdb::cellView* exView = lib ? lib->dbFindCellViewByName(cellName, g_exViewName) : nullptr;
    if (devices.empty() && exView) {
        // Counted for the warning only; the run goes on without the devices.
        int withPins = 0;
        cdb::dbNameForEach(exView->instTable(), [&](cdb::inst* i) {
            if (i->instPins() && i->instPins()->count() > 0)
                ++withPins;
        });
        if (withPins)
            db::warnNoPrompt("resExtract: no resDevice layers, so the %d extracted devices are not in the networks; "
                             "give resDevice(conductor, device) for each device terminal layer\n",
                             withPins);
    }
    associateDevices(exView, tech);

    // Declared outside the loops so that each return from here on, a failed write included, still
    // ends the progress display through the destructor.
    hookGuard hook(progressHook::get());
    hook.start();
    // Drops the partial results; extracted is still false at this point, so nothing else needs
    // resetting.
    auto stopped = [&] {
        db::warnNoPrompt("resExtract: stopped\n");
        polygons.clear();
        subnodes.clear();
        nets.clear();
        return -1;
    };
    runCounts counts;
    const size_t total = polygons.size();
    for (size_t i = 0; i < total; ++i) {
        // Dividing by total + 1 keeps the last share for the nets and avoids a zero divisor when
        // there are no polygons. Four polygons report 0, 0.2, 0.4 and 0.6, and the net stage
        // reports 0.8.
        if (hook.step(double(i) / double(total + 1)))
            return stopped();
        polygon& poly = polygons[i];
        if (!passesFilter(poly.net))
            continue;
        solvePolygon(poly, counts);
        // The size test keeps small runs quiet and also keeps total / 10 from being a zero
        // divisor. At 10000 polygons a line can appear at every 1000th; one that falls on a
        // filtered-out polygon is skipped.
        if (total >= 10000 && (i + 1) % (total / 10) == 0)
            db::infoNoPrompt("resExtract: fractured %zu of %zu polygons\n", i + 1, total);
    }

    for (size_t c = 0; c < conductors.size(); ++c) {
        int polys = 0, elements = 0, resistors = 0;
        // Indexed directly by subnodeKind, whose values run from 0 to 4. A new kind needs a larger
        // array here and another field in the message.
        int kinds[5] = {0, 0, 0, 0, 0};
        for (const polygon& poly : polygons) {
            if (poly.conductor != int32_t(c) || !passesFilter(poly.net))
                continue;
            ++polys;
            elements += int(poly.elements.size());
            resistors += int(poly.resistors.size());
            for (int32_t g : poly.subnodes)
                ++kinds[subnodes[size_t(g)].kind];
        }
        db::infoNoPrompt("resExtract: %s (%g ohm/sq): %d polygons, %d elements, %d resistors, %d via, %d device "
                         "edge, %d device area, %d pin, %d instance pin subnodes\n",
                         conductors[c].name.c_str(), conductors[c].sheetRes, polys, elements, resistors, kinds[0],
                         kinds[1], kinds[2], kinds[3], kinds[4]);
    }
    if (counts.failed)
        db::warnNoPrompt("resExtract: %d of %d polygons could not be fractured\n", counts.failed, counts.tried);
    // The last figure is what remains of the fat polygons: with 5 fat, 2 solved whole and 1 in
    // part, it is 2.
    if (counts.fat)
        db::infoNoPrompt("resExtract: %d polygons too fat for the fracture heuristics: %d field solved whole, %d in "
                         "part (%d elements), %d too big or not Manhattan\n",
                         counts.fat, counts.whole, counts.inPart, counts.partElements,
                         counts.fat - counts.whole - counts.inPart);

    buildNets(nullptr, net);
    size_t before[2] = {0, 0}, after[2] = {0, 0};
    for (netNetwork& n : nets) {
        // The fraction doesn't move during this loop; the call is here to let the host stop
        // between nets.
        if (hook.step(double(total) / double(total + 1)))
            return stopped();
        if (reduce)
            reduceNet(n);
        // The counts before reduction are stored in the network itself, so they can still be read
        // after reduceNet has replaced its nodes and resistors.
        before[0] += n.nodesBefore;
        before[1] += n.resistorsBefore;
        after[0] += n.nodes.size();
        after[1] += n.resistors.size();
    }
    db::infoNoPrompt("resExtract: %zu nets, %zu nodes and %zu resistors%s %zu nodes and %zu resistors\n", nets.size(),
                     before[0], before[1], reduce ? ", reduced to" : " (not reduced):", after[0], after[1]);

    // The listing has a line per resistor, so it is given only when the run was for a named net.
    if (net && verbose)
        reportDetails(cv);

    // If the view can't be opened, the run returns -1 with extracted still false, so the queries
    // refuse even though the networks were computed.
    if (write) {
        cdb::cellView* view = lib ? lib->dbOpenCellView(cellName, g_exViewName, 'a') : nullptr;
        if (!view) {
            db::error("resExtract: can't open %s/%s to write to\n", cellName ? cellName : "", g_exViewName);
            return -1;
        }
        // The drawing layers are looked up in the technology, so without one the shapes are left
        // out while nets and instances are still stored.
        if (tech)
            drawNetworks(view, tech);
        storeNets(view, tech);
        storeInstances(view, cv, net);
        view->update(true);
        view->setEdited(true);
    }
    extracted = true;
    return int(subnodes.size());
}

// Lists the resistors twice, first for each polygon as solved and then for each net after any
// reduction, so the two can be compared. Coordinates are divided by scale for printing, with dbu
// standing in when the view has no library.
void extractor::reportDetails(cdb::cellView* cv) const
{
    const double scale = cv->lib() ? double(cv->lib()->m_dbuPerUU) : dbu;
    for (const polygon& poly : polygons) {
        if (!passesFilter(poly.net))
            continue;
        db::infoNoPrompt("resExtract: net %s, %s polygon at (%g, %g): %zu resistors%s\n", poly.net.c_str(),
                         conductors[size_t(poly.conductor)].name.c_str(), poly.box.x1 / scale, poly.box.y1 / scale,
                         poly.resistors.size(), poly.fieldSolved ? " (field solved)" : "");
        for (const rres& r : poly.resistors) {
            const rnode& a = poly.nodes[size_t(r.a)];
            const rnode& b = poly.nodes[size_t(r.b)];
            db::infoNoPrompt("resExtract:   (%g, %g) - (%g, %g): %.4g ohm, %.4g squares, L %g W %g\n", a.x / scale,
                             a.y / scale, b.x / scale, b.y / scale, r.ohms, r.squares, r.length / scale,
                             r.width / scale);
        }
    }
    for (const netNetwork& n : nets) {
        db::infoNoPrompt("resExtract: net %s network: %zu nodes, %zu resistors, %.4g F to ground\n", n.name.c_str(),
                         n.nodes.size(), n.resistors.size(), n.capacitance);
        for (const netRes& r : n.resistors) {
            const netNode& a = n.nodes[size_t(r.a)];
            const netNode& b = n.nodes[size_t(r.b)];
            std::string suffix;
            // A resistor that reduction merged from different conductors or vias has -1 in both
            // fields and is printed without a suffix.
            if (r.via >= 0)
                suffix = " " + vias[size_t(r.via)].name;
            else if (r.conductor >= 0)
                suffix = " " + conductors[size_t(r.conductor)].name;
            // Nodes are numbered from 1 in the printout, so node 0 of net A reads A:1.
            db::infoNoPrompt("resExtract:   %s:%d (%g, %g) - %s:%d (%g, %g): %.4g ohm%s\n", n.name.c_str(), r.a + 1,
                             a.x / scale, a.y / scale, n.name.c_str(), r.b + 1, b.x / scale, b.y / scale, r.ohms,
                             suffix.c_str());
        }
    }
}

// Draws the fractured elements, the resistors and the subnodes on three output layers. It works
// from the polygons' own networks, so the picture shows the resistors before nets were joined and
// reduced.
void extractor::drawNetworks(cdb::cellView* view, cdb::techFile* tech) const
{
    const short elementLayer = outputLayer(tech, "resElement");
    const short nodeLayer = outputLayer(tech, "resNode");
    const short resistorLayer = outputLayer(tech, "resResistor");
    char text[64];
    for (const polygon& poly : polygons) {
        if (!passesFilter(poly.net))
            continue;
        for (const geom::res::element& e : poly.elements) {
            std::vector<cdb::Point> pts;
            // Takes only the start point of each edge, relying on the edges being listed in order
            // around the element.
            for (const geom::res::edge& edge : e.edges)
                pts.emplace_back(roundHalfAway(edge.x0), roundHalfAway(edge.y0));
            // Fewer than three points enclose no area, so such an element isn't drawn.
            if (pts.size() >= 3)
                view->dbCreatePolygon(pts.data(), unsigned(pts.size()), elementLayer, false);
        }
        for (const rres& r : poly.resistors) {
            const rnode& a = poly.nodes[size_t(r.a)];
            const rnode& b = poly.nodes[size_t(r.b)];
            const cdb::Point pa(roundHalfAway(a.x), roundHalfAway(a.y));
            const cdb::Point pb(roundHalfAway(b.x), roundHalfAway(b.y));
            view->dbCreateLine(pa, pb, resistorLayer);
            std::snprintf(text, sizeof text, "%.4g", r.ohms);
            addLabel(view, halfSum(pa.x, pb.x), halfSum(pa.y, pb.y), text, resistorLayer);
        }
        for (int32_t g : poly.subnodes) {
            const subnode& s = subnodes[size_t(g)];
            const cdb::Rect box(s.box.x0, s.box.y0, s.box.x1, s.box.y1);
            // The label position comes from the box for each kind, device edges included, even
            // though those are drawn from p0 to p1.
            const int32_t cx = halfSum(s.box.x0, s.box.x1), cy = halfSum(s.box.y0, s.box.y1);
            switch (s.kind) {
            case viaKind:
                view->dbCreateRect(box, nodeLayer, false);
                addLabel(view, cx, cy, vias[size_t(s.via)].name + " x" + std::to_string(s.cuts), nodeLayer);
                break;
            case deviceEdgeKind:
                view->dbCreateLine(cdb::Point(s.p0.x, s.p0.y), cdb::Point(s.p1.x, s.p1.y), nodeLayer);
                addLabel(view, cx, cy, "dev" + std::to_string(s.deviceShape), nodeLayer);
                break;
            case deviceAreaKind:
                view->dbCreateRect(box, nodeLayer, false);
                addLabel(view, cx, cy, "dev" + std::to_string(s.deviceShape), nodeLayer);
                break;
            case instPinKind:
                view->dbCreateRect(box, nodeLayer, false);
                addLabel(view, cx, cy, s.name, nodeLayer);
                break;
            // Pins from labels end up here and get text only, without a shape.
            default:
                addLabel(view, cx, cy, "pin " + s.name, nodeLayer);
                break;
            }
        }
    }
}

// Builds one polygon's network in stages, each tried only if the one before falls short: the
// fracture heuristics, a field solve of the whole polygon, then the heuristics again with field
// solving of parts. The counts feed the summary in run().
void extractor::solvePolygon(polygon& poly, runCounts& counts)
{
    ++counts.tried;
    geom::res::fracture fr;
    std::vector<geom::res::point> outline(poly.xs.size());
    for (size_t i = 0; i < poly.xs.size(); ++i)
        outline[i] = {poly.xs[i], poly.ys[i]};
    fr.setBoundary(outline);
    for (size_t h = 0; h < poly.holeXs.size(); ++h) {
        std::vector<geom::res::point> hole(poly.holeXs[h].size());
        for (size_t i = 0; i < hole.size(); ++i)
            hole[i] = {poly.holeXs[h][i], poly.holeYs[h][i]};
        fr.addHole(hole);
    }
    for (int32_t g : poly.subnodes) {
        const subnode& s = subnodes[size_t(g)];
        // Only device edges go to the fracture as terminals, tagged with their global subnode
        // index.
        if (s.kind == deviceEdgeKind)
            fr.addTerminal({s.p0.x, s.p0.y}, {s.p1.x, s.p1.y}, g);
    }
    poly.fractureStatus = fr.run();
    poly.fractureError = fr.error();
    const conductorSpec& c = conductors[size_t(poly.conductor)];
    // A failed polygon is reported and counted but doesn't end the run; it is left without
    // elements or resistors from this call.
    if (poly.fractureStatus != 0) {
        db::warnNoPrompt("resExtract: can't fracture the %s polygon of net %s at (%d, %d): %s\n", c.name.c_str(),
                         poly.net.c_str(), poly.box.x1, poly.box.y1, poly.fractureError.c_str());
        ++counts.failed;
        return;
    }
    poly.elements = fr.elements();
    // A false result means the network is finished; true means the polygon is too fat for the
    // heuristics.
    if (!buildNetwork(poly, fr.cuts(), c.sheetRes, false, nullptr))
        return;
    ++counts.fat;
    if (fieldNetwork(poly, c.sheetRes)) {
        ++counts.whole;
        return;
    }
    // Stays 0 if no element could be field solved; the polygon then counts as fat but neither
    // whole nor in part, and shows up in the remainder that run() prints.
    int solved = 0;
    buildNetwork(poly, fr.cuts(), c.sheetRes, true, &solved);
    counts.partElements += solved;
    if (solved != 0)
        ++counts.inPart;
}

} // namespace resx
