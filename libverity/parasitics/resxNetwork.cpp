// A fractured conductor polygon becomes a resistor network: every element is
// solved between its ports (its terminal and cut edges and the subnodes
// inside it), and ports that the element networks tie together, or that
// share a cut line, become one node.

#include <unordered_map>

#include "db_Registry.h"
#include "resxExtractor.h"
#include "resxForest.h"

namespace resx {

namespace {

// The ends are port numbers, not final nodes: later elements may still join them, so they are
// resolved after the element loop.
struct pending {
    int32_t a, b;
    int32_t element;
    double squares, length, width;
};

// Area and perimeter wait under a port number for the same reason.
struct share {
    int32_t node;
    double area, perimeter;
};

geom::res::dpoint subnodePosition(const subnode& s)
{
    if (s.kind == instPinKind)
        return {double(s.p0.x), double(s.p0.y)};
    if (s.kind == deviceEdgeKind)
        return {(double(s.p0.x) + s.p1.x) / 2.0, (double(s.p0.y) + s.p1.y) / 2.0};
    return {(double(s.box.x0) + s.box.x1) / 2.0, (double(s.box.y0) + s.box.y1) / 2.0};
}

} // namespace

// Returns true when some element could not be solved or its final network is still marked fat. The
// polygon's network is built in either case, from the elements that did solve.
bool extractor::buildNetwork(polygon& poly, size_t cuts, double sheetRes, bool fieldSolve, int* fieldCount)
{
    const size_t n = poly.subnodes.size();
    // Subnodes and cuts share one numbering, subnodes first. With 3 subnodes and 2 cuts, 0 to 2
    // are subnodes and 3 and 4 are cuts, so a cut edge's id must be below cuts.
    const size_t total = n + cuts;
    forest roots(total);
    std::vector<geom::res::dpoint> position(total, geom::res::dpoint{0.0, 0.0});
    bool result = false;

    std::unordered_map<int32_t, int32_t> localOf;
    localOf.reserve(n);
    for (size_t i = 0; i < n; ++i)
        localOf.emplace(poly.subnodes[i], int32_t(i));

    std::vector<int32_t> elementOf(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const subnode& s = subnodes[size_t(poly.subnodes[i])];
        position[i] = subnodePosition(s);
        // A device edge enters through the element edge that carries its number, so it is not
        // placed by containment. Other subnodes go to the first element that contains them, and so
        // are attached only once even on a shared border.
        if (s.kind == deviceEdgeKind)
            continue;
        for (size_t e = 0; e < poly.elements.size(); ++e)
            if (poly.elements[e].contains(position[i].x, position[i].y)) {
                elementOf[i] = int32_t(e);
                break;
            }
    }
    std::vector<std::vector<int32_t>> attached(poly.elements.size());
    for (size_t i = 0; i < n; ++i)
        if (elementOf[i] >= 0)
            attached[size_t(elementOf[i])].push_back(int32_t(i));

    std::vector<pending> resistors;
    std::vector<share> shares;
    for (size_t e = 0; e < poly.elements.size(); ++e) {
        const geom::res::element& element = poly.elements[e];
        std::vector<geom::res::port> ports;
        for (const geom::res::edge& edge : element.edges) {
            if (edge.type == 0)
                continue;
            geom::res::port p{0, edge.x0, edge.y0, edge.x1, edge.y1, -1, false};
            // Elements on both sides of a cut use the same number for it, and this is what
            // connects their networks.
            if (edge.type == 2) {
                p.node = int32_t(n) + edge.id;
                p.cut = true;
                position[size_t(p.node)] = {(edge.x0 + edge.x1) / 2.0, (edge.y0 + edge.y1) / 2.0};
            } else {
                auto it = localOf.find(edge.id);
                // A terminal edge whose subnode is not in this polygon still takes part in the
                // solve, but its -1 keeps it from naming a node.
                p.node = it == localOf.end() ? -1 : it->second;
            }
            ports.push_back(p);
        }
        for (int32_t local : attached[e]) {
            const subnode& s = subnodes[size_t(poly.subnodes[size_t(local)])];
            const geom::res::dpoint at = position[size_t(local)];
            geom::res::port p{2, at.x, at.y, 0.0, 0.0, local, false};
            // Pins stay points; other subnodes become area ports unless their box is flat, in
            // which case the centre point is used.
            if (s.kind != pinKind && s.kind != instPinKind) {
                if (s.box.x1 == s.box.x0 || s.box.y1 == s.box.y0)
                    p = {2, (double(s.box.x0) + s.box.x1) / 2.0, (double(s.box.y0) + s.box.y1) / 2.0, 0.0, 0.0,
                         local, false};
                else
                    p = {1, double(s.box.x0), double(s.box.y0), double(s.box.x1), double(s.box.y1), local, false};
            }
            ports.push_back(p);
        }
        if (ports.empty())
            continue;

        geom::res::network net;
        std::string error;
        bool solved = geom::res::elementNetwork(element, ports, net, &error);
        // The grid is tried when the first solve failed or came out fat. If it fails too, a fat
        // network is still used, while an unsolved element is skipped with a warning.
        if (fieldSolve && fieldCells >= 1 && (!solved || net.fat) && fieldTerminalsFit(ports.size())) {
            geom::res::network field;
            if (geom::res::elementField(element, ports, fieldResolution, fieldCells, field, nullptr)) {
                net = std::move(field);
                solved = true;
                if (fieldCount)
                    ++*fieldCount;
            }
        }
        if (!solved) {
            db::warnNoPrompt("resExtract: element network failed: %s\n", error.c_str());
            result = true;
            continue;
        }
        if (net.fat)
            result = true;

        // The first port seen on a network node names it; later ones join it.
        std::vector<int32_t> nameOf(net.nodes.size(), -1);
        // If ports 0 and 4 lie on the same network node, 0 names it and 4 is joined under 0. Ports
        // numbered -1 are passed over.
        for (size_t i = 0; i < ports.size() && i < net.portNode.size(); ++i) {
            const int32_t k = net.portNode[i];
            if (k < 0 || size_t(k) >= nameOf.size() || ports[i].node < 0)
                continue;
            if (nameOf[size_t(k)] < 0)
                nameOf[size_t(k)] = ports[i].node;
            else
                roots.join(ports[i].node, nameOf[size_t(k)]);
        }
        for (const geom::res::resistor& r : net.resistors) {
            if (r.a < 0 || r.b < 0 || size_t(r.a) >= nameOf.size() || size_t(r.b) >= nameOf.size())
                continue;
            resistors.push_back({nameOf[size_t(r.a)], nameOf[size_t(r.b)], int32_t(e), r.squares, r.length, r.width});
        }
        for (size_t k = 0; k < net.nodes.size(); ++k)
            shares.push_back({nameOf[k], k < net.area.size() ? net.area[k] : 0.0,
                              k < net.perimeter.size() ? net.perimeter[k] : 0.0});
    }

    poly.nodes.clear();
    poly.nodeOfSubnode.assign(n, -1);
    std::vector<int32_t> nodeOfRoot(total, -1);
    // Nodes are created on first request, one per joined group, and take the position of the
    // number that asked first. This is valid only once all joins are done.
    auto nodeFor = [&](int32_t number) {
        const int32_t root = roots.find(number);
        int32_t& node = nodeOfRoot[size_t(root)];
        if (node < 0) {
            node = int32_t(poly.nodes.size());
            rnode r;
            r.x = position[size_t(number)].x;
            r.y = position[size_t(number)].y;
            poly.nodes.push_back(std::move(r));
        }
        return node;
    };
    // Subnodes ask first, so a group holding a subnode and a cut takes the subnode's position.
    // Even an isolated subnode gets a node, so nodeOfSubnode has no -1 left.
    for (size_t i = 0; i < n; ++i) {
        const int32_t node = nodeFor(int32_t(i));
        poly.nodeOfSubnode[i] = node;
        poly.nodes[size_t(node)].subnodes.push_back(poly.subnodes[i]);
    }
    for (const share& s : shares) {
        if (s.node < 0)
            continue;
        rnode& node = poly.nodes[size_t(nodeFor(s.node))];
        node.area += s.area;
        node.perimeter += s.perimeter;
    }
    poly.resistors.clear();
    for (const pending& p : resistors) {
        // An end is -1 when no numbered port lies on that network node, so the resistor has
        // nothing to attach to.
        if (p.a < 0 || p.b < 0)
            continue;
        const int32_t a = nodeFor(p.a);
        const int32_t b = nodeFor(p.b);
        // Ends that joins have tied together would make a loop on one node.
        if (a == b)
            continue;
        poly.resistors.push_back({a, b, p.element, p.squares, p.squares * sheetRes, p.length, p.width});
    }
    return result;
}

} // namespace resx
