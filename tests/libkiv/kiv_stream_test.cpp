#include "kiv_stream.h"

#include "kiv_exception.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string messageOf(kivException* e)
{
    std::string s = e->what();
    delete e;
    return s;
}

// The text of the exception that fn throws, or "no throw".
template <class Fn>
std::string thrownBy(Fn fn)
{
    try {
        fn();
    } catch (kivException* e) {
        return messageOf(e);
    }
    return "no throw";
}

bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Text-like data that compresses but not trivially: words drawn at random.
std::string sampleData(size_t size)
{
    static const char* words[] = {"poly", "via", "metal1", "net", "\t", "\n", "0.125", "cell", "\r\n"};
    std::mt19937 rng(42);
    std::string s;
    while (s.size() < size) {
        s += words[rng() % 9];
        s += char('a' + rng() % 26);
        if (rng() % 50 == 0)
            s += char(rng() % 256); // some binary bytes, zeros included
    }
    s.resize(size);
    return s;
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kiv_stream_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    std::string put(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    std::string get(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Writes bytes through our writer in a compression mode: 'p', 'g' or 'd'.
    void writeWith(char mode, const std::string& name, const std::string& bytes) const
    {
        kivStreamWriter w(path(name).c_str(), 'w');
        if (mode == 'g')
            w.gzip(true);
        if (mode == 'd')
            w.deflate(true);
        // Mixed block and byte writes, so both paths carry data.
        const size_t half = bytes.size() / 2;
        w.write(bytes.data(), int(half));
        for (size_t i = half; i < half + 1000 && i < bytes.size(); ++i)
            w.writeByte(static_cast<unsigned char>(bytes[i]));
        if (half + 1000 < bytes.size())
            w.write(bytes.data() + half + 1000, int(bytes.size() - half - 1000));
    }

    std::string readWith(char mode, const std::string& name) const
    {
        kivStreamReader r(path(name).c_str());
        if (mode == 'g')
            r.gunzip(true);
        if (mode == 'd')
            r.inflate(true);
        std::string out;
        char buf[7000];
        while (int got = r.read(buf, int(sizeof buf)))
            out.append(buf, size_t(got));
        return out;
    }

    fs::path m_dir;
};

} // namespace

TEST_F(StreamTest, RefillsInFullBuffers)
{
    const std::string data = sampleData(70000);
    kivStreamReader r(put("plain", data).c_str());
    EXPECT_EQ(r.fillBuf(), 65536);
    EXPECT_EQ(r.fillBuf(), 4464);
    EXPECT_EQ(r.fillBuf(), 0);
    EXPECT_EQ(r.readByte(), -1);
    EXPECT_EQ(r.m_fileBytes, 70000);
    EXPECT_EQ(r.size(), 70000);

    kivStreamReader bytes(put("eight", "\x01\x02\x03\x04\x05\x06\x07\x08").c_str());
    char a[4], b[4];
    EXPECT_EQ(bytes.read(a, 4), 4);
    EXPECT_EQ(bytes.read(b, 4), 4);
    EXPECT_EQ(std::string(a, 4), "\x01\x02\x03\x04");
    EXPECT_EQ(std::string(b, 4), "\x05\x06\x07\x08");
    EXPECT_EQ(bytes.read(a, 4), 0);

    // Rewinding reads the file again from its start.
    bytes.rewind();
    EXPECT_EQ(bytes.readByte(), 1);
}

TEST_F(StreamTest, LinesAndStrings)
{
    const std::string file = put("lines", "ab\r\ncd");
    {
        kivStreamReader r(file.c_str());
        std::string s;
        EXPECT_TRUE(r.readLine(s, false));
        EXPECT_EQ(s, "ab");
        EXPECT_TRUE(r.readLine(s, false)); // end of data, but text was read
        EXPECT_EQ(s, "cd");
        EXPECT_FALSE(r.readLine(s, false));
        EXPECT_EQ(s, "");
    }
    {
        kivStreamReader r(file.c_str());
        QString s;
        EXPECT_TRUE(r.readLine(s, false));
        EXPECT_EQ(s, "ab");
        EXPECT_TRUE(r.readLine(s, false));
        EXPECT_EQ(s, "cd");
        EXPECT_FALSE(r.readLine(s, false));
    }
    {
        kivStreamReader r(file.c_str());
        EXPECT_STREQ(r.readLine(false), "ab");
        EXPECT_STREQ(r.readLine(false), "cd");
        EXPECT_EQ(r.readLine(false), nullptr);
    }
    {
        // readString(std::string&) tells a newline from the end of data.
        kivStreamReader r(file.c_str());
        std::string s;
        EXPECT_TRUE(r.readString(s, false));
        EXPECT_EQ(s, "ab");
        EXPECT_FALSE(r.readString(s, false));
        EXPECT_EQ(s, "cd");
    }

    const std::string tabs = put("tabs", "a\tb\n\xe9\t\n");
    for (bool expand : {true, false}) {
        kivStreamReader r(tabs.c_str());
        const std::string tab = expand ? "    " : "\t";
        std::string s;
        r.readLine(s, expand);
        EXPECT_EQ(s, "a" + tab + "b");
        QString q;
        r.readLine(q, expand);
        EXPECT_EQ(q, QString(QChar(0xe9)) + QString::fromLatin1(tab.c_str())); // bytes are Latin-1
    }

    // Zero-terminated strings.
    kivStreamReader r(put("zeros", std::string("one\0tw\to\0three", 14)).c_str());
    char buf[8];
    EXPECT_EQ(r.readString(buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), "one");
    QString q;
    EXPECT_TRUE(r.readString(q, true));
    EXPECT_EQ(q, "tw    o");
    EXPECT_FALSE(r.readString(q, false)); // the data end before a zero byte
    EXPECT_EQ(q, "three");
}

TEST_F(StreamTest, LineLengthLimit)
{
    const std::string longest(65530, 'x');
    kivStreamReader ok(put("ok", longest + "\nnext\n").c_str());
    EXPECT_EQ(ok.readLine(false), longest);
    EXPECT_STREQ(ok.readLine(false), "next");

    kivStreamReader tooLong(put("long", std::string(65531, 'x') + "\n").c_str());
    const std::string text = thrownBy([&] { tooLong.readLine(false); });
    EXPECT_TRUE(startsWith(text, "line > 64k chars in kivStreamReader::readLine [file kiv_stream line "))
        << text;

    // Tab expansion counts toward the limit: a tab taken at 65526 characters
    // ends the line at 65530, one more character before it is too many.
    for (const auto& [before, throws] : {std::pair{65526, false}, std::pair{65527, true}}) {
        kivStreamReader r(put("tabEnd", std::string(size_t(before), 'x') + "\t\n").c_str());
        if (throws) {
            EXPECT_NE(thrownBy([&] { r.readLine(true); }), "no throw") << before;
        } else {
            EXPECT_EQ(std::string(r.readLine(true)), std::string(size_t(before), 'x') + "    ");
        }
    }
    // Tab expansion counts toward the limit.
    kivStreamReader tabs(put("tabs", std::string(16383, '\t') + "\n").c_str());
    EXPECT_NE(thrownBy([&] { tabs.readLine(true); }), "no throw");
    kivStreamReader tabsKept(put("tabsKept", std::string(16383, '\t') + "\n").c_str());
    EXPECT_EQ(std::string(tabsKept.readLine(false)), std::string(16383, '\t'));

    // The other line readers have no limit.
    kivStreamReader unlimited(path("long").c_str());
    std::string s;
    EXPECT_TRUE(unlimited.readLine(s, false));
    EXPECT_EQ(s.size(), 65531u);
}

TEST_F(StreamTest, EachReaderHasItsOwnLineBuffer)
{
    kivStreamReader first(put("first", "alpha\n").c_str());
    kivStreamReader second(put("second", "beta\n").c_str());
    const char* a = first.readLine(false);
    const char* b = second.readLine(false);
    EXPECT_STREQ(a, "alpha");
    EXPECT_STREQ(b, "beta");
}

TEST_F(StreamTest, FloatsReportTheEndOfData)
{
    const double values[3] = {1.5, -2.25, 1e300};
    std::string bytes(reinterpret_cast<const char*>(values), sizeof values);
    kivStreamReader r(put("floats", bytes + "\x01\x02\x03").c_str());
    double x = 7, re = 7, im = 7;
    EXPECT_TRUE(r.readFloat(x));
    EXPECT_EQ(x, 1.5);
    EXPECT_TRUE(r.readComplex(re, im));
    EXPECT_EQ(re, -2.25);
    EXPECT_EQ(im, 1e300);
    x = 7;
    EXPECT_FALSE(r.readFloat(x)); // three bytes left: no value made up of zeros
    EXPECT_EQ(x, 7);
    EXPECT_FALSE(r.readFloat(x));

    kivStreamReader c(put("complex", bytes.substr(0, 12)).c_str());
    EXPECT_FALSE(c.readComplex(re, im));
    EXPECT_EQ(re, -2.25);
}

TEST_F(StreamTest, WriterAppendsOrTruncates)
{
    put("f", "old");
    {
        kivStreamWriter w(path("f").c_str(), 'a');
        w.write("+new", 4);
    }
    EXPECT_EQ(get("f"), "old+new");
    {
        kivStreamWriter w(path("f").c_str(), 'w');
        w.writeByte('x');
    }
    EXPECT_EQ(get("f"), "x");

    // Blocks larger than the staging buffer, and a block that fills it exactly.
    const std::string data = sampleData(3 * 16384 + 100);
    {
        kivStreamWriter w(path("big").c_str(), 'w');
        w.write(data.data(), 10);
        w.write(data.data() + 10, 16384 * 2 - 10);
        w.write(data.data() + 16384 * 2, 16384);
        EXPECT_EQ(w.m_staged, 16384); // a full last block waits for the next flush
        w.write(data.data() + 16384 * 3, 100);
    }
    EXPECT_EQ(get("big"), data);
}

// A writer given the file its caller made writes there, even when the name
// has since been taken by a link to another file.
TEST_F(StreamTest, WriterOnADescriptorIgnoresTheName)
{
    const std::string name = path("spill");
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    fs::rename(name, path("moved"));
    put("victim", "keep");
    fs::create_symlink(path("victim"), name);
    {
        kivStreamWriter w(fd, name.c_str());
        w.write("data", 4);
    }
    EXPECT_EQ(get("victim"), "keep");
    EXPECT_EQ(get("moved"), "data");
    EXPECT_TRUE(startsWith(thrownBy([&] { kivStreamWriter w(-1, name.c_str()); }),
                           "Unable to open file for write: " + name + "\n [file kiv_stream line "));
}

TEST_F(StreamTest, OpenFailures)
{
    EXPECT_TRUE(startsWith(thrownBy([] { kivStreamReader r(nullptr); }),
                           "Filename is null! [file kiv_stream line "));
    EXPECT_TRUE(startsWith(thrownBy([] { kivStreamWriter w(nullptr, 'w'); }),
                           "Filename is null! [file kiv_stream line "));
    const std::string missing = path("missing/file");
    EXPECT_TRUE(startsWith(thrownBy([&] { kivStreamReader r(missing.c_str()); }),
                           "Unable to open file for read: " + missing + "\n [file kiv_stream line "));
    EXPECT_TRUE(startsWith(thrownBy([&] { kivStreamWriter w(missing.c_str(), 'w'); }),
                           "Unable to open file for write: " + missing + "\n [file kiv_stream line "));
}

// A full disk must not pass for a written file, in either mode and whether
// the bytes go out while writing or at the final flush.
TEST_F(StreamTest, ShortWritesThrow)
{
    const std::string expected = "Unable to write file: /dev/full\n [file kiv_stream line ";
    for (char mode : {'p', 'g'}) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(startsWith(thrownBy([&] {
                                   kivStreamWriter w("/dev/full", 'w');
                                   if (mode == 'g')
                                       w.gzip(true);
                                   w.write("abc", 3);
                                   w.emptyBuf(true);
                               }),
                               expected));
        const std::string big = sampleData(200000);
        EXPECT_TRUE(startsWith(thrownBy([&] {
                                   kivStreamWriter w("/dev/full", 'w');
                                   if (mode == 'g')
                                       w.gzip(true);
                                   w.write(big.data(), int(big.size()));
                                   w.emptyBuf(true);
                               }),
                               expected));
    }
}

TEST_F(StreamTest, CompressedRoundTrip)
{
    const std::string data = sampleData(300000);
    writeWith('g', "data.gz", data);
    writeWith('d', "data.raw", data);
    const std::string gz = get("data.gz");
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08"); // zlib's gzip header, nothing of ours before it
    EXPECT_LT(gz.size(), data.size());
    EXPECT_EQ(readWith('g', "data.gz"), data);
    EXPECT_EQ(readWith('d', "data.raw"), data);

    // Lines read through the decoder as through a plain file.
    kivStreamReader r(path("data.gz").c_str());
    r.gunzip(true);
    kivStreamReader plain(put("data", data).c_str());
    std::string a, b;
    int lines = 0;
    while (plain.readLine(a, true)) {
        ASSERT_TRUE(r.readLine(b, true));
        ASSERT_EQ(a, b);
        ++lines;
    }
    EXPECT_FALSE(r.readLine(b, true));
    EXPECT_GT(lines, 1000);
    EXPECT_EQ(r.m_fileBytes, int64_t(gz.size()));
    EXPECT_EQ(r.size(), int64_t(gz.size()));

    // Rewinding a decoder starts the stream again.
    r.rewind();
    EXPECT_TRUE(r.readLine(b, true));
    plain.rewind();
    plain.readLine(a, true);
    EXPECT_EQ(a, b);

    // A writer switched off finishes its stream and writes plain bytes after it.
    {
        kivStreamWriter w(path("mixed").c_str(), 'w');
        w.gzip(true);
        w.write(data.data(), 1000);
        w.gzip(false);
        w.write("tail", 4);
    }
    const std::string mixed = get("mixed");
    EXPECT_EQ(mixed.substr(mixed.size() - 4), "tail");
    // The gzip reader gives the stream's bytes, then takes the plain tail for
    // damage rather than passing over it.
    kivStreamReader m(path("mixed").c_str());
    m.gunzip(true);
    std::string head;
    for (int i = 0; i < 1000; ++i)
        head += char(m.readByte());
    EXPECT_EQ(head, data.substr(0, 1000));
    EXPECT_TRUE(startsWith(thrownBy([&] { m.readByte(); }), "incorrect header check in file: " + path("mixed")));
}

// Compressed input that decodes to nothing for longer than one input block
// (empty blocks, a long header field) is not the end of the data.
TEST_F(StreamTest, InputBlocksWithoutDataAreReadPast)
{
    const std::string data = sampleData(5000);
    writeWith('d', "payload.raw", data);
    const std::string raw = get("payload.raw");

    // 4000 empty stored blocks, 20000 bytes, then the data.
    std::string emptyBlocks;
    for (int i = 0; i < 4000; ++i)
        emptyBlocks += std::string("\x00\x00\x00\xff\xff", 5);
    put("padded.raw", emptyBlocks + raw);
    EXPECT_EQ(readWith('d', "padded.raw"), data);

    // A gzip member whose extra field (30000 bytes) outgrows the input block.
    std::string gz("\x1f\x8b\x08\x04\0\0\0\0\0\xff", 10);
    const unsigned extra = 30000;
    gz += char(extra & 0xff);
    gz += char(extra >> 8);
    gz += std::string(extra, 'e');
    gz += raw;
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    for (uLong v : {crc, uLong(data.size())})
        for (int b = 0; b < 4; ++b)
            gz += char((v >> (8 * b)) & 0xff);
    put("extra.gz", gz);
    EXPECT_EQ(readWith('g', "extra.gz"), data);
}

TEST_F(StreamTest, DamagedCompressedDataThrowsZlibsMessage)
{
    const std::string data = sampleData(200000);
    writeWith('g', "data.gz", data);
    const std::string gz = get("data.gz");

    put("badheader.gz", "not gzip at all");
    EXPECT_TRUE(startsWith(thrownBy([&] { readWith('g', "badheader.gz"); }),
                           "incorrect header check in file: " + path("badheader.gz") + "\n [file kiv_stream line "));

    // Cut short: an error, never a quiet end of data.
    put("short.gz", gz.substr(0, gz.size() / 2));
    EXPECT_TRUE(startsWith(thrownBy([&] { readWith('g', "short.gz"); }),
                           "Compressed data end early in file: " + path("short.gz") + "\n [file kiv_stream line "));
}

// cat a.gz b.gz makes one gzip file of two members: all of it is data; zero
// bytes after the last member are padding (tape blocks), and other bytes
// after a member that begin no member are damage, never ignored.
TEST_F(StreamTest, GzipMembersAreReadInTurnAndTrailingBytesThrow)
{
    const std::string a = sampleData(150000);
    const std::string b = "second member\n";
    writeWith('g', "a.gz", a);
    writeWith('g', "b.gz", b);
    writeWith('g', "empty.gz", "");
    writeWith('d', "a.raw", a);
    const std::string gzA = get("a.gz");
    const std::string gzB = get("b.gz");
    put("ab.gz", gzA + get("empty.gz") + gzB);
    EXPECT_EQ(readWith('g', "ab.gz"), a + b);
    // Padding longer than one input block too.
    put("padded.gz", gzA + gzB + std::string(70000, '\0'));
    EXPECT_EQ(readWith('g', "padded.gz"), a + b);

    struct Case {
        const char* name;
        char mode;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"garbage.gz", 'g', gzA + "garbage", "incorrect header check in file: "},
        {"zerosgarbage.gz", 'g', gzB + std::string(70000, '\0') + "x",
         "Data after the end of the compressed stream in file: "},
        {"zerosmember.gz", 'g', gzB + std::string(20, '\0') + gzA,
         "Data after the end of the compressed stream in file: "},
        {"cutmember.gz", 'g', gzA + gzB.substr(0, 12), "Compressed data end early in file: "},
        {"after.raw", 'd', get("a.raw") + "x", "Data after the end of the compressed stream in file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, c.bytes);
        EXPECT_TRUE(startsWith(thrownBy([&] { readWith(c.mode, c.name); }), c.message));
    }
}

// A failed read is an error, never the end of data; a directory is refused
// at once.
TEST_F(StreamTest, ReadFailuresThrow)
{
    EXPECT_TRUE(startsWith(thrownBy([&] { kivStreamReader r(m_dir.c_str()); }),
                           "Unable to open file for read: " + m_dir.string() + " (a directory)\n"));
    // The first page of the address space is never mapped: reading this
    // process's memory there fails with an I/O error.
    for (char mode : {'p', 'g'}) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(startsWith(thrownBy([&] {
                                   kivStreamReader r("/proc/self/mem");
                                   if (mode == 'g')
                                       r.gunzip(true);
                                   r.readByte();
                               }),
                               "Unable to read file: /proc/self/mem\n [file kiv_stream line "));
    }
}

// Files we write are read by the gzip tool and Python's zlib and gzip modules,
// and files they write are read by us.
TEST_F(StreamTest, PeersReadOurFilesAndWeReadTheirs)
{
    if (std::system("python3 -c 'import gzip, zlib' && gzip --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 or gzip missing";

    const std::string data = sampleData(100000);
    put("data", data);
    writeWith('p', "ours.bin", data);
    writeWith('g', "ours.gz", data);
    writeWith('d', "ours.raw", data);

    const std::string script = path("peer.py");
    std::ofstream(script) << R"(import gzip, sys, zlib
d = sys.argv[1]
data = open(d + '/data', 'rb').read()
assert open(d + '/ours.bin', 'rb').read() == data, 'plain'
assert gzip.open(d + '/ours.gz').read() == data, 'gzip module'
assert zlib.decompress(open(d + '/ours.gz', 'rb').read(), 31) == data, 'zlib gzip'
assert zlib.decompress(open(d + '/ours.raw', 'rb').read(), -15) == data, 'zlib raw'
with gzip.open(d + '/theirs.gz', 'wb') as f:
    f.write(data)
c = zlib.compressobj(9, zlib.DEFLATED, -15)
open(d + '/theirs.raw', 'wb').write(c.compress(data) + c.flush())
)";
    const std::string dir = m_dir.string();
    ASSERT_EQ(std::system(("python3 " + script + " " + dir).c_str()), 0);
    ASSERT_EQ(std::system(("gzip -dc " + dir + "/ours.gz | cmp -s - " + dir + "/data").c_str()), 0);
    ASSERT_EQ(std::system(("gzip -c " + dir + "/data > " + dir + "/tool.gz").c_str()), 0);

    EXPECT_EQ(readWith('g', "theirs.gz"), data);
    EXPECT_EQ(readWith('g', "tool.gz"), data);
    EXPECT_EQ(readWith('d', "theirs.raw"), data);
}
