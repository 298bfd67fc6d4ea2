#include "kiv_stream.h"

#include "kiv_exception.h"
#include "kiv_strings.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <type_traits>

namespace {

constexpr int kGzipWindow = 31;     // 15 bits with the gzip wrapper
constexpr int kRawWindow = -15;     // 15 bits, no wrapper
constexpr const char* kUnit = "kiv_stream";

// zlib's message for a failed call (its fixed text for the code when the
// stream carries none), naming the file.
[[noreturn]] void throwZlib(const z_stream* zs, int ret, const char* path, unsigned long line)
{
    const std::string prefix = std::string(zs->msg ? zs->msg : zError(ret)) + " in file: ";
    kivThrowComposed(prefix.c_str(), path, kUnit, line);
}

// Appends one byte of a line to a QString, a std::string or a char buffer.
struct QStringLine {
    QString& s;
    void put(char c) { s.append(QChar(static_cast<unsigned char>(c))); }
    qsizetype size() const { return s.size(); }
};

struct StdStringLine {
    std::string& s;
    void put(char c) { s.push_back(c); }
    size_t size() const { return s.size(); }
};

struct BufferLine {
    char* buf;
    int len;
    void put(char c) { buf[len++] = c; }
    int size() const { return len; }
};

} // namespace

// ---------------------------------------------------------------- reader

kivStreamReader::kivStreamReader(const char* path)
{
    if (!path)
        kivThrow("Filename is null!", kUnit, __LINE__);
    m_file = std::fopen(path, "rb");
    if (!m_file)
        kivThrowComposed("Unable to open file for read: ", path, kUnit, __LINE__);
    // A directory opens, then reads as an error; refused here so that it
    // never passes for an empty file.
    struct stat st;
    if (fstat(fileno(m_file), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(m_file);
        m_file = nullptr;
        kivThrowComposed("Unable to open file for read: ", (std::string(path) + " (a directory)").c_str(), kUnit,
                         __LINE__);
    }
    m_path = kivStrdup(path);
    m_data = new unsigned char[kDataSize];
}

kivStreamReader::~kivStreamReader()
{
    std::fclose(m_file);
    endDecoder();
    delete[] m_path;
    delete[] m_data;
    delete[] m_line;
}

void kivStreamReader::endDecoder()
{
    if (!m_input)
        return;
    inflateEnd(m_zstream);
    delete m_zstream;
    delete[] m_input;
    m_zstream = nullptr;
    m_input = nullptr;
}

void kivStreamReader::startDecoder(bool on, int windowBits)
{
    endDecoder();
    if (on) {
        m_zstream = new z_stream{};
        if (inflateInit2(m_zstream, windowBits) != Z_OK) {
            delete m_zstream;
            m_zstream = nullptr;
            kivThrow("Error initialising zlib", kUnit, __LINE__);
        }
        m_input = new unsigned char[kInputSize];
    }
    m_compressed = on;
    m_gzip = on && windowBits == kGzipWindow;
    m_inputEnded = false;
    m_streamEnded = false;
}

void kivStreamReader::gunzip(bool on)
{
    startDecoder(on, kGzipWindow);
}

void kivStreamReader::inflate(bool on)
{
    startDecoder(on, kRawWindow);
}

// Reads the next block of the file; a failed read is an error, never the end of data.
size_t kivStreamReader::readFile(unsigned char* dst, size_t size)
{
    const size_t got = std::fread(dst, 1, size, m_file);
    m_fileBytes += int64_t(got);
    if (got < size && std::ferror(m_file))
        kivThrowComposed("Unable to read file: ", m_path, kUnit, __LINE__);
    return got;
}

int kivStreamReader::fillBuf()
{
    m_fill = kDataSize;
    if (!m_compressed) {
        m_remaining = m_fill = int(readFile(m_data, kDataSize));
        return m_fill;
    }

    z_stream* zs = m_zstream;
    int produced = 0;
    for (;;) {
        // New input only once the decoder has taken all it was given: bytes
        // left after a finished gzip member belong to the next one.
        if (zs->avail_in == 0 && !m_inputEnded) {
            const size_t got = readFile(m_input, m_inputSize);
            zs->next_in = m_input;
            zs->avail_in = unsigned(got);
            m_inputEnded = got == 0;
        }
        if (m_streamEnded) {
            if (zs->avail_in == 0 && m_inputEnded)
                break;
            // Further bytes after a gzip member start another member (as
            // concatenated files make); anything else there is damage, which
            // the decoder reports on the header. A raw stream has no members.
            if (!m_gzip)
                kivThrowComposed("Data after the end of the compressed stream in file: ", m_path, kUnit,
                                 __LINE__);
            // Zero bytes there are padding (tape blocks, some archivers), as
            // gzip itself takes them; no member starts with one.
            if (*zs->next_in == 0) {
                skipPadding();
                break;
            }
            inflateReset(zs);
            m_streamEnded = false;
        }
        zs->next_out = m_data;
        zs->avail_out = kDataSize;
        const int ret = ::inflate(zs, Z_SYNC_FLUSH);
        // No progress with the whole file given: the data stop inside a stream.
        if (ret == Z_BUF_ERROR && m_inputEnded)
            kivThrowComposed("Compressed data end early in file: ", m_path, kUnit, __LINE__);
        if (ret < 0 && ret != Z_BUF_ERROR)
            throwZlib(zs, ret, m_path, __LINE__);
        m_streamEnded = ret == Z_STREAM_END;
        produced = kDataSize - int(zs->avail_out);
        // A block of input can hold no data (a long header, empty blocks):
        // only the end of the last stream with the end of the file is the end of data.
        if (produced > 0)
            break;
    }
    m_remaining = m_fill = produced;
    return m_fill;
}

// Reads to the end of the file past the zero bytes after the last gzip
// member; anything else behind them is damage.
void kivStreamReader::skipPadding()
{
    z_stream* zs = m_zstream;
    for (;;) {
        for (unsigned i = 0; i < zs->avail_in; ++i)
            if (zs->next_in[i] != 0)
                kivThrowComposed("Data after the end of the compressed stream in file: ", m_path, kUnit,
                                 __LINE__);
        zs->avail_in = 0;
        if (m_inputEnded)
            return;
        const size_t got = readFile(m_input, m_inputSize);
        zs->next_in = m_input;
        zs->avail_in = unsigned(got);
        m_inputEnded = got == 0;
    }
}

int kivStreamReader::read(char* dst, int n)
{
    int copied = 0;
    while (copied < n) {
        const int need = n - copied;
        if (m_remaining > need) {
            std::memcpy(dst + copied, m_data + (m_fill - m_remaining), size_t(need));
            m_remaining -= need;
            copied += need;
            break;
        }
        std::memcpy(dst + copied, m_data + (m_fill - m_remaining), size_t(m_remaining));
        copied += m_remaining;
        m_remaining = 0;
        if (fillBuf() == 0)
            break;
    }
    return copied;
}

int kivStreamReader::readString(char* dst, int n)
{
    int copied = 0;
    while (copied < n) {
        const int c = readByte();
        if (c <= 0)
            break;
        dst[copied++] = char(c);
    }
    return copied;
}

bool kivStreamReader::readString(QString& s, bool expandTabs)
{
    s.clear();
    for (;;) {
        const int c = readByte();
        if (c < 0)
            return false;
        if (c == 0)
            return true;
        if (c == '\t' && expandTabs)
            s.append(QLatin1String("    "));
        else
            s.append(QChar(c));
    }
}

bool kivStreamReader::readString(std::string& s, bool expandTabs)
{
    s.clear();
    bool sawNewline = false;
    readLineInto(StdStringLine{s}, expandTabs, &sawNewline);
    return sawNewline;
}

// The line loop shared by every line reader: up to a newline or the end of
// data, carriage returns dropped, tabs expanded when asked.
template <class Append>
bool kivStreamReader::readLineInto(Append append, bool expandTabs, bool* sawNewline)
{
    constexpr bool limited = std::is_same_v<Append, BufferLine&>;
    *sawNewline = false;
    for (;;) {
        if constexpr (limited) {
            if (append.size() >= kLineLimit)
                kivThrow("line > 64k chars in kivStreamReader::readLine", kUnit, __LINE__);
        }
        const int c = readByte();
        if (c < 0)
            break;
        if (c == '\n') {
            *sawNewline = true;
            break;
        }
        if (c == '\r')
            continue;
        if (c == '\t' && expandTabs) {
            for (int i = 0; i < 4; ++i)
                append.put(' ');
        } else {
            append.put(char(c));
        }
    }
    return *sawNewline || append.size() > 0;
}

bool kivStreamReader::readLine(QString& s, bool expandTabs)
{
    s.clear();
    bool sawNewline;
    return readLineInto(QStringLine{s}, expandTabs, &sawNewline);
}

bool kivStreamReader::readLine(std::string& s, bool expandTabs)
{
    s.clear();
    bool sawNewline;
    return readLineInto(StdStringLine{s}, expandTabs, &sawNewline);
}

const char* kivStreamReader::readLine(bool expandTabs)
{
    // The longest line the limit lets through: kLineLimit - 1 characters and
    // a tab expanded to four spaces, then the terminator.
    if (!m_line)
        m_line = new char[kDataSize];
    BufferLine line{m_line, 0};
    bool sawNewline;
    const bool got = readLineInto<BufferLine&>(line, expandTabs, &sawNewline);
    m_line[line.len] = '\0';
    return got ? m_line : nullptr;
}

bool kivStreamReader::readFloat(double& x)
{
    char bytes[sizeof(double)];
    if (read(bytes, int(sizeof bytes)) != int(sizeof bytes))
        return false;
    std::memcpy(&x, bytes, sizeof x);
    return true;
}

bool kivStreamReader::readComplex(double& re, double& im)
{
    char bytes[2 * sizeof(double)];
    if (read(bytes, int(sizeof bytes)) != int(sizeof bytes))
        return false;
    std::memcpy(&re, bytes, sizeof re);
    std::memcpy(&im, bytes + sizeof re, sizeof im);
    return true;
}

int64_t kivStreamReader::size()
{
    struct stat st;
    if (fstat(fileno(m_file), &st) != 0)
        kivThrowComposed("fstat failed: ", std::strerror(errno), kUnit, __LINE__);
    return int64_t(st.st_size);
}

int kivStreamReader::rewind()
{
    std::rewind(m_file);
    m_remaining = 0;
    m_inputEnded = false;
    m_streamEnded = false;
    if (m_zstream) {
        inflateReset(m_zstream);
        m_zstream->avail_in = 0;
        m_zstream->avail_out = 0;
    }
    return 0;
}

// ---------------------------------------------------------------- writer

namespace {

// The stream over fd, open for writing; null when fd is not open or cannot
// be wrapped, with fd then closed and the error that said why kept.
std::FILE* wrapForWriting(int fd)
{
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

// Opens path for writing from its start, made if absent. A file that is
// already empty is not truncated: on some file systems (ext4) truncating
// marks the file as being replaced, and closing it then starts writing it
// to disk at once, which for a short-lived file (a check's spill file) is
// disk traffic and a slower removal for nothing.
std::FILE* openEmptied(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0)) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    return wrapForWriting(fd);
}

} // namespace

kivStreamWriter::kivStreamWriter(const char* path, char mode)
{
    if (!path)
        kivThrow("Filename is null!", kUnit, __LINE__);
    m_file = mode == 'a' ? std::fopen(path, "ab") : openEmptied(path);
    if (!m_file)
        kivThrowComposed("Unable to open file for write: ", path, kUnit, __LINE__);
    m_path = kivStrdup(path);
    m_staging = new unsigned char[kStagingSize];
}

kivStreamWriter::kivStreamWriter(int fd, const char* path)
{
    if (!path) {
        if (fd >= 0)
            ::close(fd);
        kivThrow("Filename is null!", kUnit, __LINE__);
    }
    m_file = wrapForWriting(fd);
    if (!m_file)
        kivThrowComposed("Unable to open file for write: ", path, kUnit, __LINE__);
    m_path = kivStrdup(path);
    m_staging = new unsigned char[kStagingSize];
}

kivStreamWriter::~kivStreamWriter()
{
    // A destructor cannot throw: a failed last write is reported, not lost in silence.
    if (!m_writeFailed) {
        try {
            emptyBuf(true);
        } catch (kivException* e) {
            std::fprintf(stderr, "%s", e->message());
            delete e;
        }
    }
    if (std::fclose(m_file) != 0 && !m_writeFailed)
        std::fprintf(stderr, "Unable to write file: %s\n", m_path);
    if (m_zstream) {
        deflateEnd(m_zstream);
        delete m_zstream;
    }
    delete[] m_output;
    delete[] m_staging;
    delete[] m_path;
}

void kivStreamWriter::startEncoder(bool on, int windowBits)
{
    if (m_output) {
        emptyBuf(true);
        deflateEnd(m_zstream);
        delete m_zstream;
        delete[] m_output;
        m_zstream = nullptr;
        m_output = nullptr;
    }
    if (on) {
        m_zstream = new z_stream{};
        if (deflateInit2(m_zstream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            delete m_zstream;
            m_zstream = nullptr;
            kivThrow("Error initialising zlib", kUnit, __LINE__);
        }
        m_output = new unsigned char[kOutputSize];
    }
    m_compressed = on;
}

void kivStreamWriter::gzip(bool on)
{
    startEncoder(on, kGzipWindow);
}

void kivStreamWriter::deflate(bool on)
{
    startEncoder(on, kRawWindow);
}

// A short write (a full disk, a closed pipe) must not pass as success: the
// file would be silently truncated.
void kivStreamWriter::writeOut(const unsigned char* data, size_t size)
{
    const size_t written = std::fwrite(data, 1, size, m_file);
    m_fileBytes += int64_t(written);
    if (written != size) {
        m_writeFailed = true;
        kivThrowComposed("Unable to write file: ", m_path, kUnit, __LINE__);
    }
}

int kivStreamWriter::emptyBuf(bool finish)
{
    if (!m_compressed) {
        const int staged = m_staged;
        m_staged = 0;
        writeOut(m_staging, size_t(staged));
        flushIfFinished(finish);
        return 0;
    }

    z_stream* zs = m_zstream;
    zs->next_in = m_staging;
    zs->avail_in = unsigned(m_staged);
    m_staged = 0;
    do {
        zs->next_out = m_output;
        zs->avail_out = unsigned(m_outputSize);
        const int ret = ::deflate(zs, finish ? Z_FINISH : Z_NO_FLUSH);
        if (ret < 0 && ret != Z_BUF_ERROR)
            throwZlib(zs, ret, m_path, __LINE__);
        const size_t have = m_outputSize - zs->avail_out;
        if (have > 0)
            writeOut(m_output, have);
    } while (zs->avail_out == 0);
    flushIfFinished(finish);
    return 0;
}

void kivStreamWriter::flushIfFinished(bool finish)
{
    if (finish && std::fflush(m_file) != 0 && !m_writeFailed) {
        m_writeFailed = true;
        kivThrowComposed("Unable to write file: ", m_path, kUnit, __LINE__);
    }
}

int kivStreamWriter::write(const char* src, int n)
{
    if (n <= 0)
        return n;
    if (m_staged + n < m_capacity) {
        std::memcpy(m_staging + m_staged, src, size_t(n));
        m_staged += n;
        return n;
    }
    // Whole staging buffers go out one by one; the tail stays staged, and so
    // does a last full block until the next flush.
    int left = n;
    emptyBuf(false);
    for (;;) {
        if (left < m_capacity) {
            std::memcpy(m_staging, src, size_t(left));
            m_staged = left;
            break;
        }
        std::memcpy(m_staging, src, size_t(m_capacity));
        m_staged = m_capacity;
        src += m_capacity;
        left -= m_capacity;
        if (left == 0)
            break;
        emptyBuf(false);
    }
    return n;
}

int kivStreamWriter::rewind()
{
    std::rewind(m_file);
    m_staged = 0;
    if (m_zstream)
        deflateReset(m_zstream);
    return 0;
}
