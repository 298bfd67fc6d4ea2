#pragma once

#include <QDataStream>
#include <QIODevice>

#include <cstdint>

namespace cdb {

class cell;
class cellView;
class library;

// The binary cell-view file: one file per view of a cell, a stream of i32
// tokens each followed by the values it announces. cellView::write and the
// figures' own write() make it; the library's dbReadCell reads it back
// through the cell view's creators (see db_Library.h for the library
// members dbWriteCell, dbReadCell, dbReadProp, dbReadNets, dbReadInstPins).
namespace cellViewFile {

// Token numbers of the file.
enum token : int32_t {
    tokOrigin = 0,
    tokBox = 1,
    tokLayerBlock = 2,
    tokNetName = 4,
    tokLayerName = 5,
    tokLayerPurpose = 6,
    tokProperties = 7,
    tokPropName = 8,
    tokPropType = 9,
    tokPropValue = 10,
    tokRect = 11,
    tokPolygon = 12,
    tokPoints = 13,
    tokPath = 15,
    tokPathStyle = 16,
    tokWidth = 17,
    tokBeginExt = 18,
    tokEndExt = 19,
    tokLabel = 20,
    tokLabelText = 21,
    tokOrient = 22,
    tokAlign = 23,
    tokHeight = 24,
    tokInst = 25,
    tokPlacement = 26,
    tokInstName = 27,
    tokMasterCell = 28,
    tokMasterView = 29,
    tokInstPinList = 30,
    tokRows = 31,
    tokCols = 32,
    tokRowStep = 33,
    tokColStep = 34,
    tokPin = 38,
    tokPinDir = 39,
    tokPinFlag = 40,
    tokNetSpecial = 41,
    tokPins = 42,
    tokViaInst = 45,
    tokViaName = 46,
    tokCellView = 47,
    tokCellName = 48,
    tokViewName = 49,
    tokCreateDate = 50,
    tokModDate = 51,
    tokNets = 52,
    tokNetUse = 53,
    tokSquare = 54,
    tokHSeg = 55,
    tokVSeg = 56,
    tokSegLength = 57,
    tokSegIndex = 58,
    tokPCellName = 59,
    tokPCellFile = 60,
    tokEllipse = 61,
    tokRadius = 62,
    tokAngle = 63,
    tokArc = 64,
    tokEnd = 65,
    tokMpp = 66,
    tokMppRule = 67,
    tokMag = 68,
    tokLine = 69,
    tokLabelType = 70,
    tokPropVisible = 71,
    tokDbuPerUU = 73,
    tokDbUnit = 74,
    tokUnits = 75,
    tokGroupName = 77,
    tokGroups = 78,
    tokPropEditable = 79,
    tokPropCallback = 80,
    tokPropChoices = 81,
};

// The most chords an ellipse read from a file may ask for; a larger stored
// count is capped with a warning (the count sizes the outline, which must
// stay a polygon the file can hold).
inline constexpr uint32_t maxChords = 32767;

// Writes the whole file of the cell view to dev (open for writing). False,
// with a message through db::error, when the device failed a write or a
// figure of the view cannot be held by the format; the bytes written are
// then not a usable file.
bool write(QIODevice& dev, cellView& cv);

// Reads one cell-view file from dev (open for reading) into lib and returns
// the cell view it made, or null when nothing was made. fileName only
// names the file in messages. A file naming a cell view that is already in
// memory is reported and skipped: reading never replaces a cell view nor
// touches a file on disk. whole, when given, tells whether the file was
// read to its end without a message.
cellView* read(QIODevice& dev, library& lib, bool verbose, const char* fileName, bool* whole = nullptr);

// Saves the cell view to path: the file is written to a hidden temporary
// file in the same folder, synced, the old file (if any) is kept as
// path + ".bak", and the temporary file is renamed over path. On any
// failure the old file stays as it was and the result is false, with a
// message through db::error.
bool save(cellView& cv, const char* path, bool verbose);

// A cell, view or library name that builds a path: not null, not empty, not
// "." or "..", without '/', and UTF-8 (its bytes name the file exactly).
bool pathNameOk(const char* name);

} // namespace cellViewFile
} // namespace cdb
