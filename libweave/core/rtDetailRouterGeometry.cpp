// The router's geometry of whole nets: the shapes of its pieces and the
// parts its links join.

#include "rtDetailRouter.h"
#include "rtJoinedPins.h"
#include "rtNetGeometry.h"

// Hands each piece's whole path to rtPathShapes with a null box, where pathShapes below passes its
// caller's box.
void rtDetailRouter::pieceShapes(const NetState& ns, rtGridShapes& out) const
{
    for (const Piece& p : ns.pieces)
        rtPathShapes(*m_tech, p.path, nullptr, out);
}

void rtDetailRouter::pathShapes(const NetState& ns, size_t firstPiece, const cdb::Rect& box, rtGridShapes& out,
                                bool onlyChanged) const
{
    for (size_t k = firstPiece; k < ns.pieces.size(); ++k) {
        const Piece& p = ns.pieces[k];
        // With onlyChanged set, a piece stays in if its commit is pending, or if objectlessChanged
        // is on and its path has points but no design objects.
        if (onlyChanged && !p.commitPending
            && !(m_options.objectlessChanged && p.objects.empty() && !p.path.points3.empty()))
            continue;
        rtPathShapes(*m_tech, p.path, &box, out);
    }
}

int rtDetailRouter::netParts(const NetState& ns, std::vector<int>& terminalPart, std::vector<int>& piecePart) const
{
    static thread_local std::vector<rtPieceLink> s_links;
    static thread_local std::vector<int> s_roots;
    s_links.clear();
    for (const Piece& p : ns.pieces)
        s_links.push_back(p.links);
    const size_t t = ns.terminals.size();
    int pins = 0;
    const int main = rtLinkGroups(int(t), s_links, nullptr, s_roots, pins);
    // The roots list the terminals first and then the pieces: with 3 terminals and 2 pieces,
    // entries 0 to 2 go to terminalPart, 3 and 4 to piecePart.
    terminalPart.assign(s_roots.begin(), s_roots.begin() + std::ptrdiff_t(t));
    piecePart.assign(s_roots.begin() + std::ptrdiff_t(t), s_roots.end());
    return main;
}
