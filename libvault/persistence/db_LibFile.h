#pragma once

#include <QDataStream>
#include <QIODevice>

namespace cdb {

class library;

// The binary library file ("torvo.lib"): the technology, the library's
// settings, vias, segment parameters, connections, multi-part-path rules,
// views and manufacturing grid. Cells live in their own files.
namespace libFile {

inline constexpr quint32 magic = 0xcad5afad;
inline constexpr int oldestVersion = 220;

// Writes the whole file to dev (open for writing) and sets the library's file
// version to its software version. False when the device failed a write.
bool write(QIODevice& dev, library& lib);

// Reads the whole file from dev (open for reading, seekable) into lib: a
// fresh technology replaces the old one. The stored name replaces the
// library's only when takeName is set. False, with a message through
// db::error, for a file that is not a library file or cannot be read whole;
// the library then holds whatever was applied before the failure.
bool read(QIODevice& dev, library& lib, bool takeName, const char* fileName);

} // namespace libFile
} // namespace cdb
