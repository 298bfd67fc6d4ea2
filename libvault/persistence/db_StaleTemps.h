#pragma once

#include <QString>

namespace cdb {

// The hidden temporary files that saves of processes no longer running left
// behind (a save killed before its rename): those of the library file in the
// library folder, those of view files and their backups in a cell folder.
// Only plain files whose names a save makes and whose process is gone are
// removed; a file that cannot be removed is reported with the system's
// reason. Called on the thread that opens or saves the library.
namespace staleTemps {

// The library file's temporaries, in the library folder only.
void sweepLibraryFolder(const QString& libDir);
// The view files' temporaries in one cell folder: where a save writes.
void sweepCellFolder(const QString& cellDir);
// The library folder and every cell folder in it, once per folder and
// process: opening the same library again lists no cell folder for this.
void sweepLibraryOnce(const QString& libDir);

} // namespace staleTemps

} // namespace cdb
