#pragma once

#include "db_Obj.h"

namespace cdb {

class cellView;
class library;
class cell;
class view;
class net;
class instPin;

// What a cell view reads of its library, the library's technology, its cell,
// its view and its instances' masters, in one place.

// A layer as the technology names and orders it: pointers to the slot's own
// name and purpose, defined or not, so that a container follows its layer
// when the technology names it later. A view without a library sees every
// layer as "unknown" at the drawing position of its number.
struct layerIdentity {
    const char* name;
    const char* purpose;
    int order;
};
layerIdentity lppIdentity(library* lib, short layer);
// The layer number of a name and purpose pair; -1, with a warning, when the
// pair is not defined.
short lppLayerNumber(library* lib, const char* name, const char* purpose);

const char* libraryName(const library* lib);
const char* cellNameOf(const cell* c);
const char* viewNameOf(const view* v);
// 2 for a symbol view; 0 without a view.
int viewTypeOf(const view* v);
// The origin of a label (object type 6).
Point labelOrigin(dbObj* label);
// An instance or array bound to a master whose box is out of date.
bool masterBoxStale(dbObj* instance);
// updateBbox right after optimiseTrees: each container that the forced
// optimise found unchanged gives the box it saw then.
void updateBboxAfterOptimise(cellView* cv);

// Puts an instance pin on a net (its own record only).
void setInstPinNet(instPin* ip, net* n);

} // namespace cdb
