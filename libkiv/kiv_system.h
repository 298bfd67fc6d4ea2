#pragma once

#include <QString>

// Questions to the operating system. The char* results are kivStrdup copies,
// except the "unknown" fallbacks and kivGetCurrentTime, which the caller must
// not release.

// The system's product name followed by "\n".
char* kivGetOSVersion();
// ctime text of now, trailing newline included, in a per-thread buffer that
// the next call on the same thread overwrites.
char* kivGetCurrentTime();
char* kivGetUserName();
char* kivGetHostName();
// Processors this process may use; 1 when unknown.
int kivGetNumProcessors();
// Physical memory in MiB; 0 when unknown.
long kivGetAvailableMemory();
// Directory of the running executable, links resolved.
QString kivGetAppDir();
// An existing file name in the application directory, or three levels up
// from it (the folder holding an application bundle); empty when neither.
QString kivFindAppExecutable(const QString& name);
