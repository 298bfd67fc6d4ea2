/*
 * Finds which pins of a net hang together through its routed pieces, using union-find over one
 * array that holds the pins first and the pieces after them. rtLinkGroups builds the groups and
 * picks the one with the most pins; rtJoinedPins turns that choice into one byte per pin. Both
 * keep their working lists per thread.
 */
#include "rtJoinedPins.h"

#include <cstddef>

namespace {

// Root of element e, halving the path on the way.
size_t joinFind(std::vector<int>& parent, size_t e)
{
    // With parents 3 to 2 to 1 to 0, a search from 3 links 3 to 1, moves to 1 and ends at 0.
    while (size_t(parent[e]) != e) {
        parent[e] = parent[size_t(parent[e])];
        e = size_t(parent[e]);
    }
    return e;
}

// Joins two groups under the lower root, so that a root is always the
// lowest element of its group.
void joinUnite(std::vector<int>& parent, size_t a, size_t b)
{
    a = joinFind(parent, a);
    b = joinFind(parent, b);
    if (a < b)
        parent[b] = int(a);
    else if (b < a)
        parent[a] = int(b);
}

} // namespace

int rtLinkGroups(int pins, const std::vector<rtPieceLink>& links, const std::vector<uint8_t>* skip,
                 std::vector<int>& roots, int& pinCount)
{
    const size_t p = pins > 0 ? size_t(pins) : 0;
    const size_t n = links.size();
    roots.resize(p + n);
    for (size_t e = 0; e < roots.size(); ++e)
        roots[e] = int(e);
    // A link to a skipped piece is ignored as well, so such a piece stays alone in its group.
    auto skipped = [&](size_t i) { return skip && i < skip->size() && (*skip)[i]; };
    auto pinOf = [&](int v) { return v >= 0 && size_t(v) < p; };
    auto pieceOf = [&](int v) { return v >= 0 && size_t(v) < n && !skipped(size_t(v)); };
    for (size_t i = 0; i < n; ++i) {
        if (skipped(i))
            continue;
        const rtPieceLink& l = links[i];
        if (pinOf(l.fromPin))
            joinUnite(roots, p + i, size_t(l.fromPin));
        if (pinOf(l.toPin))
            joinUnite(roots, p + i, size_t(l.toPin));
        if (pieceOf(l.toPiece))
            joinUnite(roots, p + i, p + size_t(l.toPiece));
        if (pieceOf(l.fromPiece))
            joinUnite(roots, p + i, p + size_t(l.fromPiece));
    }
    // Joining leaves some elements pointing at a former root; this pass makes each entry the final
    // one.
    for (size_t e = 0; e < roots.size(); ++e)
        roots[e] = int(joinFind(roots, e));
    pinCount = 0;
    if (p == 0)
        return 0;
    // A group holding pins has a pin as its root.
    static thread_local std::vector<int> s_pinsOf;
    s_pinsOf.assign(p, 0);
    for (size_t k = 0; k < p; ++k)
        ++s_pinsOf[size_t(roots[k])];
    size_t best = size_t(roots[0]);
    // For groups {0, 3}, {1, 4} and {2} the counts are 2, 2 and 1, and pin 0 stays the best.
    for (size_t k = 1; k < p; ++k)
        if (s_pinsOf[size_t(roots[k])] > s_pinsOf[best])
            best = size_t(roots[k]);
    pinCount = s_pinsOf[best];
    return int(best);
}

int rtJoinedPins(int terminalCount, const std::vector<rtPieceLink>& links, const std::vector<uint8_t>& skip,
                 std::vector<uint8_t>& joined)
{
    joined.assign(terminalCount > 0 ? size_t(terminalCount) : 0, 0);
    if (terminalCount <= 0)
        return 0;
    static thread_local std::vector<int> s_roots;
    int count = 0;
    const int main = rtLinkGroups(terminalCount, links, &skip, s_roots, count);
    // Without any link pin 0 alone is the main group, so the result is 1, not 0.
    for (size_t k = 0; k < joined.size(); ++k)
        joined[k] = s_roots[k] == main ? 1 : 0;
    return count;
}
