// Finite-volume Laplace solving on a grid fitted to a polygon: the
// conductance matrix between terminals of a sheet conductor.

#include "geom_ResGrid.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>

namespace geom {
namespace res {
namespace detail {

namespace {

// Grid lines: the given coordinates, sorted, with every gap subdivided
// evenly so that no step exceeds step. Returns the number of cells along
// the axis (as a double, so that absurd requests do not overflow).
double gridLines(std::vector<double> at, double step, std::vector<double>* out)
{
    std::sort(at.begin(), at.end());
    // Dropping exact duplicates leaves only positive gaps, so a coordinate given by several
    // vertices or terminals yields a single line.
    at.erase(std::unique(at.begin(), at.end()), at.end());
    double count = 0;
    // A gap of 10 with step 4 gives ceil(2.5) = 3 cells. The factor just below one stops rounding
    // from adding a cell when the gap is a whole multiple of step: a quotient of
    // 3.0000000000000004 still counts as 3.
    for (size_t i = 0; i + 1 < at.size(); ++i)
        count += std::ceil((at[i + 1] - at[i]) / step * (1 - 1e-12));
    // With no output vector only the count is made, so solveGrid can test its cell limit before
    // any line is stored.
    if (!out)
        return count;
    out->clear();
    for (size_t i = 0; i + 1 < at.size(); ++i) {
        double gap = at[i + 1] - at[i];
        // This must stay the same formula as the count above, or the limit would be tested against
        // a different grid. The cast to int relies on the caller having bounded the count first.
        int n = std::max(1, int(std::ceil(gap / step * (1 - 1e-12))));
        // Each given coordinate goes out unchanged; solveGrid later looks up edge terminals by
        // exact comparison. A gap from 0 to 10 with n = 3 emits 0, 3.33 and 6.67, and the 10 comes
        // from the next gap or the final push.
        for (int k = 0; k < n; ++k)
            out->push_back(k == 0 ? at[i] : at[i] + gap * k / n);
    }
    // The last coordinate starts no gap, so it is added here; the list must not be empty.
    out->push_back(at.back());
    return count;
}

// A conductance between two nodes. The sign of the number tells the kinds apart: 4 is unknown 4,
// while -1 is terminal 0 and -3 is terminal 2.
struct link {
    int a, b; // node numbers: unknowns 0.., terminals -1 - k
    double g;
};

// Union-find lookup: a root is its own parent, and each step points a node at its grandparent,
// which keeps later walks short.
int findRoot(std::vector<int>& parent, int i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

} // namespace

// Entry [i][m] of matrix is the current terminal i feeds in when terminal m is at 1 and the others
// at 0, so the diagonal is positive or zero and the rest negative or zero, up to rounding. Several
// terms with one id act as one terminal. The order is fixed: grid lines, inside cells, terminals,
// links, removal of floating cells, then one solve per terminal. After a false return the matrix
// must not be used.
bool solveGrid(const std::vector<std::vector<dpoint>>& rings, const std::vector<gridTerm>& terms,
               const std::vector<int32_t>& ids, double step, int64_t maxCells, int threads,
               std::vector<std::vector<double>>& matrix, int64_t* cellsOut)
{
    const size_t nt = ids.size();
    // Sized and zeroed before the checks; a terminal that touches nothing keeps a zero row and
    // column.
    matrix.assign(nt, std::vector<double>(nt, 0.0));
    if (cellsOut)
        *cellsOut = 0;
    // Written as a negated comparison so that a NaN step is refused too.
    if (!(step > 0) || !std::isfinite(step) || rings.empty() || rings[0].size() < 3 || maxCells < 1)
        return false;

    std::vector<double> ax, ay;
    for (auto& ring : rings) {
        for (auto& p : ring) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return false;
            ax.push_back(p.x);
            ay.push_back(p.y);
        }
    }
    // The box is taken from the rings alone, before terminal coordinates join the lists, so that
    // terminals cannot enlarge it.
    double xlo = *std::min_element(ax.begin(), ax.end()), xhi = *std::max_element(ax.begin(), ax.end());
    double ylo = *std::min_element(ay.begin(), ay.end()), yhi = *std::max_element(ay.begin(), ay.end());
    if (!(xhi > xlo) || !(yhi > ylo))
        return false;
    // Clamping lets a terminal that reaches past the conductor still add its lines without
    // stretching the grid beyond the rings.
    auto clampX = [&](double x) { return std::min(std::max(x, xlo), xhi); };
    auto clampY = [&](double y) { return std::min(std::max(y, ylo), yhi); };
    for (auto& t : terms) {
        if (!std::isfinite(t.x0) || !std::isfinite(t.y0) || !std::isfinite(t.x1) || !std::isfinite(t.y1))
            return false;
        // Point terminals add no grid lines; they later take whichever cell holds them.
        if (t.kind == 1)
            continue;
        ax.push_back(clampX(t.x0));
        ax.push_back(clampX(t.x1));
        ay.push_back(clampY(t.y0));
        ay.push_back(clampY(t.y1));
    }
    // The limit is tested on doubles before anything is cast to int or allocated, so a tiny step
    // is refused here.
    double ncx = gridLines(ax, step, nullptr), ncy = gridLines(ay, step, nullptr);
    if (ncx * ncy > double(maxCells))
        return false;
    std::vector<double> xs, ys;
    gridLines(ax, step, &xs);
    gridLines(ay, step, &ys);
    const int nx = int(xs.size()) - 1, ny = int(ys.size()) - 1;
    const int64_t ncell = int64_t(nx) * ny;
    if (cellsOut)
        *cellsOut = ncell;
    auto cellOf = [&](int c, int r) { return int64_t(r) * nx + c; };

    // Inside cells: centre inside the rings, even-odd along each row.
    std::vector<char> inside(size_t(ncell), 0);
    std::vector<double> hits;
    for (int r = 0; r < ny; ++r) {
        // Ring vertices lie on grid lines, so a row's centre line passes between them and meets
        // edges only in their interior.
        double yc = (ys[r] + ys[r + 1]) / 2;
        hits.clear();
        for (auto& ring : rings) {
            for (size_t i = 0; i < ring.size(); ++i) {
                const dpoint& p = ring[i];
                const dpoint& q = ring[(i + 1) % ring.size()];
                // Horizontal edges never satisfy this, so the division below has a nonzero
                // divisor.
                if ((p.y > yc) != (q.y > yc))
                    hits.push_back(p.x + (yc - p.y) * (q.x - p.x) / (q.y - p.y));
            }
        }
        std::sort(hits.begin(), hits.end());
        size_t h = 0;
        bool in = false;
        for (int c = 0; c < nx; ++c) {
            double xc = (xs[c] + xs[c + 1]) / 2;
            // Hits and cell centres both ascend, so h only moves forward. Hits at 2 and 8 with
            // centres 1, 5 and 9 give outside, inside, outside.
            while (h < hits.size() && hits[h] <= xc) {
                in = !in;
                ++h;
            }
            inside[size_t(cellOf(c, r))] = in;
        }
    }
    // Indices off the grid count as outside, so callers may ask about the neighbours of border
    // cells.
    auto isIn = [&](int c, int r) { return c >= 0 && r >= 0 && c < nx && r < ny && inside[size_t(cellOf(c, r))]; };
    auto column = [&](double x) { // the cell column holding x
        int c = int(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin()) - 1;
        return std::min(std::max(c, 0), nx - 1);
    };
    auto row = [&](double y) {
        int r = int(std::upper_bound(ys.begin(), ys.end(), y) - ys.begin()) - 1;
        return std::min(std::max(r, 0), ny - 1);
    };

    // Terminal number of each id (the first position of the id in ids).
    auto termOf = [&](int32_t id) -> int {
        // If an id is repeated in ids, the first position gets all its terms and the later ones
        // stay zero.
        for (size_t k = 0; k < nt; ++k)
            if (ids[k] == id)
                return int(k);
        return -1;
    };
    std::vector<int> fixed(size_t(ncell), -1); // cell -> terminal fixing its potential
    struct contact {
        int64_t cell;
        int term;
        double g;
    };
    std::vector<contact> contacts;
    auto fix = [&](int c, int r, int k) {
        // The first terminal to claim a cell keeps it, so the order of terms decides overlaps.
        // Cells outside the conductor are ignored.
        if (isIn(c, r) && fixed[size_t(cellOf(c, r))] < 0)
            fixed[size_t(cellOf(c, r))] = k;
    };
    for (auto& t : terms) {
        int k = termOf(t.id);
        // A term whose id was not asked for has no electrical effect, though its coordinates have
        // already shaped the grid.
        if (k < 0)
            continue;
        if (t.kind == 1) {
            if (t.x0 >= xlo && t.x0 <= xhi && t.y0 >= ylo && t.y0 <= yhi)
                fix(column(t.x0), row(t.y0), k);
        } else if (t.kind == 2) {
            double bx0 = std::min(t.x0, t.x1), bx1 = std::max(t.x0, t.x1);
            double by0 = std::min(t.y0, t.y1), by1 = std::max(t.y0, t.y1);
            bool any = false;
            // The loops run over cells that touch the box; the centre tests then pick those that
            // count as covered.
            for (int r = row(by0); r < ny && ys[r] <= by1; ++r) {
                double yc = (ys[r] + ys[r + 1]) / 2;
                if (yc < by0 || yc > by1)
                    continue;
                for (int c = column(bx0); c < nx && xs[c] <= bx1; ++c) {
                    double xc = (xs[c] + xs[c + 1]) / 2;
                    if (xc >= bx0 && xc <= bx1 && isIn(c, r)) {
                        fix(c, r, k);
                        any = true;
                    }
                }
            }
            double cx = (bx0 + bx1) / 2, cy = (by0 + by1) / 2;
            // A box that covers no inside cell centre falls back to the cell holding its middle,
            // provided that cell is inside.
            if (!any && cx >= xlo && cx <= xhi && cy >= ylo && cy <= yhi)
                fix(column(cx), row(cy), k);
        } else if (t.y0 == t.y1 || t.x0 == t.x1) {
            // An axis-parallel edge lies on a grid line: contact the faces beside it.
            bool horizontal = t.y0 == t.y1;
            // Such a terminal had its coordinate clamped when the lines were made, so its own
            // position is not on the grid.
            if (horizontal ? (t.y0 < ylo || t.y0 > yhi) : (t.x0 < xlo || t.x0 > xhi))
                continue;
            // Naming the axes relative to the terminal lets one loop serve both horizontal and
            // vertical edges.
            const std::vector<double>& along = horizontal ? xs : ys;
            const std::vector<double>& across = horizontal ? ys : xs;
            double a0 = horizontal ? std::min(t.x0, t.x1) : std::min(t.y0, t.y1);
            double a1 = horizontal ? std::max(t.x0, t.x1) : std::max(t.y0, t.y1);
            double at = horizontal ? t.y0 : t.x0;
            int line = int(std::lower_bound(across.begin(), across.end(), at) - across.begin());
            if (line >= int(across.size()) || across[size_t(line)] != at)
                continue;
            int nAlong = int(along.size()) - 1;
            for (int i = 0; i < nAlong; ++i) {
                double ov = std::min(a1, along[size_t(i) + 1]) - std::max(a0, along[size_t(i)]);
                if (ov <= 0)
                    continue;
                // Cell index line lies just past the grid line and line - 1 just before it; at the
                // rim one of them is off the grid, which isIn reports as outside.
                int hiSide = line, loSide = line - 1;
                bool inHi = horizontal ? isIn(i, hiSide) : isIn(hiSide, i);
                bool inLo = horizontal ? isIn(i, loSide) : isIn(loSide, i);
                if (inHi && !inLo) {
                    // Current runs from the face to the cell centre, half a cell away, so the
                    // conductance is contact length over that distance: a length of 2 on a cell 4
                    // thick gives 2 / 2 = 1.
                    double half = (across[size_t(hiSide) + 1] - across[size_t(hiSide)]) / 2;
                    contacts.push_back({horizontal ? cellOf(i, hiSide) : cellOf(hiSide, i), k, ov / half});
                }
                if (inLo && !inHi) {
                    double half = (across[size_t(loSide) + 1] - across[size_t(loSide)]) / 2;
                    contacts.push_back({horizontal ? cellOf(i, loSide) : cellOf(loSide, i), k, ov / half});
                }
                if (inLo && inHi) { // a line inside the conductor holds both sides
                    fix(horizontal ? i : hiSide, horizontal ? hiSide : i, k);
                    fix(horizontal ? i : loSide, horizontal ? loSide : i, k);
                }
            }
        } else {
            // A slanted edge fixes the inside cells it passes through.
            double len = std::hypot(t.x1 - t.x0, t.y1 - t.y0);
            // Samples lie at most a quarter step apart unless the cap tied to the grid size
            // applies; the added one keeps n above zero for the divisions below. Length 10 with
            // step 4 gives n = 11, hence 12 samples.
            double h = step / 4;
            int n = int(std::min(len / h, double(4 * (nx + ny)))) + 1;
            for (int s = 0; s <= n; ++s) {
                double x = t.x0 + (t.x1 - t.x0) * s / n, y = t.y0 + (t.y1 - t.y0) * s / n;
                int c = column(x), r = row(y);
                // A sample on a grid line touches the cells on both sides, while column and row
                // name just one. The neighbours are therefore tested too, with a small tolerance
                // for rounding.
                for (int dc = -1; dc <= 1; ++dc)
                    for (int dr = -1; dr <= 1; ++dr) {
                        int cc = c + dc, rr = r + dr;
                        if (cc < 0 || rr < 0 || cc >= nx || rr >= ny)
                            continue;
                        double xc = (xs[cc] + xs[cc + 1]) / 2, yc = (ys[rr] + ys[rr + 1]) / 2;
                        if (std::fabs(xc - x) <= (xs[cc + 1] - xs[cc]) / 2 + 1e-12 &&
                            std::fabs(yc - y) <= (ys[rr + 1] - ys[rr]) / 2 + 1e-12)
                            fix(cc, rr, k);
                    }
            }
        }
    }

    // Nodes: fixed cells are their terminal, other inside cells unknowns.
    std::vector<int> node(size_t(ncell), INT32_MIN);
    int nu = 0;
    for (int64_t i = 0; i < ncell; ++i) {
        if (!inside[size_t(i)])
            continue;
        // Unknowns are numbered row by row; cells outside keep INT32_MIN and get no links.
        node[size_t(i)] = fixed[size_t(i)] >= 0 ? -1 - fixed[size_t(i)] : nu++;
    }
    std::vector<link> links;
    auto addLink = [&](int a, int b, double g) {
        // Two cells held by the same terminal are at one potential and carry no current between
        // them. Links between different terminals stay, as they add to the matrix directly.
        if (a != b && g > 0)
            links.push_back({a, b, g});
    };
    for (int r = 0; r < ny; ++r) {
        for (int c = 0; c < nx; ++c) {
            if (!isIn(c, r))
                continue;
            int a = node[size_t(cellOf(c, r))];
            double dx = xs[c + 1] - xs[c], dy = ys[r + 1] - ys[r];
            // Conductance is face length over the distance between centres: widths 2 and 4 with
            // height 3 give 3 / 3 = 1. Looking only right and up visits each pair of neighbours
            // once.
            if (isIn(c + 1, r))
                addLink(a, node[size_t(cellOf(c + 1, r))], dy / ((dx + xs[c + 2] - xs[c + 1]) / 2));
            if (isIn(c, r + 1))
                addLink(a, node[size_t(cellOf(c, r + 1))], dx / ((dy + ys[r + 2] - ys[r + 1]) / 2));
        }
    }
    for (auto& ct : contacts)
        addLink(node[size_t(ct.cell)], -1 - ct.term, ct.g);

    // Unknowns with no path to a terminal float: leave them out.
    std::vector<int> parent(size_t(nu) + nt);
    std::iota(parent.begin(), parent.end(), 0);
    // Terminals sit after the unknowns in the union-find array: with nu = 5, terminal 1 (node -2)
    // takes slot 6.
    auto slot = [&](int n) { return n >= 0 ? n : nu + (-1 - n); };
    for (auto& l : links) {
        int ra = findRoot(parent, slot(l.a)), rb = findRoot(parent, slot(l.b));
        if (ra != rb)
            parent[size_t(std::max(ra, rb))] = std::min(ra, rb);
    }
    // Roots are final only once all links are joined, so marking comes after that loop. A group
    // without a terminal would have no fixed potential and make the system singular.
    std::vector<char> grounded(parent.size(), 0);
    for (size_t k = 0; k < nt; ++k)
        grounded[size_t(findRoot(parent, nu + int(k)))] = 1;
    std::vector<int> renum(size_t(nu), -1);
    int nk = 0;
    for (int u = 0; u < nu; ++u)
        if (grounded[size_t(findRoot(parent, u))])
            renum[size_t(u)] = nk++;
    std::vector<link> kept;
    for (auto& l : links) {
        // Linked nodes share a group, so a link dropped here joins two floating unknowns and no
        // terminal loses current.
        if ((l.a >= 0 && renum[size_t(l.a)] < 0) || (l.b >= 0 && renum[size_t(l.b)] < 0))
            continue;
        kept.push_back({l.a >= 0 ? renum[size_t(l.a)] : l.a, l.b >= 0 ? renum[size_t(l.b)] : l.b, l.g});
    }
    links.swap(kept);

    using spmat = Eigen::SparseMatrix<double>;
    spmat A(nk, nk);
    {
        std::vector<Eigen::Triplet<double>> tri;
        tri.reserve(links.size() * 4);
        for (auto& l : links) {
            // setFromTriplets sums repeated positions, so each diagonal entry becomes the total
            // conductance at that unknown. Links to terminals add to the diagonal alone, which is
            // what makes the matrix positive definite.
            if (l.a >= 0)
                tri.emplace_back(l.a, l.a, l.g);
            if (l.b >= 0)
                tri.emplace_back(l.b, l.b, l.g);
            if (l.a >= 0 && l.b >= 0) {
                tri.emplace_back(l.a, l.b, -l.g);
                tri.emplace_back(l.b, l.a, -l.g);
            }
        }
        A.setFromTriplets(tri.begin(), tri.end());
    }
    // One sparse Cholesky factorisation (fill-reducing order) serves every
    // terminal's solve; the grid's cell limit bounds its fill.
    Eigen::SimplicialLDLT<spmat> ldlt;
    // With no unknowns left, any current flows through direct links between terminals and no
    // factorisation is needed.
    if (nk > 0) {
        ldlt.compute(A);
        if (ldlt.info() != Eigen::Success)
            return false;
    }

    // Column m: terminal m at 1, the others at 0; the current each terminal
    // gives is the column's entries. Columns are independent, so threads take
    // whole columns and the result is the same for any thread count.
    std::vector<char> failed(nt, 0);
    auto solveColumn = [&](size_t m) {
        Eigen::VectorXd b = Eigen::VectorXd::Zero(nk), v;
        // Only neighbours of terminal m get a source term, g times its potential of 1; the other
        // terminals are at 0 and add nothing.
        for (auto& l : links) {
            if (l.a >= 0 && l.b == -1 - int(m))
                b[l.a] += l.g;
            if (l.b >= 0 && l.a == -1 - int(m))
                b[l.b] += l.g;
        }
        if (nk > 0) {
            v = ldlt.solve(b);
            if (ldlt.info() != Eigen::Success || !v.allFinite()) {
                // Each column has its own byte, so threads can report failure without locking.
                failed[m] = 1;
                return;
            }
        }
        auto pot = [&](int n) { return n >= 0 ? v[n] : (-1 - n == int(m) ? 1.0 : 0.0); };
        for (auto& l : links) {
            // The current runs from l.a to l.b, so it is added for a terminal at a and subtracted
            // for one at b. One unknown tied to terminals 0 and 1 with g = 2 each settles at 2 / 4
            // = 0.5, giving column 0 the entries 1 and -1. Only column m is written, which keeps
            // threads apart.
            double i = l.g * (pot(l.a) - pot(l.b));
            if (l.a < 0)
                matrix[size_t(-1 - l.a)][m] += i;
            if (l.b < 0)
                matrix[size_t(-1 - l.b)][m] -= i;
        }
    };
    // Zero or negative thread counts become one, and there are never more threads than terminals.
    int nThreads = std::max(1, std::min(threads, int(nt)));
    if (nThreads == 1) {
        for (size_t m = 0; m < nt; ++m)
            solveColumn(m);
    } else {
        std::vector<std::thread> pool;
        for (int w = 0; w < nThreads; ++w)
            pool.emplace_back([&, w] {
                // Columns are dealt out in strides: 5 terminals on 2 threads give 0, 2, 4 and 1,
                // 3.
                for (size_t m = size_t(w); m < nt; m += size_t(nThreads))
                    solveColumn(m);
            });
        for (auto& t : pool)
            t.join();
    }
    // Read only after the joins; a single failed column rejects the whole matrix.
    for (char f : failed)
        if (f)
            return false;
    return true;
}

} // namespace detail

// The boundary must be the first ring because solveGrid checks that one for at least 3 points.
// Holes follow in the same list, and the even-odd rule cuts them out whatever their direction.
bool relax::conductances(const std::vector<int32_t>& ids, double step, int maxCells,
                         std::vector<std::vector<double>>& matrix)
{
    std::vector<std::vector<dpoint>> rings;
    rings.emplace_back();
    for (auto& p : m_boundary)
        rings.back().push_back({double(p.x), double(p.y)});
    for (auto& h : m_holes) {
        rings.emplace_back();
        for (auto& p : h)
            rings.back().push_back({double(p.x), double(p.y)});
    }
    std::vector<detail::gridTerm> terms;
    for (auto& t : m_terms)
        terms.push_back({t.kind, t.x0, t.y0, t.x1, t.y1, t.id});
    // m_cells receives the grid size, or 0 when the request is refused before a grid is built.
    return detail::solveGrid(rings, terms, ids, step, maxCells, m_threads, matrix, &m_cells);
}

} // namespace res
} // namespace geom
