#pragma once

// The boundary-point trace switch ZEVOZEDAR_DR_BPDEBUG ("x,y" in database
// units), read once per process: whether a point lies within `reach` of the
// traced place on both axes. Off when unset or not two integers.
bool rtBpDebugNear(int x, int y, int reach);
