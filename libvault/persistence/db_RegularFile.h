#pragma once

#include <QByteArray>

namespace cdb {

// Opens path read-only when it names a regular file. A pipe with no writer,
// a device or a folder is refused without being waited on or read: their
// contents cannot be read as a file from its start to its end. Gives the
// descriptor (blocking, close-on-exec), or -1 with why set to the system's
// error text (a folder's is the system's "is a directory" text) or "not a
// regular file"; refused, when given, tells the last two apart from a path
// that could not be opened at all.
int openRegularFile(const char* path, QByteArray& why, bool* refused = nullptr);

} // namespace cdb
