// Questions about the last extraction: nets, pins, nearest nodes, and the
// resistance between two nodes by a preconditioned conjugate-gradient solve,
// checked against its residual and solved directly when it falls short.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "db_Registry.h"
#include "resxExtractor.h"
#include "resxSolve.h"

namespace resx {

// Looks a net up by name for the query methods, with caller as the prefix of the warning. The
// pointer aims into nets, which the next run() clears, so use it within the query and don't keep
// it.
const netNetwork* extractor::findNet(const char* net, const char* caller) const
{
    if (!net) {
        db::warnNoPrompt("%s: give a net name\n", caller);
        return nullptr;
    }
    if (!extracted) {
        db::warnNoPrompt("%s: there is no extracted network: run resExtract first\n", caller);
        return nullptr;
    }
    for (const netNetwork& n : nets)
        if (n.name == net)
            return &n;
    // A filter other than this name means the last run left the net out on purpose, which calls
    // for another message than a net that isn't there.
    if (!netFilter.empty() && netFilter != net)
        db::warnNoPrompt("%s: net %s was not extracted: the last resExtract was of net %s only\n", caller, net,
                         netFilter.c_str());
    else
        db::warnNoPrompt("%s: the last resExtract found no net %s on the resConductor layers\n", caller, net);
    return nullptr;
}

// Turns each pin name into a node index and hands the pair to nodeResistance. Failures return
// -1.0, after a warning; 0.0 is a real answer, for pins on one node or joined by shorts.
double extractor::pinResistance(const char* net, const char* pinA, const char* pinB) const
{
    if (!pinA || !pinB) {
        db::warnNoPrompt("resPinResistance: give two pin names\n");
        return -1.0;
    }
    const netNetwork* found = findNet(net, "resPinResistance");
    if (!found)
        return -1.0;
    // Gives the index of the first node in the net that holds a pin subnode of this name, or -1.
    // Via and device subnodes are passed over even if their name matches.
    auto nodeOfPin = [&](const char* pin) {
        for (size_t k = 0; k < found->nodes.size(); ++k)
            for (int32_t s : found->nodes[k].subnodes) {
                const subnode& sub = subnodes[size_t(s)];
                if ((sub.kind == pinKind || sub.kind == instPinKind) && sub.name == pin)
                    return int(k);
            }
        return -1;
    };
    const int a = nodeOfPin(pinA);
    const int b = nodeOfPin(pinB);
    // Both names are checked before returning, so a call with two wrong pins gets both warnings.
    for (auto [node, pin] : {std::pair{a, pinA}, std::pair{b, pinB}})
        if (node < 0)
            db::warnNoPrompt("resPinResistance: no pin %s on net %s (pins are labels, cell pins, or instance pins "
                             "named instance:pin)\n",
                             pin, net);
    if (a < 0 || b < 0)
        return -1.0;
    const double ohms = nodeResistance(*found, a, b);
    if (ohms < 0.0) {
        db::warnNoPrompt("resPinResistance: pins %s and %s of net %s are not connected in its network\n", pinA, pinB,
                         net);
        return -1.0;
    }
    return ohms;
}

// Measures between the network nodes closest to the two points, not between the points themselves.
// The points are in database units, like the node coordinates; dbu only scales the message. Two
// points with the same nearest node give 0.0.
double extractor::pointResistance(const char* net, double x1, double y1, double x2, double y2) const
{
    const netNetwork* found = findNet(net, "resPointResistance");
    if (!found)
        return -1.0;
    if (found->nodes.empty()) {
        db::warnNoPrompt("resPointResistance: net %s has no network nodes\n", net);
        return -1.0;
    }
    // A NaN distance compares false with every other, so a NaN point would
    // silently pick the first node.
    for (double c : {x1, y1, x2, y2})
        if (!std::isfinite(c)) {
            db::warnNoPrompt("resPointResistance: the points must have finite coordinates\n");
            return -1.0;
        }
    // The strict comparison keeps the lower index on a tie: with nodes at x = 0 and x = 10 on one
    // line, a point halfway between them picks the first. Node 0 is read unconditionally, hence
    // the earlier check for an empty list.
    auto nearest = [&](double x, double y) {
        int best = 0;
        double dist = std::hypot(found->nodes[0].x - x, found->nodes[0].y - y);
        for (size_t k = 1; k < found->nodes.size(); ++k) {
            const double d = std::hypot(found->nodes[k].x - x, found->nodes[k].y - y);
            if (d < dist) {
                dist = d;
                best = int(k);
            }
        }
        return best;
    };
    const int a = nearest(x1, y1);
    const int b = nearest(x2, y2);
    const double ohms = nodeResistance(*found, a, b);
    if (ohms < 0.0) {
        const netNode& na = found->nodes[size_t(a)];
        const netNode& nb = found->nodes[size_t(b)];
        db::warnNoPrompt("resPointResistance: the nodes of net %s nearest the two points, at (%g, %g) and (%g, %g), "
                         "are not connected in its network\n",
                         net, na.x / dbu, na.y / dbu, nb.x / dbu, nb.y / dbu);
        return -1.0;
    }
    return ohms;
}

double extractor::netCapacitance(const char* net) const
{
    const netNetwork* found = findNet(net, "resNetCapacitance");
    return found ? found->capacitance : -1.0;
}

// Holds node a at 1 V and node b at 0 V, solves for the potentials of the others and returns one
// over the current leaving a. For a chain of 2 ohm and 3 ohm the middle node settles at 0.6 V, the
// current is 0.4 / 2 = 0.2 A and the result 5 ohm.
double extractor::nodeResistance(const netNetwork& net, int a, int b) const
{
    const size_t count = net.nodes.size();
    if (a < 0 || b < 0 || size_t(a) >= count || size_t(b) >= count)
        return -1.0;
    if (a == b)
        return 0.0;
    // A conductor given no sheet resistance makes 0-ohm resistors: their
    // conductance would be infinite and poison the whole solve, so the nodes
    // they join are solved as one node.
    auto isShort = [](const netRes& r) { return !std::isfinite(1.0 / r.ohms); };
    std::vector<int32_t> rep(count);
    for (size_t k = 0; k < count; ++k)
        rep[k] = int32_t(k);
    // Finds the node that stands for k's shorted group, halving the path on the way so that later
    // lookups are shorter.
    auto root = [&](int32_t k) {
        while (rep[size_t(k)] != k)
            k = rep[size_t(k)] = rep[size_t(rep[size_t(k)])];
        return k;
    };
    for (const netRes& r : net.resistors)
        if (isShort(r)) {
            const int32_t x = root(r.a), y = root(r.b);
            // The larger index points at the smaller, so links only lead downwards and can't form
            // a loop.
            if (x != y)
                rep[size_t(std::max(x, y))] = std::min(x, y);
        }
    // Flattens the groups, so that the code below can read rep directly without calling root.
    for (size_t k = 0; k < count; ++k)
        rep[k] = root(int32_t(k));
    const int32_t ta = rep[size_t(a)], tb = rep[size_t(b)];
    if (ta == tb)
        return 0.0;

    // Numbers the group representatives whose potential is sought. With five nodes, a = 0, b = 4
    // and node 2 shorted to node 1, the entries are -1, 0, -1, 1, -1 and n is 2.
    std::vector<int32_t> unknown(count, -1);
    size_t n = 0;
    for (size_t k = 0; k < count; ++k)
        if (rep[k] == int32_t(k) && int32_t(k) != ta && int32_t(k) != tb)
            unknown[k] = int32_t(n++);

    nodalSystem sys(n);
    double direct = 0.0;
    for (const netRes& r : net.resistors) {
        if (isShort(r))
            continue;
        const int32_t ra = rep[size_t(r.a)], rb = rep[size_t(r.b)];
        // Shorts elsewhere have put both ends at one potential, so this resistor carries no
        // current.
        if (ra == rb)
            continue;
        const double g = 1.0 / r.ohms;
        const int32_t i = unknown[size_t(ra)];
        const int32_t j = unknown[size_t(rb)];
        // Parallel resistors append repeated entries to a row; both solvers add these up.
        if (i >= 0 && j >= 0) {
            sys.diag[size_t(i)] += g;
            sys.diag[size_t(j)] += g;
            sys.rows[size_t(i)].push_back({j, -g});
            sys.rows[size_t(j)].push_back({i, -g});
        } else if (i >= 0) {
            // A resistor to a fixed node adds to the diagonal; only the 1 V side adds to the
            // right-hand side, as the other contributes g times 0. The tied mark is where direct()
            // starts its search.
            sys.diag[size_t(i)] += g;
            sys.tied[size_t(i)] = 1;
            if (rb == ta)
                sys.rhs[size_t(i)] += g;
        } else if (j >= 0) {
            sys.diag[size_t(j)] += g;
            sys.tied[size_t(j)] = 1;
            if (ra == ta)
                sys.rhs[size_t(j)] += g;
        } else {
            // The ends differ and neither is unknown, so this resistor joins a to b and carries g
            // amperes at 1 V.
            direct += g;
        }
    }
    const std::vector<double> v = sys.solve();

    double current = direct;
    for (const netRes& r : net.resistors) {
        if (isShort(r))
            continue;
        // Only resistors from a's group to an unknown node count here; those straight to b are in
        // direct already.
        const int32_t ra = rep[size_t(r.a)], rb = rep[size_t(r.b)];
        int32_t other = -1;
        if (ra == ta && rb != tb && rb != ta)
            other = rb;
        else if (rb == ta && ra != tb && ra != ta)
            other = ra;
        else
            continue;
        const int32_t u = unknown[size_t(other)];
        current += (1.0 - (u >= 0 ? v[size_t(u)] : 0.0)) / r.ohms;
    }
    // A NaN current, as left by a failed factorisation, also fails this comparison and gives -1.0.
    return current > 0.0 ? 1.0 / current : -1.0;
}

} // namespace resx
