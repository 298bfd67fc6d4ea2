/*
 * Lays the clip grid over the gcells and files each boundary point that has a track under one
 * clip. The clip order runs colour by colour, and the point lists are indexed row by row, as row
 * times columns plus column.
 */
#include "rtClipFirstPassRecords.h"

#include <algorithm>
#include <utility>

int rtClipCount(int edges, int size)
{
    if (size < 1 || edges < 2)
        return 0;
    // With 12 edges and clips of 5 there are 11 gcells, and (12 + 5 - 2) / 5 gives 3 clips, the
    // last one gcell wide.
    return (edges + size - 2) / size;
}

std::vector<std::pair<int, int>> rtClipOrder(int columns, int rows)
{
    std::vector<std::pair<int, int>> order;
    if (columns <= 0 || rows <= 0)
        return order;
    order.reserve(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    for (int colour = 0; colour < 4; ++colour)
        for (int r = colour / 2; r < rows; r += 2)
            for (int c = colour % 2; c < columns; c += 2)
                order.emplace_back(c, r);
    return order;
}

std::pair<int, int> rtPointClip(const rtDetailRouter::BoundaryPoint& p, int size)
{
    // With size 5, vertical edge 10 gives column 1, and edge 0 gives column -1, which
    // registerClipPoints drops.
    if (p.vertical)
        return {p.edge / size - 1, p.gcell / size};
    return {p.gcell / size, p.edge / size - 1};
}

void rtDetailRouter::ClipNet::markKinds()
{
    isPointTerminal.assign(pointOf.size(), 0);
    for (size_t i = 0; i < pointOf.size(); ++i)
        isPointTerminal[i] = pointOf[i] >= 0 ? 1 : 0;
    isStub.assign(stubPointOf.size(), 0);
    for (size_t i = 0; i < stubPointOf.size(); ++i)
        isStub[i] = stubPointOf[i] >= 0 ? 1 : 0;
}

rtDetailRouter::StoreUpdate rtDetailRouter::ClipRun::takeUpdate()
{
    StoreUpdate u;
    u.box = checkBox;
    u.nets = std::move(checkedNets);
    u.markers = std::move(markers);
    // A moved-from vector has unspecified contents, so both are cleared to leave the run empty for
    // reuse.
    checkedNets.clear();
    markers.clear();
    return u;
}

void rtDetailRouter::registerClipPoints(int columns, int rows)
{
    m_clipPoints.perClip.assign(static_cast<size_t>(std::max(columns, 0)) * static_cast<size_t>(std::max(rows, 0)), {});
    m_clipPoints.columns = columns;
    m_clipPoints.rows = rows;
    const int size = m_options.clipSize;
    if (size < 1)
        return;
    const auto& pts = m_boundaryPoints.points;
    for (size_t i = 0; i < pts.size(); ++i) {
        if (!pts[i].onTrack)
            continue;
        auto [c, r] = rtPointClip(pts[i], size);
        // A point on the grid's outer side has no clip on its low side.
        if (c < 0 || r < 0 || c >= columns || r >= rows)
            continue;
        m_clipPoints.perClip[static_cast<size_t>(r) * static_cast<size_t>(columns) + static_cast<size_t>(c)].push_back(
            static_cast<int>(i));
    }
}
