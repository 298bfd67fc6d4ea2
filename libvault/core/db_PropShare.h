#pragma once

// Objects that carry the same properties by the million (the markers of one
// check, all with one reason) share one registered list instead of a copy
// each: the list, its items and their strings exist once.

namespace cdb {

class dbObj;

// Gives `to` the property list of `from` without copying it; `to` has none
// when `from` has none. Reading through either object sees the one list; the
// first change through any object that shares it (adding, replacing,
// deleting, or setting an item's flags, callback or choices) gives that
// object a copy of its own first, so the others keep theirs unchanged.
void dbSharePropList(dbObj* to, const dbObj* from);
// The property index dbSharePropList gives the objects that share from's
// list (INT_MIN when from has none), the list counted as shared from now on:
// objects given it directly share the list as dbSharePropList's would.
int dbSharedPropIndex(const dbObj* from);

} // namespace cdb
