/*
 * Test input is assembled byte by byte: a bytes object encodes numbers, strings and reals, and
 * file() wraps the resulting records in magic, START and END to make a whole stream. That string
 * goes to a recorder through runFile, which uses a temporary file, or runPipe, which feeds it from
 * a thread. Both end in runOpened, which opens, runs and closes the reader and turns a thrown
 * std::string into a return value. While it runs, the reader's callbacks append text lines to the
 * recorder's log, and tests compare these with the lines they expect.
 */
#pragma once

// Hand-built OASIS byte sequences and a reader that logs its callbacks, for
// the reader tests.

#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "oaRead.h"

namespace oatest {

// Builds bytes in the file's encodings.
struct bytes {
    std::string b;

    bytes& byte(unsigned v)
    {
        b.push_back(static_cast<char>(v));
        return *this;
    }
    // Writes seven bits per byte, lowest group first, with 0x80 set on every byte but the last:
    // 300 becomes 0xac 0x02. The loop tests at the end so that 0 still produces one byte.
    bytes& u(uint64_t v)
    {
        do {
            unsigned char c = v & 0x7f;
            v >>= 7;
            if (v)
                c |= 0x80;
            b.push_back(static_cast<char>(c));
        } while (v);
        return *this;
    }
    // The sign goes in bit 0 and the magnitude above it, which is not two's complement: -64
    // becomes 129, written as 0x81 0x01.
    bytes& s(int64_t v)
    {
        uint64_t mag = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
        return u((mag << 1) | (v < 0 ? 1 : 0));
    }
    bytes& str(const std::string& text)
    {
        u(text.size());
        b += text;
        return *this;
    }
    bytes& raw(const std::string& text)
    {
        b += text;
        return *this;
    }
    // Real type 7, followed by the eight bytes of the double, lowest byte first whatever the
    // host's byte order.
    bytes& real64(double d)
    {
        u(7);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int i = 0; i < 8; ++i)
            byte((bits >> (8 * i)) & 0xff);
        return *this;
    }
    // A g-delta in its second form (any direction).
    bytes& g(int64_t dx, int64_t dy)
    {
        // Bit 0 of the first number marks the second form, bit 1 is the sign of x and the
        // magnitude starts at bit 2. The second number has its sign in bit 0, as in s(). g(-4, -6)
        // writes 19 and then 13.
        uint64_t mx = dx < 0 ? -dx : dx, my = dy < 0 ? -dy : dy;
        u((mx << 2) | (dx < 0 ? 2 : 0) | 1);
        return u((my << 1) | (dy < 0 ? 1 : 0));
    }
    bytes& operator+=(const bytes& o)
    {
        b += o.b;
        return *this;
    }
    size_t size() const { return b.size(); }
};

inline std::string magic()
{
    return std::string("%SEMI-OASIS\r\n");
}

inline std::string rawDeflate(const std::string& in, int level = 6)
{
    z_stream z{};
    // Negative window bits select a raw deflate stream without zlib header or trailer, which is
    // the form a CBLOCK carries.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The output must hold the whole stream, because deflate is called once with Z_FINISH and not
    // in a loop. The surplus is cut off afterwards using total_out.
    std::string out(deflateBound(&z, in.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A CBLOCK record holding the given records.
inline bytes cblock(const std::string& records)
{
    std::string packed = rawDeflate(records);
    bytes out;
    // Record number 34, compression type 0, then the uncompressed count before the compressed one.
    // The broken-block tests write these fields by hand to make them disagree with the data.
    out.u(34).u(0).u(records.size()).u(packed.size()).raw(packed);
    return out;
}

struct tableOffsets {
    unsigned flag[6] = {0, 0, 0, 0, 0, 0};
    unsigned offset[6] = {0, 0, 0, 0, 0, 0};  // cellname, textstring, propname, propstring, layername, xname
};

inline void putOffsets(bytes& out, const tableOffsets& t)
{
    for (int i = 0; i < 6; ++i)
        out.u(t.flag[i]).u(t.offset[i]);
}

inline bytes startRecord(bool offsetsInEnd = false, const tableOffsets& t = {})
{
    bytes out;
    // The unit is a real of type 0 with value 1000. The last number says where the table offsets
    // are: 0 for here, 1 for END, and they are written in just one of the two places.
    out.u(1).str("1.0").u(0).u(1000).u(offsetsInEnd ? 1 : 0);
    if (!offsetsInEnd)
        putOffsets(out, t);
    return out;
}

// A whole file: magic, START, body, and a 256-byte END with the given
// validation scheme (0 none, 1 CRC-32, 2 byte sum); badSignature flips it.
inline std::string file(const std::string& body, unsigned scheme = 0, bool offsetsInEnd = false,
                        const tableOffsets& t = {}, bool badSignature = false)
{
    bytes head;
    head.raw(magic());
    head += startRecord(offsetsInEnd, t);
    std::string front = head.b + body;
    bytes end;
    end.u(2);
    if (offsetsInEnd)
        putOffsets(end, t);
    // The signature is four bytes and is absent for scheme 0, which leaves the scheme byte as the
    // last byte of the file.
    size_t tail = 1 + (scheme ? 4 : 0);  // scheme byte and signature
    // Padding string: its length prefix takes one or two bytes.
    size_t padLen = 256 - end.size() - tail - 1;
    // From 128 on the length prefix takes a second byte, which has to come out of the padding.
    // With scheme 0 and offsets in START, 253 drops to 252, and 1 + 2 + 252 + 1 gives 256.
    if (padLen >= 128)
        --padLen;
    end.u(padLen).raw(std::string(padLen, '\0')).u(scheme);
    std::string all = front + end.b;
    // The signature covers everything before it, the scheme byte included, so it is computed
    // before its own bytes are appended, lowest byte first.
    if (scheme) {
        uint32_t sig = 0;
        if (scheme == 1) {
            sig = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(all.data()),
                                              static_cast<uInt>(all.size())));
        } else {
            for (unsigned char c : all)
                sig += c;
        }
        if (badSignature)
            sig ^= 0x5a5a5a5a;
        for (int i = 0; i < 4; ++i)
            all.push_back(static_cast<char>((sig >> (8 * i)) & 0xff));
    }
    return all;
}

// The byte offset at which body bytes start in file() output.
inline size_t bodyOffset(bool offsetsInEnd = false, const tableOffsets& t = {})
{
    // The result depends on t, since larger offsets take more bytes in START. Callers that store
    // this value in t itself must make sure the length has not changed as a result.
    return magic().size() + startRecord(offsetsInEnd, t).size();
}

// A temporary file removed with the object.
struct tempFile {
    std::string path;
    explicit tempFile(const std::string& content)
    {
        // The process id separates test programs running at the same time, and the counter
        // separates files within one process.
        static int counter = 0;
        path = (std::filesystem::temp_directory_path() /
                ("oaread_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".oas"))
                   .string();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    ~tempFile() { std::remove(path.c_str()); }
};

// Logs every callback as one line.
class recorder : public oaRead {
public:
    std::vector<std::string> log;
    std::vector<std::string> infos, warnings, errors;
    bool doneAtCell = false;
    long elementBudget = -1;  // throw once this many element callbacks were made
    long doneAfter = -1;      // stop the run (oaSetDone) once this many lines of body() were logged

    template <class... T>
    void add(const char* what, const T&... v)
    {
        std::ostringstream out;
        out << what;
        ((out << ' ' << v), ...);
        log.push_back(out.str());
        // Both limits are applied after the line is logged, so the callback that reaches a limit
        // still appears in the log. Property lines bypass add() and count towards neither limit.
        if (doneAfter >= 0 && ++m_bodyLines >= doneAfter)
            oaSetDone(true);
        // A budget of 2 lets two callbacks through and throws on the third. The exception is a
        // std::string like the reader's own errors, so runOpened returns it as the text "budget".
        if (elementBudget >= 0 && --elementBudget < 0)
            throw std::string("budget");
    }
    static std::string points(unsigned n, const int* x, const int* y)
    {
        std::ostringstream out;
        for (unsigned i = 0; i < n; ++i)
            out << (i ? " " : "") << '(' << x[i] << ',' << y[i] << ')';
        return out.str();
    }

    unsigned long long progressBytes = 0;

    long m_bodyLines = 0;

    void oaStart() override { log.push_back("start"); }
    void oaProgress(unsigned bytes) override { progressBytes += bytes; }
    void oaVersion(const char* v) override { log.push_back(std::string("version ") + v); }
    void oaUnits(double unit) override
    {
        std::ostringstream out;
        out << "units " << unit;
        log.push_back(out.str());
    }
    void oaLayerName(const char* name, unsigned l0, unsigned l1, unsigned d0, unsigned d1) override
    {
        add("layername", name, l0, l1, d0, d1);
    }
    void oaBeginCell(const char* name) override
    {
        add("cell", name);
        if (doneAtCell)
            oaSetDone(true);
    }
    void oaPlaceCell(const char* cell, int x, int y, bool mirror, double angle, double mag) override
    {
        add("place", cell, x, y, mirror, angle, mag);
    }
    void oaPlaceArray(const char* cell, int x, int y, unsigned cols, unsigned rows, unsigned xs, unsigned ys,
                      bool mirror, double angle, double mag) override
    {
        add("array", cell, x, y, cols, rows, xs, ys, mirror, angle, mag);
    }
    void oaPlaceArray(const char* cell, int x, int y, unsigned cols, unsigned rows, unsigned csx, unsigned rsy,
                      unsigned rsx, unsigned csy, bool mirror, double angle, double mag) override
    {
        // The four spacings are printed as signed so that a leftward or downward step shows as a
        // negative number. They are logged as csx, csy, rsx, rsy, which differs from the parameter
        // order.
        add("array2", cell, x, y, cols, rows, static_cast<int>(csx), static_cast<int>(csy), static_cast<int>(rsx),
            static_cast<int>(rsy), mirror, angle, mag);
    }
    void oaText(const char* text, unsigned layer, unsigned type, int x, int y) override
    {
        add("text", text, layer, type, x, y);
    }
    void oaRectangle(unsigned layer, unsigned type, int x, int y, unsigned w, unsigned h) override
    {
        add("rect", layer, type, x, y, w, h);
    }
    void oaPolygon(unsigned layer, unsigned type, unsigned n, int* x, int* y) override
    {
        add("poly", layer, type, points(n, x, y));
    }
    void oaPath(unsigned layer, unsigned type, unsigned hw, int se, int ee, unsigned n, int* x, int* y) override
    {
        add("path", layer, type, hw, se, ee, points(n, x, y));
    }
    void oaTrapezoid(unsigned layer, unsigned type, int x, int y, unsigned w, unsigned h, int da, int db,
                     bool vertical) override
    {
        add("trap", layer, type, x, y, w, h, da, db, vertical);
    }
    void oaCTrapezoid(unsigned layer, unsigned type, int x, int y, unsigned w, unsigned h, unsigned t) override
    {
        add("ctrap", layer, type, x, y, w, h, t);
    }
    void oaCircle(unsigned layer, unsigned type, int x, int y, unsigned r) override
    {
        add("circle", layer, type, x, y, r);
    }
    void oaProperty(const char* name, oaModalPropList* values, bool standard) override
    {
        std::ostringstream out;
        // The suffix or the quotes record how each value was stored, so 42 as unsigned (42u) and
        // 42 as a real (42d) give different lines.
        for (auto* n = values->head; n; n = n->next) {
            out << ' ';
            switch (n->type) {
            case oaModalPropList::typeString: out << '"' << n->s << '"'; break;
            case oaModalPropList::typeUnsigned: out << n->u << 'u'; break;
            case oaModalPropList::typeSigned: out << n->i << 's'; break;
            default: out << n->d << 'd'; break;
            }
        }
        log.push_back(std::string("prop ") + name + (standard ? " std" : "") + out.str());
    }
    void oaInfo(const char* m) override { infos.push_back(m); }
    void oaWarn(const char* m) override { warnings.push_back(m); }
    void oaError(const char* m) override { errors.push_back(m); }
    void oaEnd() override { log.push_back("end"); }

    // Reads the content from a file, or through a pipe, which has no size
    // to bound counts; returns the error text, or "" for a normal run.
    std::string run(const std::string& content);
    std::string runPipe(const std::string& content);

    // The log without the lines every run has (start, version, units, end).
    std::vector<std::string> body() const
    {
        std::vector<std::string> out;
        for (const std::string& l : log)
            if (l != "start" && l != "end" && l.rfind("version ", 0) != 0 && l.rfind("units ", 0) != 0)
                out.push_back(l);
        return out;
    }
};

using lines = std::vector<std::string>;

// Runs reader over the open file; the error text, or "".
inline std::string runOpened(oaRead& reader, const std::string& path)
{
    std::string error;
    try {
        reader.oaOpenFile(path.c_str());
        reader.oaRun();
    } catch (const std::string& e) {
        error = e;
    }
    // Reached after success and after a caught error alike. An open that fails is caught too,
    // because oaOpenFile is called inside the try block.
    reader.oaCloseFile();
    return error;
}

inline std::string runFile(oaRead& reader, const std::string& content)
{
    // Must stay in scope until runOpened returns, as its destructor deletes the file.
    tempFile f(content);
    return runOpened(reader, f.path);
}

inline std::string runPipe(oaRead& reader, const std::string& content)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    // A reader that stops early closes its end; the writer must not die of it.
    signal(SIGPIPE, SIG_IGN);
    // Writing needs its own thread: a pipe holds a limited amount, and a write of more than that
    // blocks until somebody reads.
    std::thread writer([&] {
        size_t done = 0;
        while (done < content.size()) {
            ssize_t n = write(fds[1], content.data() + done, content.size() - done);
            // With SIGPIPE ignored, writing to a pipe without readers returns -1 and ends the
            // loop.
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // The reader sees the end of the input once the write end is closed.
        close(fds[1]);
    });
    std::string error = runOpened(reader, "/proc/self/fd/" + std::to_string(fds[0]));
    // Must come before join(). If the reader stopped early, the writer may be blocked on a full
    // pipe, and it wakes when the last read end is closed.
    close(fds[0]);
    writer.join();
    return error;
}

inline std::string recorder::run(const std::string& content)
{
    return runFile(*this, content);
}

inline std::string recorder::runPipe(const std::string& content)
{
    // The qualified name is needed, since inside the class runPipe means the member, which takes a
    // single argument.
    return oatest::runPipe(*this, content);
}

}  // namespace oatest
