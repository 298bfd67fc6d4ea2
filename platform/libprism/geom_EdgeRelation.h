#pragma once

// How an edge piece lies against a polygon layer, as GetEdge selects it.
// over = inside or coincident; not_over = outside or butting. Scoped, so that
// the names do not meet the check modifiers of the same names.

enum class geom_EdgeRelation : int {
    inside = 0,
    coincident = 1,
    butting = 2,
    outside = 3,
    over = 4,
    not_over = 5,
};
