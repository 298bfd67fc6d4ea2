#pragma once

#include <string>

// Writes text to path so that a failed write loses nothing: a regular file
// (or a new one) is written beside the target, flushed to the disk and
// renamed over it only when every byte arrived; a device or a pipe is written
// in place (a pipe nobody reads gives ENXIO, one whose reader leaves EPIPE,
// never a signal). A symbolic link is followed (the file it names is replaced). A
// directory is refused. Returns 0, or the errno of the first failure (EISDIR
// for a directory).
int kivSaveFile(const char* path, const std::string& text);
