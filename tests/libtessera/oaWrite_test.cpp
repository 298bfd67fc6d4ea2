/*
 * Drives an oaWrite writer through small scripts and compares the bytes it leaves in a file, or
 * the text it throws, with values worked out by hand. Encoding tests go through expectBytes, which
 * hands each script to written for a writer and file of its own. Compressed blocks are taken apart
 * by readVarint, inflateRaw and parseCBlock and compared with plain bytes, so the reading side
 * shares no code with the writer. The later tests cover table offsets, the 256-byte END record,
 * closing, destruction and failing files. Offsets in the tests are sums of record sizes, so a
 * change in header or START size moves them too.
 */
#include "oaWrite.h"

#include "oaWriteTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace oaTest;

namespace {

// One script and the complete file it must produce. Since bytes is compared with the whole file, a
// script that writes one stray byte fails as surely as one that writes a wrong one.
struct ByteCase {
    const char* what;
    std::function<void(oaWrite&)> write;
    Bytes bytes;
};

// Each case gets its own writer, so modal fields or buffered bytes of one cannot leak into the
// next. EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and what tells
// which case failed.
void expectBytes(const std::vector<ByteCase>& cases)
{
    for (const auto& c : cases)
        EXPECT_EQ(written(c.write), c.bytes) << c.what;
}

// Joins the parts in list order, so an expected file can be given record by record, with runs such
// as Bytes(13, 0x00) between literal bytes.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Takes the characters without a terminating zero, so "%SEMI-OASIS\r\n" gives 13 bytes, the header
// size that the offset sums below start with.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The type byte 7 comes first, then the eight bytes of the IEEE double with the lowest first.
// These nine bytes are the 9 in the offset sums below.
const Bytes kMilli = {0x07, 0xfc, 0xa9, 0xf1, 0xd2, 0x4d, 0x62, 0x50, 0x3f}; // 0.001 as a type 7 real

// The unsigned integer at b[at], advancing at.
uint64_t readVarint(const Bytes& b, size_t& at)
{
    // Seven bits per byte, lowest group first, with the top bit set while more bytes follow: ac 02
    // gives 0x2c + (2 << 7) = 300. Padded forms read the same, so 80 80 80 80 00 gives 0.
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        // at() throws std::out_of_range when the bytes end inside a number, so a truncated file
        // fails the test instead of reading past the vector.
        const uint8_t byte = b.at(at++);
        v |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return v;
    }
}

// Inflates n bytes in a single call. ended becomes true only if the stream reached its end marker
// and used up all n bytes, which shows that the compressed count is neither too small nor too
// large.
Bytes inflateRaw(const uint8_t* data, size_t n, size_t expected, bool& ended)
{
    // The 64 spare bytes let a stream longer than its stated count show up as a longer result
    // instead of being cut to the expected size. They also give zlib a non-empty buffer when
    // expected is 0.
    Bytes out(expected + 64);
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header or checksum around the data; 15
    // stands for the largest window, 32 KB.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = unsigned(n);
    z.next_out = out.data();
    z.avail_out = unsigned(out.size());
    ended = inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0;
    // The vector shrinks to what was really produced, so comparing it with the expected data also
    // checks its length.
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// A CBLOCK record found at b[at]: its counts, its inflated data and where the
// file goes on after it.
struct CBlock {
    // Both counts are what the record claims. The tests compare uncompressed with the plain size,
    // while compressed decides how many bytes are inflated and where next points.
    uint64_t uncompressed = 0, compressed = 0;
    Bytes data;
    bool ended = false;
    size_t next = 0;
};

// Reads the record id 34, compression type 0, the two counts, then the deflate data. A failed
// EXPECT here doesn't stop the caller, so one bad field can bring further failures after it.
CBlock parseCBlock(const Bytes& b, size_t at)
{
    CBlock c;
    EXPECT_EQ(b.at(at), 34);
    EXPECT_EQ(b.at(at + 1), 0) << "compression type";
    at += 2;
    // The counts must fill ten bytes whatever their values, which is why the width is checked
    // apart from the numbers. A count of 0 in its shortest form would be one byte and would shift
    // the data.
    const size_t countsAt = at;
    c.uncompressed = readVarint(b, at);
    c.compressed = readVarint(b, at);
    EXPECT_EQ(at - countsAt, 10u) << "two 5-byte counts";
    EXPECT_LE(at + c.compressed, b.size());
    c.data = inflateRaw(b.data() + at, size_t(c.compressed), size_t(c.uncompressed), c.ended);
    c.next = at + size_t(c.compressed);
    return c;
}

// Rectangles with varied fields, some of them repeated, as a cell body.
void writeBody(oaWrite& w, int count, unsigned seed)
{
    // A fixed seed makes two calls with the same count and seed draw the same numbers, so a plain
    // run can serve as the reference for a compressed one. C++ leaves open the order in which
    // arguments draw from rng, so the body suits comparison between runs in one program, not with
    // literal bytes.
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        // Both coordinates lie from -100000 to 99999, so either sign and several encoded lengths
        // occur.
        const int x = int(rng() % 200000) - 100000, y = int(rng() % 200000) - 100000;
        // Every seventh record, starting with the first, sets bit 0x04 in the info byte (0x7f
        // against 0x7b) to announce a repetition. The repetition must be written straight after
        // its rectangle, before another record starts. Its counts run from 2 to 6, never below the
        // allowed 2.
        if (i % 7 == 0) {
            w.oaWriteRectangleRecord(0x7f, rng() % 64, 0, x, y, 10 + rng() % 500, 10 + rng() % 500);
            w.oaWriteRepetition1(2 + rng() % 5, 2 + rng() % 5, 100, 200);
        } else {
            w.oaWriteRectangleRecord(0x7b, rng() % 64, 0, x, y, 10 + rng() % 500, 10 + rng() % 500);
        }
    }
}

} // namespace

// Signed values keep the sign in bit 0 and the magnitude above it: -64 becomes 64 * 2 + 1 = 129,
// written 81 01. INT_MIN therefore needs 33 bits, 2^32 + 1, which a 32-bit intermediate would
// lose. The return values checked along the way are the numbers of bytes written.
TEST(oaWritePrimitives, IntegersRealsAndStrings)
{
    // Extended integers are padded to five bytes with continuation bits: 300 is ac 02 in the short
    // form and ac 82 80 80 00 here. A field of constant width can be overwritten later without
    // moving what follows it.
    expectBytes({
        {"unsigned 0", [](oaWrite& w) { EXPECT_EQ(w.oaWriteUnsignedInt(0), 1u); }, {0x00}},
        {"unsigned 127", [](oaWrite& w) { w.oaWriteUnsignedInt(127); }, {0x7f}},
        {"unsigned 128", [](oaWrite& w) { EXPECT_EQ(w.oaWriteUnsignedInt(128), 2u); }, {0x80, 0x01}},
        {"unsigned 16384", [](oaWrite& w) { w.oaWriteUnsignedInt(16384); }, {0x80, 0x80, 0x01}},
        {"unsigned max", [](oaWrite& w) { EXPECT_EQ(w.oaWriteUnsignedInt(UINT_MAX), 5u); },
         {0xff, 0xff, 0xff, 0xff, 0x0f}},
        {"signed 0", [](oaWrite& w) { w.oaWriteSignedInt(0); }, {0x00}},
        {"signed 1", [](oaWrite& w) { w.oaWriteSignedInt(1); }, {0x02}},
        {"signed -1", [](oaWrite& w) { w.oaWriteSignedInt(-1); }, {0x03}},
        {"signed 64", [](oaWrite& w) { EXPECT_EQ(w.oaWriteSignedInt(64), 2u); }, {0x80, 0x01}},
        {"signed -64", [](oaWrite& w) { w.oaWriteSignedInt(-64); }, {0x81, 0x01}},
        {"signed max", [](oaWrite& w) { w.oaWriteSignedInt(INT_MAX); }, {0xfe, 0xff, 0xff, 0xff, 0x0f}},
        {"signed min keeps all bits", [](oaWrite& w) { w.oaWriteSignedInt(INT_MIN); },
         {0x81, 0x80, 0x80, 0x80, 0x10}},
        {"1-delta", [](oaWrite& w) { w.oaWrite1Delta(-5); }, {0x0b}},
        {"extended 0", [](oaWrite& w) { EXPECT_EQ(w.oaWriteExtendedUnsignedInt(0), 5u); },
         {0x80, 0x80, 0x80, 0x80, 0x00}},
        {"extended 300", [](oaWrite& w) { w.oaWriteExtendedUnsignedInt(300); }, {0xac, 0x82, 0x80, 0x80, 0x00}},
        {"extended max", [](oaWrite& w) { w.oaWriteExtendedUnsignedInt(UINT_MAX); },
         {0xff, 0xff, 0xff, 0xff, 0x0f}},
        {"float 1.5", [](oaWrite& w) { w.oaWriteFloat32(1.5f); }, {0x06, 0x00, 0x00, 0xc0, 0x3f}},
        {"double 0.001", [](oaWrite& w) { w.oaWriteFloat64(0.001); }, kMilli},
        {"b-string unchecked", [](oaWrite& w) { w.oaWritebString("a\x01"); }, {0x02, 'a', 0x01}},
        {"a-string with a space", [](oaWrite& w) { w.oaWriteaString("a b"); }, {0x03, 'a', ' ', 'b'}},
        {"n-string with a space", [](oaWrite& w) { w.oaWritenString("~ !"); }, {0x03, '~', ' ', '!'}},
        {"empty n-string", [](oaWrite& w) { w.oaWritenString(""); }, {0x00}},
        {"non-printable allowed", [](oaWrite& w) {
             // This has to come before the string. Without it, 0x7f and 0x80 are refused, as the
             // next test shows.
             w.oaAllowNonPrtChr(true);
             w.oaWritenString("\x7f\x80");
         }, {0x02, 0x7f, 0x80}},
    });
}

// The exception is caught inside the script, so written still closes the file and reads it back.
// An empty file then proves that the whole string was checked before its length went out.
TEST(oaWritePrimitives, RejectedStringsWriteNothing)
{
    // The bad characters lie just above the printable range (0x7f), beyond ASCII (0x80) and below
    // the space (tab). The previous test accepts both ends of the range, the space and '~'.
    for (const char* bad : {"a\x7f", "\x80", "tab\t"}) {
        for (bool nString : {false, true}) {
            std::string error;
            const Bytes b = written([&](oaWrite& w) {
                error = thrownBy([&] { nString ? w.oaWritenString(bad) : w.oaWriteaString(bad); });
            });
            EXPECT_EQ(error, nString ? "Non-printable char in n-string!\n"
                                     : "Non-printable char or space in a-string!\n");
            EXPECT_TRUE(b.empty()) << "a rejected string leaves no length behind";
        }
    }
}

// A 2-delta has the direction in its two low bits and the length above them: 5 west is 5 * 4 + 2 =
// 0x16. A 3-delta uses three bits, with 4 to 7 for the diagonals: (3, 3) is 3 * 8 + 4 = 0x1c.
// Diagonals store the length along one axis, not the distance.
TEST(oaWritePrimitives, Deltas)
{
    // A g-delta with bit 0 clear has its direction in bits 1 to 3 and its length from bit 4: 5
    // north is 5 * 16 + 2 = 0x52. With bit 0 set, x has its sign in bit 1 and its size from bit 2,
    // and y follows as a signed integer: (3, 4) is 3 * 4 + 1 = 0x0d, then 0x08.
    expectBytes({
        {"2-delta zero is east", [](oaWrite& w) { w.oaWrite2Delta(0, 0); }, {0x00}},
        {"2-delta east", [](oaWrite& w) { w.oaWrite2Delta(5, 0); }, {0x14}},
        {"2-delta north", [](oaWrite& w) { w.oaWrite2Delta(0, 5); }, {0x15}},
        {"2-delta west", [](oaWrite& w) { w.oaWrite2Delta(-5, 0); }, {0x16}},
        {"2-delta south", [](oaWrite& w) { w.oaWrite2Delta(0, -5); }, {0x17}},
        {"2-delta keeps 32 magnitude bits", [](oaWrite& w) { w.oaWrite2Delta(INT_MIN, 0); },
         {0x82, 0x80, 0x80, 0x80, 0x20}},
        {"3-delta zero", [](oaWrite& w) { w.oaWrite3Delta(0, 0); }, {0x00}},
        {"3-delta east", [](oaWrite& w) { w.oaWrite3Delta(1, 0); }, {0x08}},
        {"3-delta south", [](oaWrite& w) { w.oaWrite3Delta(0, -2); }, {0x13}},
        {"3-delta northeast", [](oaWrite& w) { w.oaWrite3Delta(3, 3); }, {0x1c}},
        {"3-delta northwest", [](oaWrite& w) { w.oaWrite3Delta(-3, 3); }, {0x1d}},
        {"3-delta southwest", [](oaWrite& w) { w.oaWrite3Delta(-3, -3); }, {0x1e}},
        {"3-delta southeast", [](oaWrite& w) { w.oaWrite3Delta(3, -3); }, {0x1f}},
        {"g-delta zero takes the second form", [](oaWrite& w) { w.oaWriteGDelta(0, 0); }, {0x01, 0x00}},
        {"g-delta east", [](oaWrite& w) { w.oaWriteGDelta(5, 0); }, {0x50}},
        {"g-delta north", [](oaWrite& w) { w.oaWriteGDelta(0, 5); }, {0x52}},
        {"g-delta west", [](oaWrite& w) { w.oaWriteGDelta(-5, 0); }, {0x54}},
        {"g-delta south", [](oaWrite& w) { w.oaWriteGDelta(0, -5); }, {0x56}},
        {"g-delta northeast", [](oaWrite& w) { w.oaWriteGDelta(2, 2); }, {0x28}},
        {"g-delta northwest", [](oaWrite& w) { w.oaWriteGDelta(-2, 2); }, {0x2a}},
        {"g-delta southwest", [](oaWrite& w) { w.oaWriteGDelta(-2, -2); }, {0x2c}},
        {"g-delta southeast", [](oaWrite& w) { w.oaWriteGDelta(2, -2); }, {0x2e}},
        {"g-delta east, two bytes", [](oaWrite& w) { w.oaWriteGDelta(8, 0); }, {0x80, 0x01}},
        {"g-delta general", [](oaWrite& w) { w.oaWriteGDelta(3, 4); }, {0x0d, 0x08}},
        {"g-delta general negative", [](oaWrite& w) { w.oaWriteGDelta(-3, -4); }, {0x0f, 0x09}},
    });
    // No file is open, because these calls must throw on the shape of the delta alone. (2, 2) is a
    // valid diagonal for a 3-delta but not for a 2-delta, and (1, 2) fits neither.
    oaWrite w;
    EXPECT_EQ(thrownBy([&] { w.oaWrite2Delta(3, 4); }), "Bad type 2 delta!\n");
    EXPECT_EQ(thrownBy([&] { w.oaWrite2Delta(2, 2); }), "Bad type 2 delta!\n");
    EXPECT_EQ(thrownBy([&] { w.oaWrite3Delta(1, 2); }), "Bad type 3 delta!\n");
}

// Types 0 and 1 need horizontal and vertical edges in strict turn, starting horizontal or
// vertical; 2 drops the turn, 3 adds 45-degree edges and 4 takes the rest. A repeated vertex makes
// an edge without direction, so it falls to 4.
TEST(oaWritePointLists, TypeChosenForEachShape)
{
    struct Shape {
        const char* what;
        std::vector<int> x, y;
        unsigned polygonType, pathType;
    };
    // A polygon also counts the edge from its last point back to the first, which a path lacks. In
    // "closing edge like the first" that edge runs from (20, 0) to (0, 0), horizontal like the
    // first edge, so the polygon drops to 2 while the path stays 0. Two points go out and back
    // along one line, so they too are 2 as a polygon.
    const std::vector<Shape> shapes = {
        {"rectangle", {0, 10, 10, 0}, {0, 0, 5, 5}, 0, 0},
        {"rectangle, vertical first", {0, 0, 10, 10}, {0, 5, 5, 0}, 1, 1},
        {"L shape", {0, 20, 20, 10, 10, 0}, {0, 0, 10, 10, 20, 20}, 0, 0},
        {"45-degree edge", {0, 10, 0}, {0, 0, 10}, 3, 3},
        {"slope 2", {0, 10, 5}, {0, 0, 10}, 4, 4},
        {"repeated vertex", {0, 10, 10, 10, 0}, {0, 0, 0, 5, 5}, 4, 4},
        {"two horizontal edges in a row", {0, 10, 20, 20, 0}, {0, 0, 0, 5, 5}, 2, 2},
        {"closing edge like the first", {0, 10, 10, 20, 20}, {0, 0, 10, 10, 0}, 2, 0},
        {"last edge like the one before", {0, 10, 10, 0, 0}, {0, 0, 10, 10, 5}, 2, 0},
        {"two points", {0, 10}, {0, 0}, 2, 0},
        {"two points, vertical", {0, 0}, {0, 7}, 2, 1},
        {"one point", {3}, {4}, 4, 4},
    };
    oaWrite w;
    // The shape is copied so that data() yields pointers to non-const ints. n is compared again
    // after both calls, since neither may change the number of points.
    for (auto s : shapes) {
        unsigned n = unsigned(s.x.size());
        EXPECT_EQ(w.oaPolyPointListType(n, s.x.data(), s.y.data(), false), s.polygonType) << s.what;
        EXPECT_EQ(w.oaPathPointListType(n, s.x.data(), s.y.data(), true), s.pathType) << s.what;
        EXPECT_EQ(n, s.x.size());
    }
}

// Lists 0 and 1 take ready deltas, whose first entry is an unused slot; lists 2 to 5 take absolute
// points and subtract. Four polygon entries store just two deltas, 1 and 2, because the last two
// edges follow from the closing rule. A path has no such rule and stores all three.
TEST(oaWritePointLists, ListsAsWritten)
{
    // The double-delta case stores the change from one step to the next. The steps are (10, 0) and
    // (20, 5), so the second entry is (10, 5), written 10 * 4 + 1 = 0x29, then 0x0a. Plain
    // g-deltas store (20, 5) itself as 51 0a.
    std::vector<int> d = {0, 1, 2, 3, 0};
    std::vector<int> x = {0, 10, 30}, y = {0, 0, 5};
    std::vector<int> hx = {0, 10, 10}, hy = {0, 0, 3};
    expectBytes({
        {"polygon 1-deltas, even count", [&](oaWrite& w) { w.oaWritePointList1(4, d.data()); }, {0x01, 0x02, 0x02, 0x04}},
        {"polygon 1-deltas, odd count closes with 0", [&](oaWrite& w) { w.oaWritePointList0(5, d.data()); },
         {0x00, 0x04, 0x02, 0x04, 0x06, 0x00}},
        {"path 1-deltas", [&](oaWrite& w) { w.oaWritePathPointList0(4, d.data()); }, {0x00, 0x03, 0x02, 0x04, 0x06}},
        {"2-deltas", [&](oaWrite& w) { w.oaWritePointList2(3, hx.data(), hy.data()); }, {0x02, 0x02, 0x28, 0x0d}},
        {"3-deltas", [&](oaWrite& w) { w.oaWritePointList3(3, hx.data(), hy.data()); }, {0x03, 0x02, 0x50, 0x19}},
        {"g-deltas", [&](oaWrite& w) { w.oaWritePointList4(3, x.data(), y.data()); },
         {0x04, 0x02, 0xa0, 0x01, 0x51, 0x0a}},
        {"double deltas", [&](oaWrite& w) { w.oaWritePointList5(3, x.data(), y.data()); },
         {0x05, 0x02, 0xa0, 0x01, 0x29, 0x0a}},
    });
}

// Each info bit announces one field, and a field whose bit is clear is left out even though its
// argument is passed. Rectangle 0x50 sets just the width and x bits, so 5 and the signed 3 (0x06)
// are all that follow. The order of fields in the record is fixed and differs from the argument
// order.
TEST(oaWriteRecords, GeometryRecords)
{
    // Polygons and paths store their points relative to the first one, and that vertex becomes the
    // record's x and y. The triangle at x = 100 thus has deltas of 10 and ends with c8 01 00,
    // which is x = 100 and y = 0.
    std::vector<int> rx = {0, 10, 10, 0}, ry = {0, 0, 5, 5};
    std::vector<int> tx = {100, 110, 100}, ty = {0, 0, 10};
    // The path's extension byte holds the start choice in bits 2 and 3 and the end choice in bits
    // 0 and 1: 1 is flush, 2 the half-width, 3 an explicit value. Extensions 2 and 0 at half-width
    // 2 give 2 * 4 + 1 = 0x09. With 3 and -1 both are explicit, so 0x0f is followed by 0x06 and
    // 0x03.
    expectBytes({
        {"rectangle", [](oaWrite& w) { w.oaWriteRectangleRecord(0x7b, 1, 0, -5, 7, 10, 20); },
         {20, 0x7b, 0x01, 0x00, 0x0a, 0x14, 0x0b, 0x0e}},
        {"rectangle, modal fields left out", [](oaWrite& w) { w.oaWriteRectangleRecord(0x50, 1, 2, 3, 4, 5, 6); },
         {20, 0x50, 0x05, 0x06}},
        {"square", [](oaWrite& w) { w.oaWriteSquareRecord(0xdb, 1, 0, -5, 7, 10); },
         {20, 0xdb, 0x01, 0x00, 0x0a, 0x0b, 0x0e}},
        {"rectangle polygon: type 0, count 2, deltas 10 and 5",
         [&](oaWrite& w) { w.oaWritePolygonRecord(0x3b, 1, 2, 4, rx.data(), ry.data()); },
         {21, 0x3b, 0x01, 0x02, 0x00, 0x02, 0x14, 0x0a, 0x00, 0x00}},
        {"45-degree polygon: type 3, first vertex as x and y",
         [&](oaWrite& w) { w.oaWritePolygonRecord(0x38, 1, 2, 3, tx.data(), ty.data()); },
         {21, 0x38, 0x03, 0x02, 0x50, 0x55, 0xc8, 0x01, 0x00}},
        {"rectangle path: type 0, count 3, extensions half-width and flush",
         [&](oaWrite& w) { w.oaWritePathRecord(0xfb, 1, 0, 2, 2, 0, 4, rx.data(), ry.data()); },
         {22, 0xfb, 0x01, 0x00, 0x02, 0x09, 0x00, 0x03, 0x14, 0x0a, 0x15, 0x00, 0x00}},
        {"path with explicit extensions, half-width not written",
         [&](oaWrite& w) { w.oaWritePathRecord(0x80, 1, 0, 2, 3, -1, 4, rx.data(), ry.data()); },
         {22, 0x80, 0x0f, 0x06, 0x03}},
        {"path extension equal to the half-width", [&](oaWrite& w) {
             w.oaWritePathRecord(0x80, 1, 0, 4, 0, 4, 4, rx.data(), ry.data());
         }, {22, 0x80, 0x06}},
        {"placement by reference", [](oaWrite& w) { w.oaWritePlacementRecord(0xf0, 3, 10, -10, nullptr); },
         {17, 0xf0, 0x03, 0x14, 0x15}},
        {"placement by name", [](oaWrite& w) {
             char name[] = "abc";
             w.oaWritePlacementRecord(0xb0, 3, 10, -10, name);
         }, {17, 0xb0, 0x03, 'a', 'b', 'c', 0x14, 0x15}},
        {"placement, modal cell", [](oaWrite& w) { w.oaWritePlacementRecord(0x20, 3, 1, 2, nullptr); },
         {17, 0x20, 0x02}},
        {"placement with magnification and angle: mag first",
         [](oaWrite& w) { w.oaWritePlacementRecord(0xf6, 3, 1, 2, 90.0, 2.0, nullptr); },
         {18, 0xf6, 0x03, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x07, 0, 0, 0, 0, 0, 0x80, 0x56, 0x40, 0x02, 0x04}},
        {"text by reference", [](oaWrite& w) { w.oaWriteTextRecord(0x7b, 4, 5, 6, 1, 2); },
         {19, 0x7b, 0x04, 0x05, 0x06, 0x02, 0x04}},
        {"text, modal string", [](oaWrite& w) { w.oaWriteTextRecord(0x18, 4, 5, 6, 1, 2); }, {19, 0x18, 0x02, 0x04}},
    });
}

// Implicit name records have odd ids and carry just the string; the explicit ones have the next
// even id and add the reference number after it. When START holds the offsets, 13 zero bytes close
// it: one flag and six pairs for tables.
TEST(oaWriteRecords, NamesModesAndProperties)
{
    // The second and third box values are written as signed (type 9) and the others as unsigned
    // (type 8), by position and not by sign: 4 goes out as 9, 0x08. The upper half of the info
    // byte holds the count, 5 in 0x57; its largest value, 15 in 0xf7, means that the count follows
    // as a number.
    std::vector<int> box = {0, -3, 4, 10, 20};
    expectBytes({
        {"header", [](oaWrite& w) { w.oaWriteHeader(); }, text("%SEMI-OASIS\r\n")},
        {"START, offsets in START",
         [](oaWrite& w) { w.oaWriteStartRecord(0.001); },
         concat({{0x01, 0x03, '1', '.', '0'}, kMilli, Bytes(13, 0x00)})},
        {"cell by reference", [](oaWrite& w) { w.oaWriteCellRecord(300); }, {13, 0xac, 0x02}},
        {"xy modes", [](oaWrite& w) { w.oaWriteXYMode(false); w.oaWriteXYMode(true); }, {15, 16}},
        {"cell names", [](oaWrite& w) {
             w.oaWriteImplicitCellRefRecord("top");
             w.oaWriteCellRefRecord("a", 7);
         }, {3, 3, 't', 'o', 'p', 4, 1, 'a', 7}},
        {"text strings", [](oaWrite& w) {
             w.oaWriteImplicitTextRefRecord("t");
             w.oaWriteTextRefRecord("u", 2);
         }, {5, 1, 't', 6, 1, 'u', 2}},
        {"property names", [](oaWrite& w) {
             w.oaWriteImplicitPropRefRecord("p");
             w.oaWritePropRefRecord("q", 1);
         }, {7, 1, 'p', 8, 1, 'q', 1}},
        {"property strings", [](oaWrite& w) {
             w.oaWriteImplicitPropStringRefRecord("s");
             w.oaWritePropStringRefRecord("v", 9);
         }, {9, 1, 's', 10, 1, 'v', 9}},
        {"id-only name records", [](oaWrite& w) {
             w.oaWriteImplicitCellNameRecord();
             w.oaWriteCellNameRecord();
             w.oaWriteImplicitTextStringRecord();
             w.oaWriteTextStringRecord();
             w.oaWriteImplicitPropNameRecord();
             w.oaWritePropNameRecord();
             w.oaWriteImplicitPropStringRecord();
             w.oaWritePropStringRecord();
             w.oaWriteLayerNameRecord();
             w.oaWriteXNameRecord();
         }, {3, 4, 5, 6, 7, 8, 9, 10, 11, 31}},
        {"layer name with one-value intervals", [](oaWrite& w) { w.oaWriteLayer("M1", 7, 300); },
         {11, 2, 'M', '1', 3, 7, 3, 0xac, 0x02}},
        {"string property", [](oaWrite& w) { w.oaWritePropertyRecord(0x16, 2, "abc"); },
         {28, 0x16, 0x02, 10, 3, 'a', 'b', 'c'}},
        {"unsigned property", [](oaWrite& w) { w.oaWritePropertyRecord(0x16, 2, 300u); },
         {28, 0x16, 0x02, 8, 0xac, 0x02}},
        {"property-string reference", [](oaWrite& w) { w.oaWritePropertyRefRecord(0x16, 2, 9); },
         {28, 0x16, 0x02, 13, 9}},
        {"modal property name", [](oaWrite& w) { w.oaWritePropertyRefRecord(0x10, 2, 9); }, {28, 0x10, 13, 9}},
        {"bounding box, count in the info byte",
         [&](oaWrite& w) { w.oaWritePropertyRecord(0x57, 2, 5, box.data()); },
         {28, 0x57, 0x02, 8, 0, 9, 0x07, 9, 0x08, 8, 0x0a, 8, 0x14}},
        {"bounding box, explicit count",
         [&](oaWrite& w) { w.oaWritePropertyRecord(0xf7, 2, 5, box.data()); },
         {28, 0xf7, 0x02, 0x05, 8, 0, 9, 0x07, 9, 0x08, 8, 0x0a, 8, 0x14}},
    });
}

// A record must be checked completely before its id goes out, strings and point lists included. A
// half-written record would make a reader take the next record's bytes for the missing fields.
TEST(oaWriteRecords, RefusedRecordsWriteNothing)
{
    struct Refusal {
        std::function<void(oaWrite&)> write;
        const char* error;
    };
    // Text 0x40 and property 0x14 set the bit for an explicit name but not the one for a reference
    // number, the combination these calls refuse. The square is refused for bit 0x20, which would
    // announce a height it doesn't have.
    const std::vector<Refusal> refusals = {
        {[](oaWrite& w) { w.oaWriteTextRecord(0x40, 1, 0, 0, 0, 0); },
         "oaWriteTextRecord: Only reference number mode supported for TEXT!\n"},
        {[](oaWrite& w) { w.oaWriteSquareRecord(0xfb, 1, 0, 0, 0, 10); }, "H bit set for oaWriteSquareRecord\n"},
        {[](oaWrite& w) { w.oaWritePropertyRecord(0x14, 1, "x"); },
         "oaWritePropertyRecord: Only reference number mode supported for PROPERTY!\n"},
        {[](oaWrite& w) { w.oaWritePropertyRecord(0x14, 1, 5u); },
         "oaWritePropertyRecord: Only reference number mode supported for PROPERTY!\n"},
        {[](oaWrite& w) { w.oaWritePropertyRefRecord(0x14, 1, 5); },
         "oaWritePropertyRefRecord: Only reference number mode supported for PROPERTY!\n"},
        {[](oaWrite& w) { w.oaWritePropertyRecord(0x16, 1, "bad\x01"); }, "Non-printable char in n-string!\n"},
        {[](oaWrite& w) { w.oaWriteCellRefRecord("a\x7f", 1); }, "Non-printable char in n-string!\n"},
        {[](oaWrite& w) { w.oaWriteLayer("\x80", 1, 0); }, "Non-printable char in n-string!\n"},
        {[](oaWrite& w) { w.oaWritePolygonRecord(0x20, 1, 0, 0, nullptr, nullptr); }, "Point list without points!\n"},
        {[](oaWrite& w) { w.oaWritePathRecord(0x18, 1, 0, 1, 0, 0, 0, nullptr, nullptr); },
         "Point list without points!\n"},
    };
    for (const auto& r : refusals) {
        std::string error;
        // thrownBy catches the error within the script, so the file is still closed and its length
        // can be checked. A record that is accepted by mistake shows up as "no throw".
        const Bytes b = written([&](oaWrite& w) { error = thrownBy([&] { r.write(w); }); });
        EXPECT_EQ(error, r.error);
        EXPECT_TRUE(b.empty()) << r.error;
    }
}

// Counts are stored less 2, so 3 by 4 becomes 1 and 2. Grid forms store the grid once and divide
// by it: spaces 20 and 30 on grid 10 become 2 and 3.
TEST(oaWriteRepetitions, EachType)
{
    // The first entry of each array belongs to the element itself and isn't written. The others
    // are steps used as they stand, not positions to subtract: (3, 4) then (-1, 0) gives 0d 08 and
    // 14.
    std::vector<unsigned> s = {0, 10, 20}, gs = {0, 20, 30};
    std::vector<int> x = {0, 3, -1}, y = {0, 4, 0};
    std::vector<int> gx = {0, 15, -5}, gy = {0, 20, 0};
    expectBytes({
        {"matrix", [](oaWrite& w) { w.oaWriteRepetition1(3, 4, 10, 20); }, {1, 1, 2, 0x0a, 0x14}},
        {"uniform row", [](oaWrite& w) { w.oaWriteRepetition2(5, 100); }, {2, 3, 0x64}},
        {"uniform column", [](oaWrite& w) { w.oaWriteRepetition3(2, 100); }, {3, 0, 0x64}},
        {"variable row, first space unused", [&](oaWrite& w) { w.oaWriteRepetition4(3, s.data()); },
         {4, 1, 0x0a, 0x14}},
        {"variable row on a grid", [&](oaWrite& w) { w.oaWriteRepetition5(3, 10, gs.data()); }, {5, 1, 0x0a, 2, 3}},
        {"variable column", [&](oaWrite& w) { w.oaWriteRepetition6(3, s.data()); }, {6, 1, 0x0a, 0x14}},
        {"variable column on a grid", [&](oaWrite& w) { w.oaWriteRepetition7(3, 10, gs.data()); },
         {7, 1, 0x0a, 2, 3}},
        {"diagonal matrix", [](oaWrite& w) { w.oaWriteRepetition8(2, 3, 10, 0, 0, 20); },
         {8, 0, 1, 0xa0, 0x01, 0xc2, 0x02}},
        {"diagonal row", [](oaWrite& w) { w.oaWriteRepetition9(4, 5, 5); }, {9, 2, 0x58}},
        {"arbitrary", [&](oaWrite& w) { w.oaWriteRepetition10(3, x.data(), y.data()); }, {10, 1, 0x0d, 0x08, 0x14}},
        {"arbitrary on a grid", [&](oaWrite& w) { w.oaWriteRepetition11(3, 5, gx.data(), gy.data()); },
         {11, 1, 5, 0x0d, 0x08, 0x14}},
    });

    // A count below 2 would wrap to billions of elements in the file; a grid of
    // 0 divides by zero; a space off the grid would move elements.
    std::vector<int> offGrid = {0, 7, 0};
    // The number in a message isn't the same kind everywhere. A bad dimension and a space off its
    // grid are quoted as they are, such as 20 on a grid of 3, but the displacement case ends in 1
    // although the displacement is 7.
    const std::vector<std::pair<std::function<void(oaWrite&)>, std::string>> refusals = {
        {[](oaWrite& w) { w.oaWriteRepetition1(1, 3, 1, 1); }, "Repetition dimension below 2 : 1\n"},
        {[](oaWrite& w) { w.oaWriteRepetition2(0, 1); }, "Repetition dimension below 2 : 0\n"},
        {[](oaWrite& w) { w.oaWriteRepetition8(2, 1, 1, 0, 0, 1); }, "Repetition dimension below 2 : 1\n"},
        {[&](oaWrite& w) { w.oaWriteRepetition5(3, 0, gs.data()); }, "Repetition grid of 0!\n"},
        {[&](oaWrite& w) { w.oaWriteRepetition11(3, 0, gx.data(), gy.data()); }, "Repetition grid of 0!\n"},
        {[&](oaWrite& w) { w.oaWriteRepetition7(3, 3, gs.data()); },
         "Repetition space not a multiple of its grid : 20\n"},
        {[&](oaWrite& w) { w.oaWriteRepetition11(3, 5, offGrid.data(), gy.data()); },
         "Repetition displacement not a multiple of its grid : 1\n"},
    };
    for (const auto& [write, error] : refusals) {
        std::string got;
        const Bytes b = written([&](oaWrite& w) { got = thrownBy([&] { write(w); }); });
        EXPECT_EQ(got, error);
        EXPECT_TRUE(b.empty()) << error;
    }
}

// END fills 256 bytes: the id, 253 bytes of 0x80 with a closing 0x00, and the validation byte. The
// padding reads as one integer of value 0, so it stretches the record without adding content.
TEST(oaWriteEnd, Always256BytesWithoutTables)
{
    const Bytes b = written([](oaWrite& w) {
        w.oaWriteHeader();
        w.oaWriteStartRecord(0.001);
        w.oaWriteEndRecord();
    });
    // 13 for the header, 5 for START's id and version string, 9 for the real, and 13 for the flag
    // and table offsets. The size is asserted first because the range taken from endAt needs those
    // bytes to exist.
    const size_t endAt = 13 + 5 + 9 + 13;
    ASSERT_EQ(b.size(), endAt + 256);
    Bytes end = concat({{0x02}, Bytes(253, 0x80), {0x00, 0x00}});
    EXPECT_EQ(Bytes(b.begin() + endAt, b.end()), end);
}

TEST(oaWriteEnd, TableOffsetsPointAtTheFirstNameRecords)
{
    const std::string path = tempPath("tables.oas");
    {
        oaWrite w;
        // Set before START is written, since START's flag says where the offsets are to be found.
        // At that point the names haven't been written, so only END can know their positions.
        w.m_tableOffsetsInEnd = true;
        w.oaOpenFile(path.c_str());
        w.oaWriteHeader();
        w.oaWriteStartRecord(0.001);
        w.oaWriteCellRecord(0);
        w.oaWriteRectangleRecord(0x7b, 1, 0, 0, 0, 10, 10);
        w.oaWriteImplicitCellRefRecord("top");
        w.oaWriteImplicitCellRefRecord("sub");
        w.oaWriteTextRefRecord("label", 0);
        w.oaWriteLayer("M1", 1, 0);
        w.oaWriteLayer("M2", 2, 0);
        w.oaWriteEndRecord();
        w.oaCloseFile();
    }
    const Bytes b = readFile(path);
    ASSERT_GT(b.size(), 256u);
    // END has a fixed size, so its start can be found from the end of the file without parsing the
    // records before it.
    const size_t endAt = b.size() - 256;
    EXPECT_EQ(b[13 + 5 + 9], 1) << "START says the offsets are in END";
    EXPECT_EQ(b[13 + 5 + 9 + 1], 13) << "no offsets follow the START flag";

    size_t at = endAt;
    EXPECT_EQ(readVarint(b, at), 2u);
    // The record id expected where each table starts, in the order END lists them; 0 marks a table
    // this file doesn't have. Text strings use the explicit form, hence 6 rather than 5.
    const int firstIds[6] = {3, 6, 0, 0, 11, 0};
    for (int t = 0; t < 6; ++t) {
        EXPECT_EQ(readVarint(b, at), 1u) << "table " << t;
        const uint64_t offset = readVarint(b, at);
        if (firstIds[t] == 0) {
            EXPECT_EQ(offset, 0u) << "table " << t << " was never written";
        } else {
            ASSERT_LT(offset, b.size());
            EXPECT_EQ(b[offset], firstIds[t]) << "table " << t;
            // The byte after the id is the length of the name: 3 for "top", 5 for "label" and 2
            // for "M1".
            EXPECT_EQ(b[offset + 1], t == 0 ? 3 : t == 1 ? 5 : 2) << "first record of table " << t;
        }
    }
    // The offsets take a varying number of bytes, so the padding does too. Skipping it and finding
    // exactly two zero bytes before the end of the file confirms that END still adds up to 256.
    while (b[at] == 0x80)
        ++at;
    EXPECT_EQ(b[at], 0x00);
    EXPECT_EQ(b[at + 1], 0x00) << "validation scheme";
    EXPECT_EQ(at + 2, b.size());
}

TEST(oaWriteCBlock, CountsPatchedAndDataInflates)
{
    // The same body, plain and in a block: the block must inflate to the plain bytes.
    const Bytes plain = written([](oaWrite& w) { writeBody(w, 30000, 7); });
    // Asserted because a body that fits in one stage would pass the comparison below without
    // exercising the flushes between stages.
    ASSERT_GT(plain.size(), 3 * size_t(oaWrite::kStageSize)) << "the body must cross several stage flushes";

    const Bytes b = written([](oaWrite& w) {
        w.oaWriteHeader();
        w.oaWriteStartRecord(0.001);
        w.oaWriteCellRecord(0);
        w.oaStartCBlock();
        writeBody(w, 30000, 7);
        // Data in an open block is still on its way through the compressor, so a flush reports 0
        // bytes here rather than a partial block.
        EXPECT_EQ(w.oaFlush(), 0u) << "nothing to hand over inside a block";
        w.oaEndCBlock();
        w.oaStartCBlock(); // an empty block
        w.oaEndCBlock();
        w.oaWriteEndRecord();
    });
    // Header, START with its offsets, and the two bytes of the CELL record, 13 and 0, give 42.
    const size_t blockAt = 13 + 5 + 9 + 13 + 2;
    const CBlock c = parseCBlock(b, blockAt);
    EXPECT_EQ(c.uncompressed, plain.size());
    EXPECT_LT(c.compressed, c.uncompressed);
    EXPECT_TRUE(c.ended);
    EXPECT_TRUE(c.data == plain);

    // Starting at c.next checks that the first block's compressed count is exact. Even without
    // data the block needs a finished deflate stream, which is what ended confirms.
    const CBlock empty = parseCBlock(b, c.next);
    EXPECT_EQ(empty.uncompressed, 0u);
    EXPECT_TRUE(empty.ended);
    EXPECT_TRUE(empty.data.empty());
    ASSERT_EQ(b.size(), empty.next + 256) << "END follows the blocks directly";
    EXPECT_EQ(b[empty.next], 2);
}

TEST(oaWriteCBlock, NameTableInsideABlockPointsAtTheBlock)
{
    const Bytes b = written([](oaWrite& w) {
        w.oaWriteHeader();
        w.oaWriteStartRecord(1e-3);
        w.oaWriteCellRecord(0);
        w.oaStartCBlock();
        w.oaWriteRectangleRecord(0x7b, 1, 0, 0, 0, 10, 10);
        w.oaWriteImplicitCellRefRecord("top");
        w.oaEndCBlock();
        w.oaWriteEndRecord();
    }, true);
    // With the offsets in END, START closes with its single flag byte, so 1 replaces the 13 of the
    // previous test.
    const size_t blockAt = 13 + 5 + 9 + 1 + 2;
    ASSERT_EQ(b.at(blockAt), 34);
    size_t at = b.size() - 256;
    EXPECT_EQ(readVarint(b, at), 2u);
    EXPECT_EQ(readVarint(b, at), 1u);
    // A name inside compressed data has no file position of its own, so the offset names the
    // CBLOCK record that holds it, where a reader can start to inflate.
    EXPECT_EQ(readVarint(b, at), blockAt);
}

TEST(oaWriteCBlock, EndRecordClosesAnOpenBlock)
{
    // END is never compressed, and its 256 bytes are counted in the file.
    const Bytes b = written([](oaWrite& w) {
        // Nothing precedes the block and oaEndCBlock isn't called: oaWriteEndRecord has to finish
        // the stream and its counts before it writes END.
        w.oaStartCBlock();
        w.oaWriteCellRecord(0);
        w.oaWriteEndRecord();
    });
    const CBlock c = parseCBlock(b, 0);
    EXPECT_TRUE(c.ended);
    EXPECT_EQ(c.data, Bytes({13, 0}));
    ASSERT_EQ(b.size(), c.next + 256);
    EXPECT_EQ(b[c.next], 2);
}

TEST(oaWriteLifecycle, CloseAndDestructorLoseNothing)
{
    // The plain bytes of the same 50 records serve as the reference for each way of ending a file
    // below.
    const Bytes body = written([](oaWrite& w) { writeBody(w, 50, 3); });

    // The destructor writes out what is buffered.
    const std::string path = tempPath("dropped.oas");
    {
        oaWrite w;
        w.oaOpenFile(path.c_str());
        writeBody(w, 50, 3);
    }
    // Read after the inner scope has ended, because only the destructor puts the buffered bytes
    // into the file.
    EXPECT_EQ(readFile(path), body);

    // Closing or destroying inside a block ends the block first.
    for (bool close : {true, false}) {
        {
            // The same path is opened again, so the test also relies on opening to drop the old
            // content: leftover bytes would make c.next differ from the file size.
            oaWrite w;
            w.oaOpenFile(path.c_str());
            w.oaStartCBlock();
            writeBody(w, 50, 3);
            if (close)
                w.oaCloseFile();
        }
        const Bytes b = readFile(path);
        const CBlock c = parseCBlock(b, 0);
        EXPECT_TRUE(c.ended) << "close " << close;
        EXPECT_EQ(c.data, body) << "close " << close;
        EXPECT_EQ(c.next, b.size());
    }

    // Opening a second file closes the first with its bytes.
    const std::string second = tempPath("second.oas");
    {
        oaWrite w;
        w.oaOpenFile(path.c_str());
        writeBody(w, 50, 3);
        // Bytes still buffered for the first file must reach it before the switch. The empty
        // second file shows that none of them went to the new one.
        w.oaOpenFile(second.c_str());
    }
    EXPECT_EQ(readFile(path), body);
    EXPECT_TRUE(readFile(second).empty());
}

TEST(oaWriteLifecycle, FileErrors)
{
    oaWrite w;
    // The folder doesn't exist, and opening must fail with the full path in the message rather
    // than create it.
    const std::string missing = (tempDir() / "no such folder" / "x.oas").string();
    EXPECT_EQ(thrownBy([&] { w.oaOpenFile(missing.c_str()); }), "Cannot open file : " + missing + "\n");
    EXPECT_EQ(thrownBy([&] { w.oaOpenFile(nullptr); }), "Cannot open file : <null>\n");
    EXPECT_EQ(thrownBy([&] { w.oaCloseFile(); }), "no throw") << "closing without a file";
    EXPECT_EQ(thrownBy([&] { w.oaStartCBlock(); }), "Failed to write to output file!\n") << "no file";

    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full is missing";
    // A full device: a whole buffer fails on write, a small rest on close.
    oaWrite full;
    // Every write to this Linux device fails for lack of space, so both error paths can be reached
    // without filling a disk.
    full.oaOpenFile("/dev/full");
    const std::string error = thrownBy([&] {
        // The loop writes one byte more than the buffer holds, so the buffer must be written out
        // on the way and the failure comes from a byte write. The 13-byte header below stays
        // buffered, and its failure appears at the close.
        for (unsigned i = 0; i <= oaWrite::kBufferSize; ++i)
            full.oaWriteByte(0);
    });
    EXPECT_EQ(error, "Failed to write to output file!\n");
    oaWrite small;
    small.oaOpenFile("/dev/full");
    small.oaWriteHeader();
    EXPECT_EQ(thrownBy([&] { small.oaCloseFile(); }), "Failed to close output file!\n");
}

TEST(oaWriteLifecycle, NestedBlockRefused)
{
    const std::string path = tempPath("nested.oas");
    oaWrite w;
    w.oaOpenFile(path.c_str());
    w.oaStartCBlock();
    w.oaWriteCellRecord(0);
    // The refusal must come before any state changes. The record written earlier then still
    // belongs to the first block, and oaCloseFile ends that block as usual.
    EXPECT_EQ(thrownBy([&] { w.oaStartCBlock(); }), "oaStartCBlock: a compressed block is already open!\n");
    w.oaCloseFile();
    const Bytes b = readFile(path);
    const CBlock c = parseCBlock(b, 0);
    EXPECT_TRUE(c.ended);
    EXPECT_EQ(c.data, Bytes({13, 0})) << "the open block is untouched by the refused one";
}
