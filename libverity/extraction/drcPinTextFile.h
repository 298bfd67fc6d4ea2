#pragma once

// The pin-label text file of geomSetTextFile: one label a line,
// "<label> <x> <y>" in user units, fields split on runs of white space,
// fields after the third ignored. A line starting with '#' is a comment; a
// line without fields is ignored. Lines count from 1, comments included.
//
// The file is outside input: any bytes are read, the label is taken as
// Latin-1, and the numbers must convert. Of a very long line only the first
// 64 KiB are kept; when its first three fields do not end within them, the
// line is reported as bad. A pipe is read until its writer closes it.

#include <QByteArray>

#include <functional>

class QIODevice;

struct pinTextLine {
    int lineNumber = 0;
    // False when the line has fields but not a label and two numbers.
    bool ok = false;
    QByteArray label;
    double x = 0;
    double y = 0;
};

// Calls each for every line that has fields, in file order.
void readPinTextFile(QIODevice& in, const std::function<void(const pinTextLine&)>& each);
