// Bounded reading of the binary library and cell-view files.

#include "db_BinStream.h"

#include <algorithm>
#include <cstring>

namespace cdb {

binReader::binReader(QDataStream& s) : m_s(s)
{
    QIODevice* d = s.device();
    if (d && !d->isSequential())
        m_size = d->size();
}

qint64 binReader::remaining() const
{
    QIODevice* d = m_s.device();
    if (!d)
        return 0;
    if (m_size >= 0)
        return std::max<qint64>(0, m_size - d->pos());
    return d->bytesAvailable();
}

bool binReader::fits(qint64 count, qint64 each) const
{
    if (count < 0 || each < 0)
        return false;
    if (each == 0)
        return true;
    return count <= remaining() / each;
}

int8_t binReader::i8()
{
    qint8 v = 0;
    if (ok())
        m_s >> v;
    return ok() ? v : 0;
}

int16_t binReader::i16()
{
    qint16 v = 0;
    if (ok())
        m_s >> v;
    return ok() ? v : 0;
}

int32_t binReader::i32()
{
    qint32 v = 0;
    if (ok())
        m_s >> v;
    return ok() ? v : 0;
}

uint32_t binReader::u32()
{
    quint32 v = 0;
    if (ok())
        m_s >> v;
    return ok() ? v : 0;
}

double binReader::f64()
{
    double v = 0;
    if (ok())
        m_s >> v;
    return ok() ? v : 0;
}

std::unique_ptr<char[]> binReader::cstr()
{
    const uint32_t n = u32();
    if (!ok() || n == 0)
        return nullptr;
    if (!fits(n, 1)) {
        fail();
        return nullptr;
    }
    std::unique_ptr<char[]> str(new char[size_t(n) + 1]);
    if (m_s.readRawData(str.get(), int(n)) != int(n)) {
        fail();
        return nullptr;
    }
    str[n] = 0;
    return str;
}

bool binReader::skipQString()
{
    const uint32_t n = u32();
    if (!ok())
        return false;
    if (n == 0xffffffffu)
        return true;
    return skip(n);
}

QString binReader::qstring()
{
    const uint32_t n = u32();
    if (!ok() || n == 0xffffffffu)
        return QString();
    if ((n & 1) || !fits(n, 1)) {
        fail();
        return QString();
    }
    QString s(qsizetype(n / 2), Qt::Uninitialized);
    for (uint32_t i = 0; i < n / 2; ++i)
        s[qsizetype(i)] = QChar(char16_t(uint16_t(i16())));
    return ok() ? s : QString();
}

QList<double> binReader::dashList()
{
    QList<double> list;
    const uint32_t n = u32();
    if (!ok())
        return list;
    if (!fits(n, 8)) {
        fail();
        return list;
    }
    for (uint32_t i = 0; i < n && ok(); ++i)
        list.append(f64());
    return list;
}

bool binReader::bytes(unsigned char* to, qint64 n)
{
    if (!ok() || !fits(n, 1))
        return fail(), false;
    if (m_s.readRawData(reinterpret_cast<char*>(to), int(n)) != int(n))
        return fail(), false;
    return true;
}

bool binReader::skip(qint64 n)
{
    if (!ok() || !fits(n, 1))
        return fail(), false;
    if (m_s.skipRawData(int(n)) != int(n))
        return fail(), false;
    return true;
}

bool binReader::skipColor()
{
    if (m_s.version() < 7)
        return skip(4);
    return skip(1 + 5 * 2);
}

// A QImage at stream version 5 and later: i32 0 for a null image, else i32 1
// and a PNG file, whose end is its IEND chunk.
bool binReader::skipImage()
{
    if (m_s.version() < 5)
        return fail(), false;
    const int32_t present = i32();
    if (!ok())
        return false;
    if (present == 0)
        return true;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char head[8];
    if (!bytes(head, 8) || std::memcmp(head, signature, 8) != 0)
        return fail(), false;
    for (;;) {
        const uint32_t len = u32();
        unsigned char type[4];
        if (!bytes(type, 4) || !skip(qint64(len) + 4))
            return false;
        if (std::memcmp(type, "IEND", 4) == 0)
            return true;
    }
}

bool binReader::skipBrush()
{
    const uint8_t style = uint8_t(i8());
    if (!ok() || !skipColor())
        return false;
    if (style == Qt::TexturePattern) {
        if (!skipImage())
            return false;
    } else if (style == Qt::LinearGradientPattern || style == Qt::RadialGradientPattern
               || style == Qt::ConicalGradientPattern) {
        if (m_s.version() >= QDataStream::Qt_4_0)
            return fail(), false;
    }
    if (m_s.version() >= QDataStream::Qt_4_3)
        return skip(9 * 8);
    return ok();
}

bool binReader::skipPen()
{
    const int v = m_s.version();
    // The style, with cap and join from version 3 on, is one byte before 4.3;
    // from 4.3 on it is two bytes followed by the cosmetic flag.
    if (!skip(v < QDataStream::Qt_4_3 ? 1 : 3))
        return false;
    // Before version 7 the width is one byte and the colour follows.
    if (v < 7)
        return skip(1) && skipColor();
    f64();
    if (!skipBrush())
        return false;
    f64();
    dashList();
    if (v >= 9)
        f64();
    if (v >= QDataStream::Qt_5_0)
        i8();
    return ok();
}

void writeCStr(QDataStream& s, const char* str)
{
    if (!str) {
        s << quint32(0);
        return;
    }
    const size_t n = std::strlen(str) + 1;
    s << quint32(n);
    s.writeRawData(str, int(n));
}

} // namespace cdb
