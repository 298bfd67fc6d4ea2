#pragma once

// End style of a wire, kept in four bits: flush ends (extensions 0), round,
// extended by half the width, variable extensions, octagonal.
enum db_PathStyle : int {
    PATH_FLUSH = 0,
    PATH_ROUND = 1,
    PATH_EXTEND = 2,
    PATH_VARIABLE = 4,
    PATH_OCTAGONAL = 8,
};
