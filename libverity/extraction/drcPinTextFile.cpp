#include "drcPinTextFile.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <climits>

namespace {

// The most of one line that is kept. A longer line (a file without line
// ends, say) is read to its end and dropped past this: only its first three
// fields matter, and memory stays bounded whatever the file holds.
constexpr qint64 kKeptLineBytes = 64 * 1024;

// Reads one line, at most kKeptLineBytes of it kept; cut is set when the
// dropped rest held more than white space. False at the end of the input or
// on a read error.
bool nextLine(QIODevice& in, QByteArray& bytes, bool& cut)
{
    // readLine() until it gives nothing: atEnd() is already true on a pipe
    // whose writer has not written yet.
    bytes = in.readLine(kKeptLineBytes + 1);
    cut = false;
    if (bytes.isEmpty())
        return false;
    if (bytes.endsWith('\n'))
        return true;
    for (QByteArray rest = in.readLine(kKeptLineBytes + 1); !rest.isEmpty();
         rest = in.readLine(kKeptLineBytes + 1)) {
        if (!QString::fromLatin1(rest).trimmed().isEmpty())
            cut = true;
        if (rest.endsWith('\n'))
            break;
    }
    return true;
}

} // namespace

void readPinTextFile(QIODevice& in, const std::function<void(const pinTextLine&)>& each)
{
    static const QRegularExpression spaces("\\s+");
    int lineNumber = 0;
    QByteArray bytes;
    bool cut = false;
    while (nextLine(in, bytes, cut)) {
        ++lineNumber;
        if (bytes.startsWith('#'))
            continue;
        QString text = QString::fromLatin1(bytes);
        if (cut) {
            // Only fields that end before the cut are whole.
            qsizetype end = text.size();
            while (end > 0 && !text[end - 1].isSpace())
                --end;
            text.truncate(end);
        }
        const QStringList fields = text.split(spaces, Qt::SkipEmptyParts);
        if (fields.isEmpty() && !cut)
            continue;
        pinTextLine line;
        line.lineNumber = lineNumber;
        if (fields.size() >= 3) {
            bool okX = false, okY = false;
            line.x = fields[1].toDouble(&okX);
            line.y = fields[2].toDouble(&okY);
            line.ok = okX && okY;
            line.label = fields[0].toLatin1();
        }
        each(line);
        if (lineNumber == INT_MAX)
            break;
    }
}
