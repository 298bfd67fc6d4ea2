// Layer-map files: lines that map layer names and their uses to stream layer
// and datatype numbers, each making or updating technology layers with fixed
// purposes, a colour chosen from the name and a default fill.

#include <QFile>

#include <unistd.h>
#include <QRegularExpression>

#include <array>
#include <cstring>

#include "db_Registry.h"
#include "db_RegularFile.h"
#include "db_Techfile.h"

namespace cdb {

namespace {

// Makes or updates one layer and purpose pair at a time in the technology it refers to, which must
// outlive it.
struct layerMaker {
    techFile& tech;

    // Steps shared by every purpose; the fill follows the purpose.
    void make(const QString& name, const char* purpose, short gds, short datatype,
              const char* fill)
    {
        const QByteArray n = name.toLatin1();
        // A negative slot means no layer was given, so nothing may be set for it; the load goes on
        // without this pair.
        short slot = tech.createLayer(n.constData(), purpose, true);
        if (slot < 0)
            return;
        tech.addLayerGDSPair(slot, gds, datatype);
        tech.setLayerGdsLayer(slot, gds);
        tech.setLayerDataType(slot, datatype);
        tech.color(slot, tech.getColour(name));
        if (!fill)
            return;
        // A fill name the technology has no stipple for leaves the layer's fill untouched; numbers
        // and colour are set by then.
        if (stipple* s = tech.getStipple(fill)) {
            tech.changeFillStyle(slot, s);
            tech.setStipple(slot, fill);
        }
        if (std::strcmp(purpose, "net") == 0)
            tech.setFillType(slot, SOLID);
    }
};

// One use keyword of the map file with the purpose and the stipple its layer gets. Several
// keywords may share a purpose.
struct usePurpose {
    const char* keyword;
    const char* purpose;
    const char* fill;
};

const usePurpose s_uses[] = {
    {"LEFPIN", "pin", "dots2"},        {"PIN", "pin", "dots2"},   {"NET", "net", "solid"},
    {"SPNET", "net", "solid"},         {"VIA", "net", "solid"},   {"LEFOBS", "boundary", "brick"},
    {"BLOCKAGE", "boundary", "brick"},
};

} // namespace

// The first matching rule wins, so the order of the table matters. Each pattern wants a leading m
// in either case and its digit anywhere later: "metal2" fails the first rule, matches the second
// and gives half-transparent red. A name no rule matches, such as "via1", gives opaque white.
QColor techFile::getColour(const QString& layerName) const
{
    struct rule {
        const char* pattern;
        int r, g, b;
    };
    static const rule rules[] = {
        {"^[mM].*[1]", 0, 0, 255},     {"^[mM].*[2]", 255, 0, 0},     {"^[mM].*[3]", 0, 255, 0},
        {"^[mM].*[4]", 255, 170, 0},   {"^[mM].*[5]", 255, 0, 255},   {"^[mM].*[6]", 255, 192, 203},
        {"^[mM].*[7]", 255, 255, 0},   {"^[mM].*[8]", 0, 255, 255},   {"^[mM].*[9]", 96, 0, 255},
        {"^[mM].*[10]", 0, 127, 255}};
    // Compiled on the first call and kept. The 10 has to equal the number of rules: a larger size
    // would index past the table, a smaller one would ignore its last rows.
    static const std::array<QRegularExpression, 10> expressions = [] {
        std::array<QRegularExpression, 10> e;
        for (size_t i = 0; i < e.size(); ++i)
            e[i] = QRegularExpression(QLatin1String(rules[i].pattern),
                                      QRegularExpression::CaseInsensitiveOption);
        return e;
    }();
    for (size_t i = 0; i < expressions.size(); ++i)
        if (expressions[i].match(layerName).hasMatch())
            return QColor(rules[i].r, rules[i].g, rules[i].b, 128);
    return QColor(255, 255, 255, 255);
}

// Works line by line and changes the technology as it goes, so a load that returns false keeps the
// layers made before the failure.
bool techFile::mapLoad(const char* fileName)
{
    const char* shown = fileName ? fileName : "";
    const QString path = QString::fromLocal8Bit(shown);
    if (!QFile::exists(path)) {
        db::error("Map file %s does not exist\n", shown);
        return false;
    }
    // Only a regular file: a pipe without a writer would be waited on, and
    // an endless device read for nothing.
    QByteArray why;
    const int fd = openRegularFile(shown, why);
    QFile file;
    // Once open succeeds, file owns the descriptor and closes it on each return below. When it
    // fails the descriptor is still ours to close, and the reason comes from QFile because
    // openRegularFile set none.
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            why = file.errorString().toLocal8Bit();
            ::close(fd);
        }
        db::error("Can't read file %s : %s\n", shown, why.constData());
        return false;
    }
    layerMaker maker{*this};
    bool result = true;
    int lineNumber = 0;
    // Trims first, since the last field of a line still carries its newline: "17\n" reads as 17. A
    // bad value, such as 40000 or -1, becomes 0 and makes the final result false, but the line is
    // still applied and the load continues.
    auto number = [&](const QString& field) {
        bool ok = false;
        int v = field.trimmed().toInt(&ok, 10);
        // A stream number beyond a short would wrap into another layer's.
        if (!ok || v < 0 || v > 32767) {
            db::error("Line %d: Bad number %s in map file %s\n", lineNumber,
                      qPrintable(field.trimmed()), shown);
            result = false;
            v = 0;
        }
        return short(v);
    };
    // A line longer than any map line (an endless device, a file without
    // newlines) ends the load rather than the memory.
    constexpr qint64 longestLine = 1 << 20;
    while (!file.atEnd()) {
        const QByteArray bytes = file.readLine(longestLine);
        ++lineNumber;
        if (bytes.size() >= longestLine - 1 && !bytes.endsWith('\n')) {
            db::error("Line %d of map file %s is too long\n", lineNumber, shown);
            return false;
        }
        const QString line = QString::fromUtf8(bytes);
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // Only spaces separate fields. A blank line therefore yields one field holding the
        // newline, which the field count check below drops.
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.isEmpty())
            continue;
        // The die area goes straight to a fixed slot, without createLayer, colour or fill. Forms
        // other than "DIEAREA ALL" are ignored.
        if (fields[0] == QLatin1String("DIEAREA")) {
            if (fields.size() < 4 || fields[1] != QLatin1String("ALL"))
                continue;
            const short gds = number(fields[2]);
            const short datatype = number(fields[3]);
            const short boundary = 4079;
            addLayerGDSPair(boundary, gds, datatype);
            setLayerGdsLayer(boundary, gds);
            setLayerDataType(boundary, datatype);
            continue;
        }
        if (fields.size() < 4)
            continue;
        // Both numbers are checked before the kind of line is known, so a bad one is reported even
        // if the line then makes no layer.
        const short gds = number(fields[2]);
        const short datatype = number(fields[3]);
        if (fields[0] == QLatin1String("NAME")) {
            // From "NAME M1/PIN,M2/NET 5 0" only M1 gets a "text" layer, with numbers 5 and 0;
            // M2/NET is passed over without a message.
            for (const QString& item : fields[1].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QStringList parts = item.split(QLatin1Char('/'), Qt::SkipEmptyParts);
                if (parts.size() == 2 &&
                    (parts[1] == QLatin1String("PIN") || parts[1] == QLatin1String("LEFPIN")))
                    maker.make(parts[0], "text", gds, datatype, nullptr);
            }
            continue;
        }
        const QString& name = fields[0];
        // One ALL line gives four layers that share the same stream numbers and differ in purpose
        // and fill.
        if (fields[1] == QLatin1String("ALL")) {
            maker.make(name, "drawing", gds, datatype, "zagl");
            maker.make(name, "net", gds, datatype, "solid");
            maker.make(name, "pin", gds, datatype, "dots2");
            maker.make(name, "boundary", gds, datatype, "brick");
            continue;
        }
        // "M1 NET,PIN 31 0" makes M1 net and M1 pin here, then M1 drawing after the loop, all with
        // 31 and 0.
        for (const QString& item : fields[1].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const usePurpose* use = nullptr;
            for (const usePurpose& u : s_uses)
                if (item == QLatin1String(u.keyword))
                    use = &u;
            // An unknown use is reported but does not make the load fail; the other uses of the
            // line still count.
            if (!use) {
                db::error("Unknown layer type %s\n", qPrintable(item));
                continue;
            }
            maker.make(name, use->purpose, gds, datatype, use->fill);
        }
        // Made for every line that gets here, whichever uses it listed.
        maker.make(name, "drawing", gds, datatype, "zagl");
    }
    // atEnd also ends the loop after a read error, so the error has to be asked for separately.
    if (file.error() != QFileDevice::NoError)
        return false;
    return result;
}

} // namespace cdb
