// Bounded reading of the binary library and cell-view files.

#include "db_BinStream.h"

#include <QFileDevice>

#include <algorithm>
#include <bit>
#include <cstring>

namespace cdb {

namespace {

// A block read ahead: large enough that the device is asked rarely, small
// enough to stay in the cache while its values are taken.
constexpr size_t readAheadBlock = size_t(1) << 16;

} // namespace

binReader::binReader(QDataStream& s, bool readAhead) : m_s(s)
{
    QIODevice* d = s.device();
    // The size is taken once here; sequential devices have no fixed size, and remaining() asks
    // them for the bytes available instead.
    if (d && !d->isSequential())
        m_size = d->size();
    // The stream's own reads would be passed by: only a stream that reads
    // values as the blocks are decoded, on a file, which can be put back.
    // (Other devices are the caller's: they see each read as it comes.)
    m_readAhead = readAhead && qobject_cast<QFileDevice*>(d) && !d->isSequential() && d->isReadable() &&
                  s.status() == QDataStream::Ok &&
                  s.byteOrder() == QDataStream::BigEndian &&
                  s.floatingPointPrecision() == QDataStream::DoublePrecision;
    if (m_readAhead)
        m_block.reset(new char[readAheadBlock]);
}

binReader::~binReader()
{
    // Hands back what was read ahead but not taken, so the stream continues right after the last
    // decoded value. With 65536 bytes read and 100 taken, the device moves back by 65436. Until
    // then the stream itself must not be read directly, as its device is ahead.
    if (m_readAhead && m_end > m_at)
        m_s.device()->seek(m_s.device()->pos() - qint64(m_end - m_at));
}

qint64 binReader::devicePos() const
{
    // The device stands at the end of the block, so the bytes not yet taken are subtracted.
    return m_s.device()->pos() - qint64(m_end - m_at);
}

qint64 binReader::remaining() const
{
    QIODevice* d = m_s.device();
    if (!d)
        return 0;
    if (m_size >= 0)
        return std::max<qint64>(0, m_size - devicePos());
    return d->bytesAvailable();
}

// At least want bytes not taken in the block, want being at most 8.
bool binReader::fill(size_t want)
{
    const size_t left = m_end - m_at;
    // Moving the leftover to the front makes room for the next read, and it invalidates pointers
    // that take() returned earlier.
    std::memmove(m_block.get(), m_block.get() + m_at, left);
    m_at = 0;
    m_end = left;
    // A device may deliver less than asked for, hence the loop. If it ends early, the bytes
    // obtained so far stay in the block.
    while (m_end < want) {
        const qint64 got = m_s.device()->read(m_block.get() + m_end, qint64(readAheadBlock - m_end));
        if (got <= 0)
            return false;
        m_end += size_t(got);
    }
    return true;
}

const unsigned char* binReader::take(unsigned n)
{
    if (m_bad)
        return nullptr;
    // Running short sets m_bad, after which every further take returns null and the readers yield
    // 0. A caller can thus decode several values and check ok() once.
    if (m_end - m_at < n && !fill(n)) {
        m_bad = true;
        return nullptr;
    }
    const auto* at = reinterpret_cast<const unsigned char*>(m_block.get() + m_at);
    m_at += n;
    return at;
}

bool binReader::peekI32(int32_t& v)
{
    if (!ok())
        return false;
    unsigned char b[4];
    if (m_readAhead) {
        // Filling does not consume anything, and failure here leaves m_bad alone: peeking at the
        // end of the data is not an error.
        if (m_end - m_at < 4 && !fill(4))
            return false;
        std::memcpy(b, m_block.get() + m_at, 4);
    } else {
        QIODevice* d = m_s.device();
        if (!d || d->peek(reinterpret_cast<char*>(b), 4) != 4)
            return false;
    }
    // The first byte is the highest: 00 00 01 02 gives 258. Widening before the shift keeps a high
    // first byte out of the sign bit of int.
    v = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    return true;
}

bool binReader::fits(qint64 count, qint64 each) const
{
    if (count < 0 || each < 0)
        return false;
    if (each == 0)
        return true;
    // Dividing avoids the overflow that count * each could have. With 100 bytes left and 8 for
    // each item, 12 items fit and 13 do not.
    return count <= remaining() / each;
}

int8_t binReader::i8()
{
    if (m_readAhead) {
        const unsigned char* b = take(1);
        return b ? int8_t(b[0]) : 0;
    }
    qint8 v = 0;
    if (ok())
        m_s >> v;
    return ok() ? v : 0;
}

int16_t binReader::i16()
{
    if (m_readAhead) {
        const unsigned char* b = take(2);
        // The cast through uint16_t restores the sign: FF FE is 65534 and becomes -2.
        return b ? int16_t(uint16_t(b[0] << 8 | b[1])) : 0;
    }
    qint16 v = 0;
    if (ok())
        m_s >> v;
    return ok() ? v : 0;
}

int32_t binReader::i32Otherwise()
{
    if (m_readAhead)
        return int32_t(u32Otherwise());
    qint32 v = 0;
    if (ok())
        m_s >> v;
    return ok() ? v : 0;
}

uint32_t binReader::u32Otherwise()
{
    if (m_readAhead) {
        const unsigned char* b = take(4);
        return b ? bigEndian32(b) : 0;
    }
    quint32 v = 0;
    if (ok())
        m_s >> v;
    return ok() ? v : 0;
}

double binReader::f64()
{
    if (m_readAhead) {
        const unsigned char* b = take(8);
        if (!b)
            return 0;
        // Collects the eight bytes, highest first, and reinterprets them as a double. This matches
        // the stream's own format only at double precision, which is why the constructor requires
        // that setting.
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = bits << 8 | b[i];
        return std::bit_cast<double>(bits);
    }
    double v = 0;
    if (ok())
        m_s >> v;
    return ok() ? v : 0;
}

std::unique_ptr<char[]> binReader::cstr()
{
    const uint32_t n = u32();
    // Null stands for a stored length of 0 as well as for a failure; ok() tells them apart.
    if (!ok() || n == 0)
        return nullptr;
    // The length is checked against the remaining data before allocating, so a damaged count
    // cannot request gigabytes.
    if (!fits(n, 1)) {
        fail();
        return nullptr;
    }
    std::unique_ptr<char[]> str(new char[size_t(n) + 1]);
    if (!raw(str.get(), n)) {
        fail();
        return nullptr;
    }
    // Terminates the text even if the stored bytes do not end in a zero.
    str[n] = 0;
    return str;
}

bool binReader::skipQString()
{
    const uint32_t n = u32();
    if (!ok())
        return false;
    // QDataStream writes this length for a null string, and no characters follow it.
    if (n == 0xffffffffu)
        return true;
    return skip(n);
}

QString binReader::qstring()
{
    const uint32_t n = u32();
    if (!ok() || n == 0xffffffffu)
        return QString();
    // The length counts bytes of UTF-16, two per character, so an odd value is malformed; 6 bytes
    // make 3 characters.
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
    // A failure part way ends the loop but still returns the list built so far, so callers have to
    // check ok().
    for (uint32_t i = 0; i < n && ok(); ++i)
        list.append(f64());
    return list;
}

bool binReader::bytes(unsigned char* to, qint64 n)
{
    // The check also rejects a negative n, which raw() would otherwise convert to a huge unsigned
    // size.
    if (!ok() || !fits(n, 1))
        return fail(), false;
    if (!raw(reinterpret_cast<char*>(to), n))
        return fail(), false;
    return true;
}

// Neither checks the length nor records a failure: callers test with fits() first and call fail()
// on false.
bool binReader::raw(char* to, qint64 n)
{
    if (!m_readAhead)
        return m_s.readRawData(to, int(n)) == int(n);
    // Takes what the block still holds and reads the rest straight from the device. For 100 bytes
    // with 30 in the block, 70 come from the device, and the block is then empty, so the position
    // stays consistent.
    const size_t here = std::min(size_t(n), m_end - m_at);
    std::memcpy(to, m_block.get() + m_at, here);
    m_at += here;
    const qint64 rest = n - qint64(here);
    return rest == 0 || m_s.device()->read(to + here, rest) == rest;
}

bool binReader::skip(qint64 n)
{
    if (!ok() || !fits(n, 1))
        return fail(), false;
    if (m_readAhead) {
        // As in raw(), the block is used up before the device is moved.
        const size_t here = std::min(size_t(n), m_end - m_at);
        m_at += here;
        const qint64 rest = n - qint64(here);
        if (rest > 0 && m_s.device()->skip(rest) != rest)
            return fail(), false;
        return true;
    }
    if (m_s.skipRawData(int(n)) != int(n))
        return fail(), false;
    return true;
}

bool binReader::skipColor()
{
    // Older streams store a colour as one 32-bit value; from version 7 on it is a type byte and
    // five 16-bit components, 11 bytes in all.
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
        // A chunk is its length, type, data and a 4-byte checksum, so a length of 13 skips 17
        // bytes. The 64-bit sum cannot wrap for lengths near the 32-bit limit. Each round consumes
        // data or fails, so the loop ends.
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
        // Gradient data is not walked here, so the position after it is unknown and the read must
        // fail.
        if (m_s.version() >= QDataStream::Qt_4_0)
            return fail(), false;
    }
    // From Qt 4.3 on, a brush ends with its transform, nine doubles.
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
    // From version 7 on come the width, brush, miter limit and dash pattern, then the dash offset
    // and a flag in later versions. The values are discarded but must be read in exactly this
    // order; a failure in between is caught by the final ok().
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
    // The stored length includes the terminating zero, so an empty string is written with length 1
    // and stays distinct from null, written as 0. The text "ab" is stored with length 3.
    const size_t n = std::strlen(str) + 1;
    s << quint32(n);
    s.writeRawData(str, int(n));
}

} // namespace cdb
