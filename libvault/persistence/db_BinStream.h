#pragma once

#include <QDataStream>
#include <QIODevice>
#include <QList>

#include <cstdint>
#include <memory>

namespace cdb {

// Reading side of the library and cell-view files. Every length read from the
// file is checked against the bytes that remain before anything is allocated,
// and the stream status is checked after each read: the first failure makes
// every later read return zero and ok() false.
//
// With readAhead, a file (a QFileDevice that is not sequential, read
// big-endian, doubles in double precision) is read in large blocks that the values are taken
// from, instead of through the stream value by value; what was read ahead
// and not taken is given back when the reader ends, so the device stands
// where the last value taken ended, as without it.
class binReader {
public:
    explicit binReader(QDataStream& s, bool readAhead = false);
    ~binReader();
    binReader(const binReader&) = delete;
    binReader& operator=(const binReader&) = delete;

    // Reading ahead, the stream reads nothing itself: its status stays as
    // it was at the start.
    bool ok() const { return !m_bad && (m_readAhead || m_s.status() == QDataStream::Ok); }
    void fail() { m_bad = true; }
    qint64 remaining() const;
    bool fits(qint64 count, qint64 each) const;

    int8_t i8();
    int16_t i16();
    // The values of a view's records are nearly all these: taken here from
    // the block while it holds them, without a call.
    int32_t i32()
    {
        if (const unsigned char* b = takeHeld(4))
            return int32_t(bigEndian32(b));
        return i32Otherwise();
    }
    uint32_t u32()
    {
        if (const unsigned char* b = takeHeld(4))
            return bigEndian32(b);
        return u32Otherwise();
    }
    double f64();
    // The next i32 without taking it; false when there is none.
    bool peekI32(int32_t& v);
    // A C string as written for a const char*: null for length 0. The
    // string is new[]-allocated; the caller owns it.
    std::unique_ptr<char[]> cstr();
    // Skips a QString; false on a length the file cannot hold.
    bool skipQString();
    QString qstring();
    // A QList<double>: the count is bounded before the list grows.
    QList<double> dashList();
    bool bytes(unsigned char* to, qint64 n);
    bool skip(qint64 n);
    // Passes a QPen or QBrush without Qt's operators, which would trust the
    // dash count and build a pixmap for a texture brush. Gradient brushes
    // are refused: our writers never make them.
    bool skipPen();
    bool skipBrush();

private:
    static uint32_t bigEndian32(const unsigned char* b)
    {
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    // The next n bytes when the block read ahead holds them, taken; null
    // otherwise (no block, a failure, or the block's end), left to take().
    const unsigned char* takeHeld(unsigned n)
    {
        if (!m_readAhead || m_bad || m_end - m_at < n)
            return nullptr;
        const auto* at = reinterpret_cast<const unsigned char*>(m_block.get() + m_at);
        m_at += n;
        return at;
    }
    int32_t i32Otherwise();
    uint32_t u32Otherwise();
    bool skipColor();
    bool skipImage();
    // The next n bytes (8 at most) in the block, taken; null at the end of
    // the data.
    const unsigned char* take(unsigned n);
    // n raw bytes, n already bounded by what remains.
    bool raw(char* to, qint64 n);
    bool fill(size_t want);
    qint64 devicePos() const;

    QDataStream& m_s;
    bool m_bad = false;
    bool m_readAhead = false;
    // The block read ahead: bytes [m_at, m_end) of m_block are not taken.
    std::unique_ptr<char[]> m_block;
    size_t m_at = 0;
    size_t m_end = 0;
    // The size of a random-access device, taken once: asking a file for it
    // costs a system call, and every bounded count would ask.
    qint64 m_size = -1;
};

// A C string as QDataStream writes a const char*: u32 length counting the
// NUL, then the bytes with the NUL; a null pointer is length 0.
void writeCStr(QDataStream& s, const char* str);

} // namespace cdb
