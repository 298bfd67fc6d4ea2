#pragma once

class QDataStream;

namespace cdb {

class dbObj;

// The end of every figure's record in the cell-view file: the figure's net
// with the pins that list the figure among their ports, its properties, its
// group's name, and the end-of-object token 65.
void writeObjectTail(QDataStream& out, dbObj* obj);

} // namespace cdb
