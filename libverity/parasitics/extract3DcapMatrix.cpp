// The solver's printed capacitance matrix read back into capacitor
// instances, and where each capacitor is placed.

#include <QRegularExpression>
#include <QStringList>

#include <climits>
#include <cmath>
#include <cstdio>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Pin.h"
#include "db_Registry.h"
#include "extract3Dcap.h"
#include "extractPcap.h"

namespace {

QStringList wordsOf(const QString& line)
{
    // Compiled once and reused by later calls. Dropping empty parts keeps the word indexes stable:
    // a line that starts with blanks still has its first real word at index 0.
    static const QRegularExpression blanks("\\s+");
    return line.split(blanks, Qt::SkipEmptyParts);
}

// The factor to farads named by the matrix line; false when it names none.
bool unitFactor(const QStringList& words, double& factor)
{
    static const struct {
        const char* name;
        double factor;
    } units[] = {{"attofarads", 1e-18}, {"femtofarads", 1e-15}, {"picofarads", 1e-12}, {"nanofarads", 1e-9},
                 {"microfarads", 1e-6}, {"millifarads", 1e-3},  {"farads", 1}};
    // The unit name is expected as the third word, exactly as spelled in the table: "CAPACITANCE
    // MATRIX, femtofarads" splits into three words and gives 1e-15.
    if (words.size() >= 3) {
        for (const auto& u : units) {
            if (words[2] == QLatin1String(u.name)) {
                factor = u.factor;
                return true;
            }
        }
    }
    // Without a known unit name the sixth word has to be the factor itself as a finite number; a
    // shorter line names no unit.
    if (words.size() < 6)
        return false;
    bool ok = false;
    factor = words[5].toDouble(&ok);
    return ok && std::isfinite(factor);
}

QByteArray utf8(const QString& s)
{
    return s.toUtf8();
}

} // namespace

// Works in stages: find the header and its unit, collect the GROUP rows, check them as a whole,
// then make the capacitors. Output without a matrix is passed over silently, while a matrix that
// can't be used is reported and makes no capacitor.
void extract3Dcap::parseCapMatrix()
{
    if (!m_output.contains("CAPACITANCE MATRIX"))
        return;
    const QStringList lines = m_output.split('\n');
    qsizetype at = 0;
    // Needs no end test: the phrase was found in the whole text and holds no line break, so one of
    // the lines contains it.
    while (!lines[at].contains("CAPACITANCE MATRIX"))
        ++at;
    double factor = 0;
    if (!unitFactor(wordsOf(lines[at]), factor)) {
        db::error("Fastcap: can't read the units of \"%s\"\n", utf8(lines[at].trimmed()).constData());
        return;
    }
    // Skips whatever stands between the header and the first row. If no row follows, n stays -1
    // and the size check below reports 0 rows for 0 conductors.
    while (at < lines.size() && !lines[at].contains("GROUP"))
        ++at;
    // Made before the rows are read, so the ground net and its pin stay in the view even when the
    // matrix is rejected later.
    cdb::net* ground = m_view->dbCreateNet(m_groundNet);
    if (ground)
        m_view->dbCreatePin(m_groundNet, ground, INOUT);

    std::vector<std::vector<double>> rows;
    QStringList rowLines;
    qsizetype n = -1;
    for (; at < lines.size() && lines[at].contains("GROUP"); ++at) {
        const QStringList words = wordsOf(lines[at]);
        // The first row fixes the matrix size: two leading words are labels and the rest are
        // values, so a row of four words means two conductors.
        if (n < 0)
            n = std::max<qsizetype>(0, words.size() - 2);
        // Shorter rows and rows beyond the n-th are refused. Extra words at the end of a later row
        // are ignored.
        if (words.size() < n + 2 || qsizetype(rows.size()) >= n) {
            db::error("Fastcap: unexpected matrix row \"%s\"\n", utf8(lines[at].trimmed()).constData());
            return;
        }
        std::vector<double> row;
        for (qsizetype j = 2; j < n + 2; ++j) {
            bool ok = false;
            const double v = words[j].toDouble(&ok);
            if (!ok || !std::isfinite(v)) {
                db::error("Fastcap: can't read the value \"%s\" of matrix row \"%s\"\n", utf8(words[j]).constData(),
                          utf8(lines[at].trimmed()).constData());
                return;
            }
            row.push_back(v);
        }
        rows.push_back(std::move(row));
        rowLines << lines[at].trimmed();
    }
    // The matrix must be square, because the loops below index rows and columns with the same n.
    if (n <= 0 || qsizetype(rows.size()) != n) {
        db::error("Fastcap: capacitance matrix has %d rows for %d conductors\n", int(rows.size()),
                  int(std::max<qsizetype>(n, 0)));
        return;
    }
    // Row i belongs to m_netNames[i], so each conductor needs a name; surplus names are left
    // unused.
    if (m_netNames.size() < n) {
        db::error("Fastcap: %d conductors, but only %d nets were written\n", int(n), int(m_netNames.size()));
        return;
    }
    // Every value is scaled and every row summed before any capacitor is
    // made: a matrix that overflows leaves no capacitor of infinite value.
    std::vector<double> sums(size_t(n), 0.0);
    // Scaled values are tested as well as raw ones, since a finite number can still overflow when
    // multiplied by the factor or added to its row.
    for (qsizetype i = 0; i < n; ++i) {
        bool finite = true;
        for (qsizetype j = 0; j < n; ++j) {
            sums[size_t(i)] += rows[size_t(i)][size_t(j)];
            finite = finite && std::isfinite(rows[size_t(i)][size_t(j)] * factor);
        }
        if (!finite || !std::isfinite(sums[size_t(i)] * factor)) {
            db::error("Fastcap: matrix row \"%s\" gives a capacitance out of range\n",
                      utf8(rowLines[size_t(i)]).constData());
            return;
        }
    }
    char name[32];
    // Off-diagonal entries are negated couplings, and what remains of a row's sum is the
    // capacitance to ground. Rows (10, -4) and (-4, 9) in femtofarads give C0_1 = 4e-15 between
    // the nets, C0_0 = 6e-15 and C1_1 = 5e-15 to ground.
    for (qsizetype i = 0; i < n; ++i) {
        const double sum = sums[size_t(i)];
        cdb::net* plus = m_view->dbCreateNet(m_netNames[i]);
        for (qsizetype j = 0; j < n; ++j) {
            // Takes each pair once, from the upper triangle. The lower triangle still counts in
            // the row sums.
            if (j <= i)
                continue;
            std::snprintf(name, sizeof name, "C%d_%d", int(i), int(j));
            addCap(name, plus, m_view->dbCreateNet(m_netNames[j]), -rows[size_t(i)][size_t(j)] * factor,
                   capLocation(unsigned(i), unsigned(j)));
        }
        std::snprintf(name, sizeof name, "C%d_%d", int(i), int(i));
        addCap(name, plus, ground, sum * factor, groundLocation(unsigned(i)));
    }
}

void extract3Dcap::addCap(char* name, cdb::net* plus, cdb::net* minus, double farads, const cdb::Point& at)
{
    // Called for each capacitor, but it returns early once the cell exists. It is asked not to
    // report, so the message here names the capacitor instead.
    if (!ensurePcapMaster(m_view->lib(), false)) {
        db::error("Fastcap: no capacitor master for %s\n", name);
        return;
    }
    // A conductor whose net has no name cannot be connected by name.
    if (!plus || !minus) {
        db::error("Fastcap: capacitor %s has no net to connect\n", name);
        return;
    }
    placePcap(m_view, name, plus, minus, farads, at);
}

// Picks the conductor's box with the largest area divided by its height above the base, and
// returns its centre. A 10 by 10 box at zLow 5 scores 20 and loses to a 6 by 6 box at zLow 0,
// which scores 36. On a tie the earlier box stays.
cdb::Point extract3Dcap::groundLocation(unsigned a) const
{
    if (a >= m_conductorBoxes.size() || m_conductorBoxes[a].empty())
        return cdb::Point(0, 0);
    const condBox* best = nullptr;
    double bestValue = -1;
    for (const condBox& b : m_conductorBoxes[a]) {
        const double area = double(b.box.x2 - b.box.x1) * double(b.box.y2 - b.box.y1);
        // Heights below 2 count as 1, which avoids dividing by zero or a negative height.
        const double value = area / (b.zLow < 2 ? 1 : b.zLow);
        if (!best || value > bestValue) {
            best = &b;
            bestValue = value;
        }
    }
    // Summed in 64 bits, as two large int coordinates could overflow before the halving.
    return cdb::Point(int((int64_t(best->box.x1) + best->box.x2) / 2), int((int64_t(best->box.y1) + best->box.y2) / 2));
}

// Looks for the pair of boxes, one from each conductor, with the greatest facing area per
// distance, as in a parallel-plate capacitor. Conductor 0 is treated apart: its capacitors go to
// the ground location of the other conductor. If just one conductor has boxes, that one decides.
cdb::Point extract3Dcap::capLocation(unsigned a, unsigned b) const
{
    if (a == 0)
        return groundLocation(b);
    if (b == 0)
        return groundLocation(a);
    const bool hasA = a < m_conductorBoxes.size() && !m_conductorBoxes[a].empty();
    const bool hasB = b < m_conductorBoxes.size() && !m_conductorBoxes[b].empty();
    if (hasA && !hasB)
        return groundLocation(a);
    if (hasB && !hasA)
        return groundLocation(b);
    if (!hasA)
        return cdb::Point(0, 0);

    // Signed distance of two ranges: 0..10 and 15..20 give 5, touching ranges give 0, and 0..10
    // and 6..20 give -4.
    auto gap = [](int64_t pLow, int64_t pHigh, int64_t qLow, int64_t qHigh) {
        return std::max(pLow - qHigh, qLow - pHigh);
    };
    auto overlap = [](int64_t pLow, int64_t pHigh, int64_t qLow, int64_t qHigh) {
        return std::max<int64_t>(0, std::min(pHigh, qHigh) - std::max(pLow, qLow));
    };
    // The middle of the common stretch, or of the gap when there is none, kept within the first
    // range. 0..10 and 6..20 give 8; 0..10 and 16..20 give 13, moved back to 10 so that the point
    // stays on conductor a's box.
    auto midpoint = [](int64_t pLow, int64_t pHigh, int64_t qLow, int64_t qHigh) {
        const int64_t mid = (std::max(pLow, qLow) + std::min(pHigh, qHigh)) / 2;
        return int(std::clamp(mid, pLow, pHigh));
    };
    double nearest = -1;
    cdb::Point nearestAt;
    double bestRatio = -1;
    cdb::Point bestAt;
    for (const condBox& p : m_conductorBoxes[a]) {
        for (const condBox& q : m_conductorBoxes[b]) {
            const int64_t gx = gap(p.box.x1, p.box.x2, q.box.x1, q.box.x2);
            const int64_t gy = gap(p.box.y1, p.box.y2, q.box.y1, q.box.y2);
            const int64_t gz = gap(p.zLow, p.zHigh, q.zLow, q.zHigh);
            const double cx = double(std::max<int64_t>(gx, 0));
            const double cy = double(std::max<int64_t>(gy, 0));
            const double cz = double(std::max<int64_t>(gz, 0));
            const double d = std::sqrt(cx * cx + cy * cy + cz * cz);
            const cdb::Point candidate(midpoint(p.box.x1, p.box.x2, q.box.x1, q.box.x2),
                                       midpoint(p.box.y1, p.box.y2, q.box.y1, q.box.y2));
            if (nearest < 0 || d < nearest) {
                nearest = d;
                nearestAt = candidate;
            }
            // Touching or overlapping boxes have no distance to divide by; they compete just as
            // the nearest pair.
            if (d == 0)
                continue;
            const double ox = double(overlap(p.box.x1, p.box.x2, q.box.x1, q.box.x2));
            const double oy = double(overlap(p.box.y1, p.box.y2, q.box.y1, q.box.y2));
            const double oz = double(overlap(p.zLow, p.zHigh, q.zLow, q.zHigh));
            double area = 0;
            // The facing area lies across the axis that separates the boxes: x by y when they are
            // stacked, y by z when side by side in x, x by z when side by side in y. Boxes apart
            // in two or more directions keep area 0.
            if (gx < 1 && gy < 1)
                area = ox * oy;
            else if (gz < 1 && gy < 1)
                area = oz * oy;
            else if (cz == 0 && cx == 0)
                area = oz * ox;
            if (area / d > bestRatio) {
                bestRatio = area / d;
                bestAt = candidate;
            }
        }
    }
    // A ratio of 0 or -1 means that no pair faces each other, so the nearest pair gives the place.
    return bestRatio > 0 ? bestAt : nearestAt;
}
