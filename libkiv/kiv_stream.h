#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>
#include <string>

typedef struct z_stream_s z_stream;

// Buffered file streams for bytes and text, plain or compressed on the fly by
// zlib (gzip format or a raw deflate stream). Neither stream writes a header
// of its own: a compressed file is exactly what zlib makes of the bytes.
// Callers may read and write bytes straight in the buffers with readByte and
// writeByte, so the buffer fields are public. A stream belongs to one thread.
// Failures throw kivException* from unit kiv_stream.

class kivStreamReader {
public:
    static constexpr int kDataSize = 65536;
    static constexpr int kInputSize = 16384;
    static constexpr int kLineLimit = 65531; // a line this long cannot grow

    // Opens path "rb", plain. Throws "Filename is null!" or
    // "Unable to open file for read: <path>" (also for a directory).
    explicit kivStreamReader(const char* path);
    ~kivStreamReader();

    kivStreamReader(const kivStreamReader&) = delete;
    kivStreamReader& operator=(const kivStreamReader&) = delete;

    // Switch gzip or raw-deflate decoding on or off, before the first read.
    // A gzip file may hold several members (as concatenated files do), read
    // one after another. Data that stop inside a stream, bytes after a raw
    // stream and bytes after a member that start no member throw.
    void gunzip(bool on);
    void inflate(bool on);

    // Refills the data buffer; the bytes now available, 0 at end of data.
    // A failed read throws "Unable to read file: <path>".
    int fillBuf();

    // The next byte (0 ... 255), or -1 at end of data.
    int readByte()
    {
        if (m_remaining < 1 && fillBuf() < 1)
            return -1;
        return m_data[m_fill - m_remaining--];
    }

    // Up to n bytes; the count copied (fewer only at end of data).
    int read(char* dst, int n);
    // Bytes up to a zero byte (consumed, not copied) or n bytes; the count
    // copied. dst is not terminated.
    int readString(char* dst, int n);
    // Bytes up to and including a zero byte, each as the character of that
    // code; true when the zero byte ended it, false when the data did.
    bool readString(QString& s, bool expandTabs);
    // Up to a newline; true when a newline ended it, false at end of data.
    bool readString(std::string& s, bool expandTabs);

    // One line without its newline; carriage returns are dropped, a tab
    // becomes four spaces when asked. False only at end of data with nothing read.
    bool readLine(QString& s, bool expandTabs);
    bool readLine(std::string& s, bool expandTabs);
    // The same into this reader's own line buffer, valid until its next call;
    // null at end of data. A line of kLineLimit characters or more throws
    // "line > 64k chars in kivStreamReader::readLine".
    const char* readLine(bool expandTabs);

    // Eight bytes in native order; false (x untouched) when the data end first.
    bool readFloat(double& x);
    // Real part, then imaginary part; false when the data end first.
    bool readComplex(double& re, double& im);

    // The file's size on disk (compressed size when compressed).
    int64_t size();
    // Reads again from the start of the file; a decoder starts afresh.
    // The byte counter runs on. Returns 0.
    int rewind();

    int64_t m_fileBytes = 0;      // bytes read from the file (compressed bytes when compressed)
    char* m_path = nullptr;
    FILE* m_file = nullptr;
    unsigned char* m_data = nullptr;
    int m_fill = kDataSize;       // valid bytes in m_data
    int m_remaining = 0;          // unread; the next byte is m_data[m_fill - m_remaining]
    bool m_compressed = false;
    unsigned char* m_input = nullptr;
    uint64_t m_inputSize = kInputSize;
    z_stream* m_zstream = nullptr;

private:
    void startDecoder(bool on, int windowBits);
    void endDecoder();
    void skipPadding();
    size_t readFile(unsigned char* dst, size_t size);
    template <class Append>
    bool readLineInto(Append append, bool expandTabs, bool* sawNewline);

    char* m_line = nullptr; // readLine(bool)'s buffer, made on first use
    bool m_gzip = false;        // decoding gzip members, which may follow one another
    bool m_inputEnded = false;  // the file has given its last byte to the decoder
    bool m_streamEnded = false; // the decoder finished a stream (a gzip member)
};

class kivStreamWriter {
public:
    static constexpr int kStagingSize = 16384;
    static constexpr int kOutputSize = 65536;

    // Opens path "ab" for mode 'a', else "wb"; plain. Throws
    // "Filename is null!" or "Unable to open file for write: <path>".
    kivStreamWriter(const char* path, char mode);
    // Takes over fd, a file open for writing that the caller made, and
    // writes from where it stands; path names the file in messages. The
    // file is never opened again by name, so whatever is put at the path
    // later is not written. Throws as above; fd is closed then too.
    kivStreamWriter(int fd, const char* path);
    // Flushes, finishing a compressed stream, and closes the file.
    ~kivStreamWriter();

    kivStreamWriter(const kivStreamWriter&) = delete;
    kivStreamWriter& operator=(const kivStreamWriter&) = delete;

    void writeByte(unsigned char byte)
    {
        if (m_staged == m_capacity)
            emptyBuf(false);
        m_staging[m_staged++] = byte;
    }

    // Appends n bytes; returns n.
    int write(const char* src, int n);
    // Writes out the staged bytes; finish ends a compressed stream, after
    // which nothing may be written, and flushes the file. Returns 0. A short
    // write throws "Unable to write file: <path>".
    int emptyBuf(bool finish);

    // Switch gzip or raw-deflate encoding on, before the first write, or off
    // (finishing the compressed stream).
    void gzip(bool on);
    void deflate(bool on);

    // Writes again from the start of the file, discarding staged bytes; an
    // encoder starts a fresh stream. Returns 0.
    int rewind();

    int64_t m_fileBytes = 0;
    char* m_path = nullptr;
    FILE* m_file = nullptr;
    unsigned char* m_staging = nullptr;
    int m_capacity = kStagingSize;
    int m_staged = 0;
    bool m_compressed = false;
    unsigned char* m_output = nullptr;
    uint64_t m_outputSize = kOutputSize;
    z_stream* m_zstream = nullptr;

private:
    void startEncoder(bool on, int windowBits);
    void writeOut(const unsigned char* data, size_t size);
    void flushIfFinished(bool finish);

    // Set by the first failed write, so that the error is reported once.
    bool m_writeFailed = false;
};
