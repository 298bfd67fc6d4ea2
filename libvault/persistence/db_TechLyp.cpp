// Layer-properties files: an XML list of display layers, each becoming (or
// updating) a "drawing" layer of the technology with its colour, visibility,
// line width and stream numbers.

#include <QFile>

#include <unistd.h>

#include "db_Registry.h"
#include "db_RegularFile.h"
#include "db_Techfile.h"

namespace cdb {

namespace {

// The leading run of letters (any script) and decimal digits.
QString leadingWord(const QString& text)
{
    qsizetype n = 0;
    while (n < text.size() && (text[n].isLetter() || text[n].isDigit()))
        ++n;
    return text.left(n);
}

} // namespace

bool techFile::techLoadLyp(const char* fileName, bool, bool)
{
    const char* shown = fileName ? fileName : "";
    // Only a regular file: a pipe without a writer would be waited on.
    QByteArray why;
    const int fd = openRegularFile(shown, why);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            why = file.errorString().toLocal8Bit();
            ::close(fd);
        }
        db::errorNoPrompt("Can't read file %s : %s\n", shown, why.constData());
        return false;
    }
    m_lypBadValue = false;
    m_lypUnknown = 0;
    m_lypReader.clear();
    m_lypReader.setDevice(&file);
    // The reader must not keep pointing at the file once it is gone, also
    // when a full layer table throws out of the load.
    struct unbind {
        QXmlStreamReader& reader;
        ~unbind() { reader.setDevice(nullptr); }
    } unbindLater{m_lypReader};
    m_lypReader.readNext();
    while (!m_lypReader.atEnd()) {
        if (m_lypReader.isStartElement()) {
            if (m_lypReader.name() == QLatin1String("layer-properties"))
                readElements();
            else
                m_lypReader.raiseError(QStringLiteral("File is not a .lyp file!"));
        } else {
            m_lypReader.readNext();
        }
    }
    file.close();
    if (m_lypUnknown > lypUnknownNamed)
        db::warnNoPrompt("%lld more unknown elements in %s not named\n",
                         static_cast<long long>(m_lypUnknown - lypUnknownNamed), shown);
    const bool readerFailed = m_lypReader.hasError();
    const QString readerError = m_lypReader.errorString();
    if (readerFailed) {
        db::errorNoPrompt("Failed to parse file %s : %s\n", shown, qPrintable(readerError));
        return false;
    }
    if (file.error() != QFileDevice::NoError) {
        db::errorNoPrompt("Cannot read file %s : %s\n", shown, qPrintable(file.errorString()));
        return false;
    }
    return !m_lypBadValue;
}

void techFile::readElements()
{
    m_lypReader.readNext();
    while (!m_lypReader.atEnd()) {
        if (m_lypReader.isEndElement()) {
            m_lypReader.readNext();
            return;
        }
        if (m_lypReader.isStartElement()) {
            if (m_lypReader.name() == QLatin1String("properties"))
                readProperty();
            else
                skipUnknownElement();
        } else {
            m_lypReader.readNext();
        }
    }
}

// Iterative, so that deep nesting in a hostile file cannot exhaust the stack;
// every element nested inside the skipped one is named in a warning.
void techFile::skipUnknownElement()
{
    long depth = 1;
    m_lypReader.readNext();
    while (!m_lypReader.atEnd()) {
        if (m_lypReader.isEndElement()) {
            m_lypReader.readNext();
            if (--depth == 0)
                return;
        } else if (m_lypReader.isStartElement()) {
            // The first few are named; a file of many only counts the rest.
            if (++m_lypUnknown <= lypUnknownNamed)
                db::warnNoPrompt("Unknown element %s at line number %lld\n",
                                 qPrintable(m_lypReader.name().toString()),
                                 static_cast<long long>(m_lypReader.lineNumber()));
            ++depth;
            m_lypReader.readNext();
        } else {
            m_lypReader.readNext();
        }
    }
}

// A bad value is reported with its line; the rest of the entry is read past
// without effect and no layer is made for it, while later entries are still
// read. The load then reports failure.
void techFile::readProperty()
{
    QString name;
    QColor colour;
    int alpha = 255;
    bool visible = true;
    int width = 1;
    int gds = -1, datatype = -1;
    bool bad = false;

    m_lypReader.readNext();
    while (!m_lypReader.atEnd()) {
        if (m_lypReader.isEndElement()) {
            m_lypReader.readNext();
            break;
        }
        if (!m_lypReader.isStartElement()) {
            m_lypReader.readNext();
            continue;
        }
        const QString tag = m_lypReader.name().toString();
        const QString text =
            m_lypReader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_lypReader.hasError())
            break;
        if (!bad) {
            bool ok = true;
            if (tag == QLatin1String("fill-color")) {
                colour = QColor::fromString(text);
                ok = colour.isValid();
            } else if (tag == QLatin1String("visible")) {
                visible = text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            } else if (tag == QLatin1String("transparent")) {
                alpha = text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ? 255 : 128;
            } else if (tag == QLatin1String("width")) {
                width = text.toInt(&ok, 10);
            } else if (tag == QLatin1String("name")) {
                name = leadingWord(text);
            } else if (tag == QLatin1String("source")) {
                const qsizetype slash = text.indexOf(QLatin1Char('/'));
                bool okLayer = false, okType = false;
                int gdsLayer = 0, gdsType = 0;
                if (slash >= 0) {
                    const qsizetype at = text.indexOf(QLatin1Char('@'), slash + 1);
                    gdsLayer = text.left(slash).toInt(&okLayer, 10);
                    gdsType = text.mid(slash + 1, at < 0 ? -1 : at - slash - 1).toInt(&okType, 10);
                    gds = short(gdsLayer);
                    datatype = short(gdsType);
                }
                // A number beyond a short would wrap into another layer's.
                ok = okLayer && okType && gdsLayer >= 0 && gdsLayer <= 32767 && gdsType >= 0 &&
                     gdsType <= 32767;
            }
            if (!ok) {
                db::error("Bad value for property at line %d\n", int(m_lypReader.lineNumber()));
                bad = true;
                m_lypBadValue = true;
            }
        }
        m_lypReader.readNext();
    }
    if (bad)
        return;
    const QByteArray layerName = name.toLatin1();
    short slot = createLayer(layerName.constData(), "drawing", true);
    if (slot < 0)
        return;
    colour.setAlpha(alpha);
    color(slot, colour);
    layerTable(slot).m_visible = visible;
    setLineWidth(slot, width);
    setLayerGdsLayer(slot, short(gds));
    setLayerDataType(slot, short(datatype));
    addLayerGDSPair(slot, short(gds), short(datatype));
}

} // namespace cdb
