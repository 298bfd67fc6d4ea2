#pragma once

namespace cdb {

// What dbObj::objType() returns, one number per class, so that code telling
// objects apart names the class instead of its number. No class has 11, 21
// or 22. Hosts compare objType() with these numbers: they never change.
enum dbObjType : int {
    typeDbObj = 0, // dbObj and shape themselves
    typeCellView = 1,
    typeCell = 2,
    typeView = 3,
    typeInst = 4,
    typeRectangle = 5,
    typeLabel = 6,
    typeArray = 7,
    typePath = 8,
    typePolygon = 9,
    typeViaInst = 10,
    typePin = 12,
    typeSegment = 13,
    typeLine = 14,
    typeVertex = 15,
    typeHSeg = 16,
    typeVSeg = 17,
    typeEllipse = 18,
    typeArc = 19,
    typeMpp = 20,
    typeGroup = 23,
    typeCoupling = 24,
};

} // namespace cdb
