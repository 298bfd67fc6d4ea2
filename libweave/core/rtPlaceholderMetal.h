#pragma once

namespace cdb {
class cellView;
class dbObj;
} // namespace cdb

// The router's own net-less metal: the design objects it draws for
// track-assigned pieces before a net takes them. Each carries the string
// property named rtPlaceholderProp, which the user's own net-less shapes
// (blockages, drawn metal) never have, so that the router's strays can be
// found and removed again after the router itself is gone, also in a saved
// design. Changes the view: only on the thread that may change the design.

extern const char* const rtPlaceholderProp;

// Gives obj, which has no properties yet, the mark. All marks share one
// registered property list (made again after the registry's table has been
// cleared), so that a run's many placeholders cost no list each.
void rtMarkPlaceholder(cdb::dbObj* obj);

// Whether obj is net-less and carries the mark.
bool rtIsPlaceholder(const cdb::dbObj* obj);

// Deletes every net-less object of the view that carries the mark (no other
// object) and returns their number; 0 for a null view.
int rtDeletePlaceholders(cdb::cellView* view);
