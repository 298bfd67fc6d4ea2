#include "drcPinTextFile.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

void readPinTextFile(QIODevice& in, const std::function<void(const pinTextLine&)>& each)
{
    static const QRegularExpression spaces("\\s+");
    int lineNumber = 0;
    while (!in.atEnd()) {
        const QByteArray bytes = in.readLine();
        if (bytes.isEmpty() && !in.atEnd())
            break; // a read error: nothing more can be read
        ++lineNumber;
        if (bytes.startsWith('#'))
            continue;
        const QStringList fields = QString::fromLatin1(bytes).split(spaces, Qt::SkipEmptyParts);
        if (fields.isEmpty())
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
    }
}
