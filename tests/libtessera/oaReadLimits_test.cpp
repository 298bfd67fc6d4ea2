// The reader against inputs that claim more than they hold, inputs without a
// size (pipes), compressed blocks that inflate past one window, repetitions a
// host must be able to stop, and the modal sizes compact trapezoids imply.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "oaReadTestSupport.h"
#include "test_HeapPeak.h"
#include "test_Name.h"

using namespace oatest;
using testsupport::heapPeak;
using testsupport::peakHeapDuring;

namespace {

bytes cellA()
{
    bytes b;
    b.u(14).str("A");
    return b;
}

// A CBLOCK whose counts are given, not computed: hostile claims.
bytes claimedBlock(const std::string& records, uint64_t inflated, uint64_t compressed)
{
    bytes out;
    out.u(34).u(0).u(inflated).u(compressed).raw(rawDeflate(records));
    return out;
}

// Counts what a run reports without keeping it, so the heap measured is the
// reader's own.
class counter : public oaRead {
public:
    unsigned long elements = 0, values = 0, cells = 0;
    unsigned long stopAfter = 0;  // 0: never
    void count()
    {
        if (++elements == stopAfter)
            oaSetDone(true);
    }
    void oaBeginCell(const char*) override { ++cells; }
    void oaRectangle(unsigned, unsigned, int, int, unsigned, unsigned) override { count(); }
    void oaPolygon(unsigned, unsigned, unsigned, int*, int*) override { count(); }
    void oaProperty(const char*, oaModalPropList* list, bool) override
    {
        for (auto* n = list->head; n; n = n->next)
            ++values;
    }
    std::string run(const std::string& content, bool throughPipe)
    {
        return throughPipe ? runPipe(*this, content) : runFile(*this, content);
    }
};

}  // namespace

// Blocks that inflate past the 4 MiB window were refused as truncated, since
// more input was asked for while zlib still held output.
TEST(oaReadLimits, BlocksInflatingPastOneWindowAreRead)
{
    const size_t window = 4194304;
    bytes rect;
    rect.u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(10).s(20);
    bytes pads = cellA();
    pads.raw(std::string(window + 1 - pads.size() - rect.size(), '\0')).raw(rect.b);
    ASSERT_EQ(pads.size(), window + 1);

    const std::string big(3000000, 'x');
    bytes prop = cellA();
    prop.u(28).byte(0xf4).str("big").u(2).u(11).str(big).u(11).str(big + "y");

    struct row {
        const char* what;
        bytes inner;
        lines expect;
    } rows[] = {
        {"pads to one byte past the window", pads, {"cell A", "rect 1 2 10 20 3 4"}},
        {"property values past the window", prop, {"cell A", "prop big \"" + big + "\" \"" + big + "y\""}},
    };
    for (auto& r : rows) {
        bytes body;
        body += cblock(r.inner.b);
        body.u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(50).s(20);  // reading goes on behind the block
        r.expect.push_back("rect 1 2 50 20 3 4");
        for (bool throughPipe : {false, true}) {
            recorder rec;
            std::string content = file(body.b);
            EXPECT_EQ(throughPipe ? rec.runPipe(content) : rec.run(content), "") << r.what;
            // Compared line by line, so that a failure does not print megabytes.
            lines got = rec.body();
            EXPECT_EQ(got.size(), r.expect.size()) << r.what;
            for (size_t i = 0; i < std::min(got.size(), r.expect.size()); ++i)
                EXPECT_TRUE(got[i] == r.expect[i]) << r.what << (throughPipe ? " (pipe)" : "") << ": line " << i
                                                   << " differs: " << got[i].substr(0, 80);
        }
    }

    // A block whose data stops short still fails, and never loops.
    std::string packed = rawDeflate(pads.b);
    bytes cut;
    cut.u(34).u(0).u(pads.size()).u(packed.size() / 2).raw(packed.substr(0, packed.size() / 2));
    recorder rec;
    EXPECT_EQ(rec.run(file(cut.b)), "oaReadCBlockInput: CBLOCK data is truncated\n");
}

// Input of unknown size bounds nothing: counts are checked as their
// elements arrive, and a pipe reads what a file reads.
TEST(oaReadLimits, PipesReadLargeListsLikeFiles)
{
    const unsigned n = 100000;
    bytes polygon = cellA();
    polygon.u(21).byte(0x3b).u(1).u(2).u(2).u(n);
    for (unsigned i = 0; i < n; ++i)
        polygon.u(i % 2 ? 5 : 4);  // 2-deltas: east and north by one, alternately
    polygon.s(0).s(0);

    bytes spaces = cellA();
    spaces.u(20).byte(0x7f).u(1).u(2).u(3).u(4).s(0).s(0).u(4).u(69998);
    for (unsigned i = 1; i < 70000; ++i)
        spaces.u(1);

    bytes path = cellA();
    path.u(22).byte(0xfb).u(1).u(2).u(3).u(0x05).u(4).u(n);
    for (unsigned i = 0; i < n; ++i)
        path.g(1, -1);
    path.s(0).s(0);

    for (const bytes* body : {&polygon, &spaces, &path}) {
        for (bool packed : {false, true}) {
            std::string content = file(packed ? cblock(body->b).b : body->b);
            recorder viaFile, viaPipe;
            EXPECT_EQ(viaFile.run(content), "");
            EXPECT_EQ(viaPipe.runPipe(content), "");
            EXPECT_EQ(viaPipe.body(), viaFile.body());
            ASSERT_EQ(viaFile.body().size(), body == &spaces ? 70001u : 2u);
        }
    }
    recorder one;
    one.run(file(polygon.b));
    const std::string line = one.body().at(1);
    EXPECT_EQ(line.substr(line.size() - 14), " (50000,50000)");
}

// Files of a few bytes that claim huge counts end in an error, or read
// correctly, within a few megabytes of heap; lists grow as entries arrive.
TEST(oaReadLimits, ClaimedCountsNeverSizeAllocations)
{
    const uint64_t huge = 0xFFFFFFFFu;
    bytes farName;  // one cell name at reference 0x0FFFFFFE
    farName.u(4).str("X").u(0x0FFFFFFE);
    bytes polygon;
    polygon.u(21).byte(0x3b).u(1).u(2).u(4).u(0x0FFFFFFF).g(1, 1).g(2, 2).s(0).s(0);
    bytes displacements;
    displacements.u(20).byte(0x7f).u(1).u(2).u(3).u(4).s(0).s(0).u(10).u(0xFFFFFFFDu).g(1, 1).g(2, 2);
    bytes spaces;
    spaces.u(20).byte(0x7f).u(1).u(2).u(3).u(4).s(0).s(0).u(4).u(0xFFFFFFFDu).u(1).u(2);

    struct row {
        const char* what;
        bytes body;
        bool valid;
    } rows[] = {
        {"cell name far out, used", bytes(farName).u(13).u(0x0FFFFFFE).u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(0).s(0),
         true},
        {"layer name of a high layer", bytes().u(11).str("HI").u(3).u(0x0FFFFFF0).u(0), true},
        {"cell name far out, in a block claiming 4 GiB", claimedBlock(farName.b, farName.size(), huge), false},
        {"polygon of 2^28 points", claimedBlock(cellA().b + polygon.b, huge, huge), false},
        {"repetition of 2^32 displacements", claimedBlock(cellA().b + displacements.b, huge, huge), false},
        {"repetition of 2^32 spaces", claimedBlock(cellA().b + spaces.b, huge, huge), false},
        {"polygon of 2^28 points, plain", cellA() += polygon, false},
    };
    for (const auto& r : rows) {
        for (bool throughPipe : {false, true}) {
            counter reader;
            std::string error;
            heapPeak peak = peakHeapDuring([&] { error = reader.run(file(r.body.b), throughPipe); });
            std::string what = std::string(r.what) + (throughPipe ? " (pipe)" : "");
            EXPECT_EQ(error.empty(), r.valid) << what << ": " << error;
            ASSERT_TRUE(peak.known) << "the heap's peak cannot be measured here";
            EXPECT_LT(peak.bytes, 16u << 20) << what;
        }
    }

    // A property of 2^21 values of two bytes each in a block of a few
    // kilobytes is valid; its list costs tens of bytes per value.
    const unsigned count = 1u << 21;
    bytes prop = cellA();
    prop.u(28).byte(0xf4).str("many").u(count);
    for (unsigned i = 0; i < count; ++i)
        prop.u(8).u(i % 128);
    counter reader;
    std::string error;
    heapPeak peak = peakHeapDuring([&] { error = reader.run(file(cblock(prop.b).b), false); });
    EXPECT_EQ(error, "");
    EXPECT_EQ(reader.values, count);
    ASSERT_TRUE(peak.known) << "the heap's peak cannot be measured here";
    EXPECT_LT(peak.bytes, 40ull * count + (16u << 20));
}

// A compressed block inflates to millions of one-byte spaces or
// displacements: the repetition keeps them in about the bytes they came in,
// not four or eight bytes each.
TEST(oaReadLimits, ExplicitRepetitionsCostAboutTheirBytes)
{
    const unsigned count = 1u << 22;
    struct row {
        const char* what;
        unsigned type;
        std::string step;     // one entry as the file has it
        size_t bytesPerStep;  // what the reader may keep for it
    } rows[] = {
        {"spaces", 4, std::string(1, '\x01'), 1},
        // A g-delta of its first form: one byte for one step east.
        {"displacements", 10, std::string(1, '\x10'), 2},
    };
    for (const row& r : rows) {
        bytes rect = cellA();
        rect.u(20).byte(0x7f).u(1).u(2).u(3).u(4).s(0).s(0).u(r.type).u(count - 2);
        std::string steps;
        steps.reserve(count);
        for (unsigned i = 1; i < count; ++i)
            steps += r.step;
        rect.raw(steps);
        struct lastX : counter {
            int x = -1;
            void oaRectangle(unsigned, unsigned, int at, int, unsigned, unsigned) override
            {
                x = at;
                count();
            }
        } reader;
        std::string error;
        heapPeak peak = peakHeapDuring([&] { error = reader.run(file(cblock(rect.b).b), false); });
        EXPECT_EQ(error, "") << r.what;
        EXPECT_EQ(reader.elements, count) << r.what;
        EXPECT_EQ(reader.x, static_cast<int>(count - 1)) << r.what;
        // A growing array briefly holds its old and its new storage; the
        // inflate window is 4 MiB.
        ASSERT_TRUE(peak.known) << "the heap's peak cannot be measured here";
        EXPECT_LT(peak.bytes, 3 * r.bytesPerStep * count + (6u << 20)) << r.what;
    }
}

// Allocation failures, the reader's or a callback's, end the run with the
// reader's own error: the host carries on.
TEST(oaReadLimits, OutOfMemoryIsTheReadersError)
{
    struct starved : counter {
        void oaRectangle(unsigned, unsigned, int, int, unsigned, unsigned) override { throw std::bad_alloc(); }
    } reader;
    bytes rect = cellA();
    rect.u(20).byte(0x7f).u(1).u(2).u(3).u(4).s(0).s(0).u(4).u(0).u(5).u(6);
    EXPECT_EQ(reader.run(file(cblock(rect.b).b), false), "oaRun: out of memory\n");
}

// A repetition of 2^64 elements in a file of a few hundred bytes: the host
// stops it from a callback, inside a compressed block or not, whatever the
// kind of repetition.
TEST(oaReadLimits, HostStopsEveryRepetitionKind)
{
    const unsigned most = 0xFFFFFFFDu;
    struct row {
        const char* what;
        bytes rep;
    } rows[] = {
        {"1", bytes().u(1).u(most).u(most).u(1).u(1)},
        {"2", bytes().u(2).u(most).u(1)},
        {"3", bytes().u(3).u(most).u(1)},
        {"4", bytes().u(4).u(3).u(1).u(1).u(1).u(1)},
        {"5", bytes().u(5).u(3).u(2).u(1).u(1).u(1).u(1)},
        {"6", bytes().u(6).u(3).u(1).u(1).u(1).u(1)},
        {"7", bytes().u(7).u(3).u(2).u(1).u(1).u(1).u(1)},
        {"8", bytes().u(8).u(most).u(most).g(1, 0).g(0, 1)},
        {"9", bytes().u(9).u(most).g(1, 1)},
        {"10", bytes().u(10).u(3).g(1, 0).g(1, 0).g(1, 0).g(1, 0)},
        {"11", bytes().u(11).u(3).u(2).g(1, 0).g(1, 0).g(1, 0).g(1, 0)},
    };
    for (const auto& r : rows) {
        for (bool packed : {false, true}) {
            bytes records;
            records.u(20).byte(0x7f).u(1).u(2).u(3).u(4).s(0).s(0).raw(r.rep.b);
            records.u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(0).s(0);  // never reached
            bytes body = cellA();
            body += packed ? cblock(records.b) : records;
            recorder rec;
            rec.doneAfter = 4;  // the cell and three elements
            EXPECT_EQ(rec.run(file(body.b, 1)), "") << r.what;
            EXPECT_EQ(rec.body().size(), 4u) << r.what << (packed ? " in a block" : "");
            EXPECT_EQ(rec.log.back(), "end") << r.what;
            EXPECT_TRUE(rec.infos.empty() && rec.errors.empty()) << r.what;
        }
    }
}

// A host may stop the run while START reads a table region whose records sit
// in a compressed block: nothing behind the block's records is read then.
TEST(oaReadLimits, HostStopsInsideATableRegionBlock)
{
    // Names of random letters: the block's compressed bytes run past the
    // first 64 KiB read of the file.
    bytes names;
    names.u(11).str("L1").u(3).u(1).u(3).u(0);
    uint32_t seed = 99;
    for (int i = 0; i < 2000; ++i) {
        std::string n;
        for (int k = 0; k < 60; ++k) {
            seed = seed * 1103515245u + 12345u;
            n.push_back(static_cast<char>('A' + (seed >> 16) % 26));
        }
        names.u(11).str(n).u(3).u(2).u(3).u(0);
    }
    tableOffsets t;
    t.offset[4] = 1;  // placeholder of the same encoded size
    t.offset[4] = static_cast<unsigned>(bodyOffset(false, t));
    bytes body = cblock(names.b);
    body.u(14).str("A");
    recorder rec;
    rec.doneAfter = 1;
    EXPECT_EQ(rec.run(file(body.b, 0, false, t)), "");
    EXPECT_EQ(rec.body(), (lines{"layername L1 1 1 0 0"}));
    EXPECT_EQ(rec.log.back(), "end");
}

// Compact trapezoids of types 20 to 23 imply one dimension as twice the
// other. The callback gets both as read (the host applies the factor), but a
// later record that leaves the dimension out takes the implied one, as the
// format defines.
TEST(oaReadLimits, CompactTrapezoidsLeaveTheImpliedSizeModal)
{
    auto ctrap = [](unsigned type, unsigned info, unsigned w, unsigned h) {
        bytes b;
        b.u(26).byte(info).u(1).u(2).u(type);
        if (info & 0x40)
            b.u(w);
        if (info & 0x20)
            b.u(h);
        return b.s(0).s(0);
    };
    bytes noWidth, noHeight;
    noWidth.u(20).byte(0x3b).u(1).u(2).u(7).s(0).s(0);
    noHeight.u(20).byte(0x5b).u(1).u(2).u(9).s(0).s(0);
    struct row {
        bytes ctrap, rect;
        lines expect;
    } rows[] = {
        {ctrap(20, 0xbb, 0, 50), noWidth, {"ctrap 1 2 0 0 50 50 20", "rect 1 2 0 0 100 7"}},
        {ctrap(21, 0xbb, 0, 50), noWidth, {"ctrap 1 2 0 0 50 50 21", "rect 1 2 0 0 100 7"}},
        {ctrap(22, 0xdb, 30, 0), noHeight, {"ctrap 1 2 0 0 30 30 22", "rect 1 2 0 0 9 60"}},
        {ctrap(23, 0xdb, 30, 0), noHeight, {"ctrap 1 2 0 0 30 30 23", "rect 1 2 0 0 9 60"}},
        {ctrap(16, 0xdb, 40, 0), noHeight, {"ctrap 1 2 0 0 40 40 16", "rect 1 2 0 0 9 40"}},
        {ctrap(24, 0xfb, 40, 5), noHeight, {"ctrap 1 2 0 0 40 5 24", "rect 1 2 0 0 9 5"}},
    };
    for (auto& r : rows) {
        bytes body = cellA();
        body += r.ctrap;
        body += r.rect;
        recorder rec;
        EXPECT_EQ(rec.run(file(body.b)), "");
        r.expect.insert(r.expect.begin(), "cell A");
        EXPECT_EQ(rec.body(), r.expect);
    }

    // Every copy of a repeated one gets the dimensions as read; the implied
    // one applies after the record.
    bytes body = cellA();
    body.u(26).byte(0xbf).u(1).u(2).u(20).u(50).s(0).s(0).u(2).u(0).u(100);
    body += noWidth;
    recorder rec;
    EXPECT_EQ(rec.run(file(body.b)), "");
    EXPECT_EQ(rec.body(), (lines{"cell A", "ctrap 1 2 0 0 50 50 20", "ctrap 1 2 100 0 50 50 20", "rect 1 2 0 0 100 7"}));
}

TEST(oaNameTable, FarIndexesAreSparseAndBoundsHold)
{
    oaNameTable t;
    EXPECT_EQ(t.count, 1024u);
    t.resize(0x0FFFFFFF);
    EXPECT_EQ(t.count, 0x10000000u);
    EXPECT_EQ(t.dense, 1024u);  // a size is no reason to allocate
    auto name = [](const char* s) {
        char* c = new char[std::strlen(s) + 1];
        std::strcpy(c, s);
        return c;
    };
    t.store(0x0FFFFFFE, name("far"));
    t.store(5, name("near"));
    t.store(5, name("again"));  // replaces and frees
    EXPECT_STREQ(t[0x0FFFFFFE], "far");
    EXPECT_STREQ(t[5], "again");
    EXPECT_EQ(t[77], nullptr);
    EXPECT_EQ(t[0x0FFFFFF0], nullptr);
    EXPECT_TRUE(t.isValid(0x0FFFFFFE));
    EXPECT_EQ(t.dense, 1024u);

    // Names stored in order fill the dense part, which grows with them and
    // takes over the sparse entries it comes to cover.
    t.store(3000, name("sparse first"));
    for (unsigned i = 0; i < 5000; ++i)
        if (i != 5)
            t.store(i, name(testName("n", i).c_str()));
    EXPECT_GE(t.dense, 5000u);
    EXPECT_LE(t.dense, 65536u);
    EXPECT_STREQ(t[3000], "n3000");
    EXPECT_STREQ(t[4999], "n4999");
    EXPECT_STREQ(t[0x0FFFFFFE], "far");

    struct row {
        std::function<void()> call;
        std::string error;
    } rows[] = {
        {[&] { t.isValid(77 + 0x0FFFFF00); }, "Invalid table index : 268435277\n"},
        {[&] { (void)t[0x10000000]; }, "Invalid table index : 268435456\n"},
        {[&] { t.store(0x10000000, name("x")); }, "Invalid table index : 268435456\n"},
        {[&] { t.resize(0x10000001); }, "Name table index too large : 268435456\n"},
    };
    for (auto& r : rows) {
        std::string got;
        try {
            r.call();
        } catch (const std::string& e) {
            got = e;
        }
        EXPECT_EQ(got, r.error);
    }
}

TEST(oaModalPropList, ValuesKeepTheirNamesAndStrings)
{
    oaModalPropList list;
    std::string name = "first";
    const std::string longText(40000, 'q');
    list.addProp(name.c_str(), 7u);
    list.addProp(name.c_str(), -3);
    list.addProp(name.c_str(), longText.c_str());
    name = "second";  // the caller's buffer changes; the list keeps its copies
    list.addProp(name.c_str(), 2.5);
    list.addProp(name.c_str(), static_cast<const char*>(nullptr));
    EXPECT_TRUE(list.defined);
    EXPECT_EQ(list.getUIntProp("first"), 7u);
    EXPECT_EQ(list.getIntProp("first"), -3);
    EXPECT_EQ(list.getStringProp("first"), longText);
    EXPECT_EQ(list.getFloatProp("second"), 2.5);
    EXPECT_STREQ(list.getStringProp("second"), "");
    EXPECT_EQ(list.getStringProp("third"), nullptr);
    EXPECT_EQ(list.getUIntProp("second"), 0u);
    std::string names;
    for (auto* n = list.head; n; n = n->next)
        names += std::string(n->name) + " ";
    EXPECT_EQ(names, "first first first second second ");
    list.clear();
    EXPECT_FALSE(list.defined);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_FALSE(list.findProp("first"));
    list.addProp("again", "v");
    EXPECT_STREQ(list.head->s, "v");
    EXPECT_EQ(list.head->next, nullptr);
}
