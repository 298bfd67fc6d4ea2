// The binary cell-view file: writer and bounded reader.

#include "db_CellViewFile.h"

#include "db_Array.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Library.h"
#include "kiv_exception.h"

namespace cdb {

namespace {
[[noreturn]] void notYet() { kivThrow("not yet", "db_CellViewFile", __LINE__); }
} // namespace

namespace cellViewFile {

bool write(QIODevice&, cellView&) { notYet(); }
cellView* read(QIODevice&, library&, bool, const char*) { notYet(); }
bool save(cellView&, const char*, bool) { notYet(); }
bool pathNameOk(const char*) { notYet(); }

} // namespace cellViewFile

void cellView::write(QDataStream&) { notYet(); }
void inst::write(QDataStream&) { notYet(); }
void array::write(QDataStream&) { notYet(); }

bool library::dbWriteCell(cell*, bool) { notYet(); }
cellView* library::dbReadCell(QDataStream&, bool) { notYet(); }
int library::dbReadProp(dbObj*, QDataStream&) { notYet(); }
int library::dbReadNets(cellView*, QDataStream&) { notYet(); }
int library::dbReadInstPins(cellView*, inst*, QDataStream&) { notYet(); }

} // namespace cdb
