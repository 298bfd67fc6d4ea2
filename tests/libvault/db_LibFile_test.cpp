/*
 * Checks the binary library file by writing libraries to memory, reading the bytes back and
 * comparing the results. Most tests pass through two helpers: saved turns a library into bytes,
 * and load fills another library from bytes and returns the reader's verdict. fillEverySection
 * builds the rich library that the round-trip, golden and old-stream tests share, so its numbers
 * reappear as expected values there. Other tests compose files by hand or run Python scripts,
 * which keeps the expected layout independent of the writer. The last test feeds in refused
 * headers, truncated files and altered bytes.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QPen>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QFile>
#include <QPen>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "db_BinStream.h"
#include "db_LibFile.h"
#include "db_Library.h"
#include "db_MppRule.h"
#include "db_SegParam.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "db_View.h"
#include "db_testlib.h"
#include "db_testlog.h"
#include "db_testutil.h"

namespace {

using cdb::library;
using cdb::techFile;

// Libraries register themselves by name; the registry deletes them.
QByteArray saved(library& lib)
{
    // Captures the writer's messages while the save runs.
    messageLog log;
    QByteArray bytes;
    // The buffer writes straight into bytes, which is declared before it and so outlives it.
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // The inner check covers the writer's return value, the outer one an exception. Both are
    // non-fatal, so the caller still gets whatever bytes were written.
    EXPECT_EQ(thrownText([&] { EXPECT_TRUE(cdb::libFile::write(buf, lib)); }), "nothing thrown");
    return bytes;
}

// Returns false for a refused file without failing the test, so that tests of bad input can expect
// it. An exception does fail the test, and leaves the result false. With takeName the library
// takes over the name stored in the file.
bool load(const QByteArray& bytes, library& lib, bool takeName = true)
{
    // QBuffer needs a non-const array. The copy shares its data with the original, so it costs
    // little.
    QByteArray copy = bytes;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    bool ok = false;
    // Callers search their own messageLog for text raised while this one is alive, so nested logs
    // have to share their lines.
    messageLog log;
    // "mem" stands in for a file name and turns up in the reader's messages, where tests look for
    // it.
    EXPECT_EQ(thrownText([&] { ok = cdb::libFile::read(buf, lib, takeName, "mem"); }), "nothing thrown");
    // Setting this variable turns a refused load into a failure that prints the log, including the
    // refusals that tests expect. It is meant for diagnosis, not for normal runs.
    if (!ok && std::getenv("LIBFILE_TEST_LOG"))
        ADD_FAILURE() << log.all();
    return ok;
}

// Pins the string encoding and the first eight header bytes.
TEST(libFile, cStringsAndHeaderBytes)
{
    messageLog quietTest;
    QByteArray bytes;
    {
        QDataStream s(&bytes, QIODevice::WriteOnly);
        cdb::writeCStr(s, "abc");
        cdb::writeCStr(s, "");
        cdb::writeCStr(s, nullptr);
    }
    // The big-endian length counts the terminating zero: "abc" is length 4 and four bytes, the
    // empty string is length 1 and one zero byte, and a null pointer is length 0 with no bytes.
    // Null and empty therefore stay distinct in the file.
    EXPECT_EQ(bytes, QByteArray::fromHex("0000000461626300" "0000000100" "00000000"));

    libHolder theLib("L");
    library& lib = *theLib.lib;
    const QByteArray file = saved(lib);
    // Four bytes of magic, then the version: 0x2da is 2 * 256 + 218 = 730.
    EXPECT_EQ(file.left(8), QByteArray::fromHex("cad5afad000002da"));
    EXPECT_EQ(lib.m_fileVersion, 730);
}

// A library without user layers lists exactly the 41 system layers; the
// count sits after the stipple and line-style sections.
// Reading a file ahead in blocks, 32-bit values are taken whole on either
// side of a block's end, one split across it is joined, and a file that ends
// inside a value (or just after the last one) gives 0 and fails the reader.
TEST(libFile, readAheadValuesAtBlockEndsAndTruncation)
{
    QTemporaryDir dir;
    // 40000 values of 4 bytes are 160000 bytes, while two blocks end at 131072.
    constexpr int32_t count = 40000; // past two blocks of 64 KiB
    for (int lead : {0, 1, 2, 3}) {
        for (int tail : {0, 1, 2, 3}) {
            SCOPED_TRACE("lead " + std::to_string(lead) + " tail " + std::to_string(tail));
            const QString path = dir.filePath("values");
            {
                // The scope closes the file before it is opened for reading, so buffered data has
                // reached the disk by then.
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                QDataStream out(&f);
                // The leading bytes shift the values against the block ends. With a lead of 1, the
                // first 65536-byte block holds 65535 value bytes, which is 16383 whole values and
                // 3 bytes of the next, so that value has to be joined.
                for (int i = 0; i < lead; ++i)
                    out << qint8(i);
                // The product wraps modulo 2^32. As the multiplier is odd, different i give
                // different values, so a skipped or repeated value shows up at once.
                for (int32_t i = 0; i < count; ++i)
                    out << qint32(i * 2654435761u);
                for (int i = 0; i < tail; ++i)
                    out << qint8(0x55);
            }
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            QDataStream s(&f);
            cdb::binReader in(s, true);
            for (int i = 0; i < lead; ++i)
                ASSERT_EQ(in.i8(), i);
            for (int32_t i = 0; i < count; ++i) {
                const uint32_t want = uint32_t(i) * 2654435761u;
                // Odd indexes go through i32 and even ones through u32, so both calls are shown to
                // advance the same position. The cast compares bit patterns, since many of the
                // values are negative as signed numbers.
                ASSERT_EQ(i % 2 ? uint32_t(in.i32()) : in.u32(), want) << i;
            }
            ASSERT_TRUE(in.ok());
            // Bytes already fetched into a block but not yet handed out still count as remaining.
            EXPECT_EQ(in.remaining(), tail);
            // At most 3 bytes are left, too few for a 32-bit value, so the read gives 0 and fails
            // the reader.
            EXPECT_EQ(in.i32(), 0);
            EXPECT_FALSE(in.ok());
            // A further read after the failure also gives 0.
            EXPECT_EQ(in.u32(), 0u);
        }
    }
}

// The layer count has no fixed offset, so the test walks the stipple and line-style records field
// by field to reach it. The order of the reads is the record layout, and a field added to either
// record has to be added here too.
TEST(libFile, freshLibraryWritesTheSystemLayers)
{
    messageLog quietTest;
    libHolder theLib("L");
    library& lib = *theLib.lib;
    const QByteArray file = saved(lib);
    QDataStream s(file);
    cdb::binReader in(s);
    in.u32();
    in.i32();
    const int32_t nStipples = in.i32();
    for (int i = 0; i < nStipples; ++i) {
        in.cstr();
        const int32_t x = in.i32(), y = in.i32();
        // Each row takes x / 8 bytes, so a 16 by 16 stipple skips 32 bytes, while one narrower
        // than 8 has no row bytes. The product is formed in 64 bits so that it cannot overflow an
        // int.
        in.skip(x >= 8 ? qint64(y) * (x / 8) : 0);
        in.i32();
        in.i8();
    }
    const int32_t nLines = in.i32();
    for (int i = 0; i < nLines; ++i) {
        in.cstr();
        in.i32();
        in.i32();
        in.i8();
        // The dash list has a variable length, so the reader has to consume it whole before the
        // next record starts.
        in.dashList();
    }
    // A failed reader returns zeros, so this check separates a bad walk from a wrong count.
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(in.i16(), 41);
}

// For each size, checks the bytes in the file first and then the stipple that a second library
// reads from them.
TEST(libFile, stippleRowsTakeTheirOwnBytes)
{
    messageLog quietTest;
    struct sizeCase {
        int bits;
        int bytes;
    } cases[] = {{8, 8}, {16, 32}, {32, 128}, {4, 0}};
    // The byte counts are bits * bits / 8 for the three stored sizes: 8 gives 8, 16 gives 32 and
    // 32 gives 128. Size 4 is expected to store none.
    for (const sizeCase& c : cases) {
        libHolder theLib("L");
    library& lib = *theLib.lib;
        techFile& t = *lib.tech();
        // Empties the stipple list, so the stipple added below is the file's single record and
        // comes first.
        t.setStippleTable(nullptr);
        unsigned char pattern[128];
        // The values wrap at 256, byte 36 being 253 and byte 37 being 4, but stay distinct over
        // the 128 bytes, so a shifted or swapped row is noticed.
        for (int i = 0; i < 128; ++i)
            pattern[i] = (unsigned char)(i * 7 + 1);
        t.addStipple("only", STIPPLE, pattern, false, c.bits, c.bits);
        const QByteArray file = saved(lib);
        QDataStream s(file);
        cdb::binReader in(s);
        in.u32();
        in.i32();
        ASSERT_EQ(in.i32(), 1);
        EXPECT_STREQ(in.cstr().get(), "only");
        EXPECT_EQ(in.i32(), c.bits);
        EXPECT_EQ(in.i32(), c.bits);
        std::vector<unsigned char> rows(size_t(c.bytes));
        in.bytes(rows.data(), c.bytes);
        // The fill type directly follows the rows. Reading it correctly shows that exactly c.bytes
        // row bytes were written, also when that is zero.
        EXPECT_EQ(in.i32(), int(STIPPLE)) << c.bits;
        for (int i = 0; i < c.bytes; ++i)
            ASSERT_EQ(rows[size_t(i)], pattern[i]) << c.bits << " byte " << i;

        libHolder backOwner("B");
    library& back = *backOwner.lib;
        ASSERT_TRUE(load(file, back));
        const cdb::stipple* st = back.tech()->getStipple("only");
        ASSERT_NE(st, nullptr);
        // A stipple of another size keeps no pattern bytes in the file.
        if (c.bytes > 0) {
            // Compares the full 128 bytes and not just c.bytes, so whatever the source stipple
            // holds beyond its stored rows has to be reproduced on reading.
            EXPECT_EQ(std::memcmp(st->pattern, t.getStipple("only")->pattern, 128), 0) << c.bits;
        }
    }
}

// A library using every section: user layers with every rule, a user
// stipple and line style, a via, a segment parameter, a connection, a
// multi-part-path rule, two views and a grid.
void fillEverySection(library& lib)
{
    techFile& t = *lib.tech();
    // The order of creation matters: the golden test expects metal1, metal2 and via1 as records 0,
    // 1 and 2.
    const short m1 = t.createLayer("metal1", "drawing", false);
    const short m2 = t.createLayer("metal2", "drawing", false);
    const short v1 = t.createLayer("via1", "drawing", false);
    t.setLayerGdsLayer(m1, 31);
    t.setLayerDataType(m1, 2);
    // A read layer lists its stream pair among its pairs as well.
    t.addLayerGDSPair(m1, 31, 2);
    t.addLayerGDSPair(m1, 131, 4);
    t.setLayerType(v1, CUT);
    t.setLayerWidth(m1, 90);
    t.setLayerWrongWayWidth(m1, 120);
    t.setLayerSpacing(m1, 100);
    t.setLayerDiagWidth(m1, 11);
    t.setLayerDiagSpacing(m1, 12);
    t.setLayerArea(m1, 5000);
    t.setLayerHoleArea(m1, 7000);
    t.setLayerEolSpacing(m1, 1, 2, 3);
    // The six spaces are 3 groups of 2, with the two-entry list varying fastest. Index (2, 1) is
    // entry 2 * 2 + 1 = 5, which is 150, the value the round-trip test asks for.
    t.setLayerSpacingTable(m1, {0, 500}, {0, 200, 400}, {100, 110, 120, 130, 140, 150});
    t.setLayerPitch(m1, 200);
    t.setLayerOffset(m1, 100);
    t.setLayerDir(m1, VERTICAL);
    t.setLayerResistance(m1, 0.25);
    t.setLayerAreaCap(m1, 1.5);
    t.setLayerEdgeCap(m1, 2.5);
    t.set2LayerSpacing(m1, m2, 77, false);
    // The flag is true here and false in the neighbouring rules, and the golden test looks for it
    // as 1 in the enclosure rule of via1.
    t.setLayerEnc(v1, m1, 5, true);
    t.setLayerOvlp(m2, v1, 6, false);
    t.setLayerExt(m2, m1, 8, false);
    t.color(m1, QColor(10, 20, 30, 40));
    t.layerTable(m1).m_visible = false;
    t.m_deviceMap = {{"nmos", "a", "b"}, {"pmos", "c", "d"}};
    unsigned char checker[8] = {0xaa, 0x55, 0xaa, 0x55, 0xf0, 0x0f, 0xf0, 0x0f};
    // The golden test takes this stipple's bytes from the last stipple record, so a stipple added
    // after it would break that check.
    t.addStipple("checker", STIPPLE, checker, false, 8, 8);
    t.setStipple(m2, "checker");
    t.addLine("longdash", 3, Qt::CustomDashLine, false, QList<double>{6, 2, 1, 2});
    t.setLine(m2, "longdash");
    // Lower layer, cut and upper layer in that order. With the numbers given above, the file holds
    // 0, 2, 1.
    cdb::connectLayer c{m1, v1, m2};
    t.addConnLayer(c);
    t.m_mfgGrid = 0.0025;
    // 2000 differs from the 1000 that the reader falls back to for a bad value, so a reset cannot
    // pass as a correct read.
    lib.m_dbuPerUU = 2000;
    lib.m_userUnit = 5e-10;
    lib.m_libFileInt = 1234;
    // Creation gets 1 to 6 and modification 20 to 25, so swapped arrays or shifted elements cannot
    // compare equal.
    for (int i = 0; i < 6; ++i) {
        lib.m_createDate[i] = (unsigned char)(i + 1);
        lib.m_modDate[i] = (unsigned char)(i + 20);
    }
    // The via is handed to the library by addVia and the segment parameter by addSegParam; nothing
    // here deletes them afterwards.
    auto* v = new cdb::via("V12");
    v->addViaLayer(m1, cdb::Rect(-5, -6, 7, 8));
    v->addViaLayer(v1, cdb::Rect(-1, -1, 1, 1));
    v->setViaDefault(true);
    lib.addVia(v, true);
    auto* seg = new cdb::dbSegParam;
    seg->m_layer = m2;
    seg->m_width = 140;
    seg->m_beginExt = 3;
    seg->m_endExt = 4;
    seg->m_style = 2;
    lib.addSegParam(seg);
    // The part's width of 300 also comes out as the rule's maximum width in the golden test, and
    // its negative offset checks that the sign is kept.
    cdb::mppLayer part;
    part.m_layer = m1;
    part.m_width = 300;
    part.m_offset = -20;
    lib.addMPPLayer("guard", part);
    lib.dbCreateView("layout", maskLayout);
    lib.dbCreateView("abstract", abstract);
}

// Gives a short position instead of letting a failed comparison print two whole files. The result
// is "none" for equal arrays. If one is a prefix of the other, the position is the shorter length:
// "ab" against "abc" gives "at byte 2 of 2 and 3".
QByteArray firstDifference(const QByteArray& a, const QByteArray& b)
{
    qsizetype at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    if (at == a.size() && at == b.size())
        return "none";
    return "at byte " + QByteArray::number(at) + " of " + QByteArray::number(a.size()) + " and "
        + QByteArray::number(b.size());
}

// Passes a library through three generations, Src to Dst to Third, then compares single fields of
// Dst with the values set in fillEverySection and finally reads the file without taking its name.
TEST(libFile, everySectionRoundTrips)
{
    messageLog quietTest;
    libHolder theLib("Src");
    library& lib = *theLib.lib;
    fillEverySection(lib);
    const QByteArray file = saved(lib);
    libHolder backOwner("Dst");
    library& back = *backOwner.lib;
    ASSERT_TRUE(load(file, back));

    // Pens and brushes are rebuilt from colour, line style and fill type on
    // reading; everything else comes back as written (the independent
    // decoder compares those fields). Once read, a library writes itself
    // byte for byte.
    const QByteArray again = saved(back);
    libHolder thirdOwner("Third");
    ASSERT_TRUE(load(again, *thirdOwner.lib));
    EXPECT_EQ(firstDifference(saved(*thirdOwner.lib), again), "none");

    techFile& b = *back.tech();
    // Layers are looked up by name, since a layer's number in the library read need not be its
    // number in the source.
    const short bm1 = b.getLayerNum("metal1", "drawing", false);
    const short bm2 = b.getLayerNum("metal2", "drawing", false);
    ASSERT_GE(bm1, 0);
    // The library was created as "Dst"; takeName is true by default, so the name in the file
    // replaces that.
    EXPECT_STREQ(back.libName(), "Src");
    EXPECT_EQ(b.getLayerGdsLayer(bm1), 31);
    EXPECT_EQ(b.getLayerSpacingTableSpace(bm1, 2, 1), 150);
    EXPECT_EQ(b.get2LayerSpacing(bm1, bm2), 77);
    EXPECT_EQ(b.color(bm1).rgba(), QColor(10, 20, 30, 40).rgba());
    EXPECT_FALSE(b.layerTable(bm1).m_visible);
    EXPECT_STREQ(b.layerTable(bm2).m_stippleName, "checker");
    EXPECT_EQ(b.layerTable(bm2).m_pen->dashPattern(), (QList<double>{6, 2, 1, 2}));
    EXPECT_EQ(std::memcmp(b.getStipple("checker")->pattern, lib.tech()->getStipple("checker")->pattern, 128), 0);
    EXPECT_EQ(b.m_deviceMap.size(), 2);
    EXPECT_EQ(b.getNumConnLayers(), 1);
    EXPECT_DOUBLE_EQ(b.m_mfgGrid, 0.0025);
    EXPECT_EQ(back.m_dbuPerUU, 2000);
    EXPECT_EQ(back.m_libFileInt, 1234);
    EXPECT_EQ(back.m_modDate[5], 25);
    ASSERT_NE(back.getViaByName("V12"), nullptr);
    EXPECT_TRUE(back.getViaByName("V12")->getViaDefault());
    // Number 1 is the segment parameter that fillEverySection adds.
    EXPECT_EQ(back.getSegParam(1)->m_width, 140);
    EXPECT_EQ(back.getMPPRule("guard")->m_layers[0].m_offset, -20);
    EXPECT_EQ(back.dbFindViewByName("abstract")->type(), abstract);
    EXPECT_EQ(back.m_fileVersion, 730);
    // System layers keep the fill type of their record even when their
    // stipple name is the "empty" of a layer without one.
    for (short n = techFile::lastUserLayer + 1; n < techFile::numLayers; ++n)
        EXPECT_EQ(b.layerTable(n).m_fillType, lib.tech()->layerTable(n).m_fillType) << n;

    libHolder keepOwner("Keep");
    library& keep = *keepOwner.lib;
    // The same bytes with takeName off: the load succeeds and the library keeps the name it was
    // created with.
    ASSERT_TRUE(load(file, keep, false));
    EXPECT_STREQ(keep.libName(), "Keep");
}

// A user layer stands at the stacking position of its place in the file,
// whatever number it is given on reading: an old "drcMarker" layer listed
// first becomes the system layer "marker", and the next layer, numbered 0,
// keeps position 1.
TEST(libFile, userLayersTakeTheirListPositions)
{
    messageLog quietTest;
    libHolder theLib("Src");
    library& lib = *theLib.lib;
    techFile& t = *lib.tech();
    const short old = t.createLayer("drcMarker", "drawing", false);
    const short poly = t.createLayer("poly", "drawing", false);
    const short extra = t.createLayer("extra", "drawing", false);
    // Positions are handed out in order of creation, so poly, created second, stands at 1. The
    // checks after the load depend on this.
    ASSERT_EQ(t.getLayerByOrder(1), poly);
    EXPECT_FALSE(t.setLayerOrderPosition(extra, 1)) << "a position taken by another layer";
    ASSERT_TRUE(t.setLayerOrderPosition(extra, 2)) << "its own position";
    libHolder backOwner("Dst");
    library& back = *backOwner.lib;
    ASSERT_TRUE(load(saved(lib), back));
    techFile& r = *back.tech();
    // The first entry became a system layer, so no layer holds position 0 and the lookup gives -1.
    // The later layers do not move up to fill the gap.
    EXPECT_EQ(r.getLayerByOrder(0), -1);
    EXPECT_STREQ(r.layerTable(r.getLayerByOrder(1)).m_name, "poly");
    EXPECT_EQ(r.getLayerNum("poly", "drawing", false), 0);
    EXPECT_STREQ(r.layerTable(r.getLayerByOrder(2)).m_name, "extra");
    (void)old;
}

// The independent reading: Python's struct module decodes the whole file,
// pens and brushes included, and every field is checked against what the
// library holds.
TEST(libFile, goldenDecoderReadsEveryField)
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        GTEST_SKIP() << "python3 not found: the independent decoder of the library file is skipped";
    messageLog quietTest;
    libHolder theLib("Src");
    library& lib = *theLib.lib;
    fillEverySection(lib);
    const QByteArray file = saved(lib);
    libHolder backOwner("Dst");
    ASSERT_TRUE(load(file, *backOwner.lib));
    const QByteArray again = saved(*backOwner.lib);

    QTemporaryDir dir;
    // Writes the bytes to a file, runs the script on it and parses the JSON it prints. The checks
    // inside are EXPECT because the ASSERT macros return without a value, which a lambda returning
    // an object does not allow.
    auto decode = [&](const QByteArray& bytes, const char* name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closing flushes the data before the other process opens the file.
        f.close();
        QProcess run;
        // The last argument tells the script which QDataStream version the pens and brushes are
        // encoded in.
        run.start(python, {QString(TORVO_SOURCE_DIR) + "/tests/libvault/data/libfile_decode.py", f.fileName(),
                           QString::number(int(QDataStream::Qt_6_4))});
        EXPECT_TRUE(run.waitForFinished(60000));
        // Output that is not valid JSON gives an empty object, not an error.
        const QJsonObject out = QJsonDocument::fromJson(run.readAllStandardOutput()).object();
        EXPECT_FALSE(out.contains("error")) << out["error"].toString().toStdString();
        return out;
    };
    const QJsonObject d = decode(file, "a.lib");
    // Stops after a run that produced nothing; otherwise the lookups below would compare default
    // values.
    ASSERT_FALSE(d.isEmpty());
    techFile& t = *lib.tech();

    // The magic is larger than the greatest int, so toInt would give its default of 0. A double
    // holds it exactly.
    EXPECT_EQ(d["magic"].toDouble(), double(0xcad5afad));
    EXPECT_EQ(d["version"].toInt(), 730);
    const QJsonArray stipples = d["stipples"].toArray();
    int at = 0;
    // Walks the linked list and the decoded array in step, which also fixes the order of the
    // records as the order of the list.
    for (const cdb::stipple* st = t.getStippleTable(); st; st = st->next, ++at) {
        const QJsonObject o = stipples[at].toObject();
        EXPECT_EQ(o["name"].toString(), st->name);
        EXPECT_EQ(o["xbits"].toInt(), st->xbits);
        EXPECT_EQ(o["fill"].toInt(), int(st->fill));
        EXPECT_EQ(o["builtIn"].toInt(), int(st->builtIn));
    }
    EXPECT_EQ(at, stipples.size());
    EXPECT_EQ(stipples.last()["bits"].toString(), "aa55aa55f00ff00f");
    const QJsonArray lines = d["lineStyles"].toArray();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0]["name"].toString(), "longdash");
    EXPECT_EQ(lines[0]["style"].toInt(), int(Qt::CustomDashLine));
    EXPECT_EQ(lines[0]["dashes"].toArray().size(), 4);

    const QJsonArray layers = d["layers"].toArray();
    // Three user layers from fillEverySection and 41 system layers.
    ASSERT_EQ(layers.size(), 44);
    const QJsonObject m1 = layers[0].toObject();
    const short n1 = t.getLayerNum("metal1", "drawing", false);
    EXPECT_EQ(m1["name"].toString(), "metal1");
    EXPECT_EQ(m1["purpose"].toString(), "drawing");
    EXPECT_EQ(m1["stream"].toArray(), (QJsonArray{31, 2}));
    EXPECT_EQ(m1["pairs"].toArray(), (QJsonArray{QJsonArray{31, 2}, QJsonArray{131, 4}}));
    EXPECT_EQ(m1["visible"].toInt(), 0);
    // The packed colour has alpha in its top byte, here 0x280a141e. With alpha from 128 upwards it
    // would exceed an int, so the value goes through a double.
    EXPECT_EQ(quint32(m1["rgba"].toDouble()), QColor(10, 20, 30, 40).rgba());
    EXPECT_EQ(m1["width"].toInt(), 90);
    EXPECT_EQ(m1["wrongWayWidth"].toInt(), 120);
    EXPECT_EQ(m1["diagSpacing"].toInt(), 12);
    EXPECT_EQ(m1["holeArea"].toInt(), 7000);
    EXPECT_EQ(m1["eolWithin"].toInt(), 3);
    EXPECT_EQ(m1["edgeCap"].toDouble(), 2.5);
    EXPECT_EQ(m1["table"]["spaces"].toArray(),
              (QJsonArray{QJsonArray{100, 110}, QJsonArray{120, 130}, QJsonArray{140, 150}}));
    EXPECT_EQ(m1["offset"].toInt(), 100);
    EXPECT_EQ(m1["dir"].toInt(), int(t.getLayerDir(n1)));
    EXPECT_EQ(m1["rules"]["spacing"][0]["value"].toInt(), 77);
    EXPECT_EQ(m1["deviceMap"].toArray().size(), 2);
    // Alpha comes first in the stream, so QColor(10, 20, 30, 40) reads as 40, 10, 20, 30.
    EXPECT_EQ(m1["pen"]["brush"]["color"]["argb"].toArray(), (QJsonArray{40, 10, 20, 30}));
    EXPECT_EQ(m1["stipple"].toString(), t.layerTable(n1).m_stippleName);
    const QJsonObject via1 = layers[2].toObject();
    EXPECT_EQ(via1["rules"]["enclosure"][0]["flag"].toInt(), 1);
    EXPECT_EQ(via1["function"].toInt(), int(CUT));
    EXPECT_EQ(layers[1]["stipple"].toString(), "checker");
    EXPECT_EQ(layers[1]["pen"]["dashes"].toArray().size(), 4);
    // The last of the 44 records is the last entry of the layer table.
    EXPECT_EQ(layers[43]["name"].toString(), t.layerTable(techFile::numLayers - 1).m_name);

    EXPECT_EQ(d["name"].toString(), "Src");
    EXPECT_EQ(d["created"].toArray(), (QJsonArray{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(d["modified"].toArray(), (QJsonArray{20, 21, 22, 23, 24, 25}));
    EXPECT_EQ(d["dbuPerUU"].toInt(), 2000);
    EXPECT_EQ(d["dbUnit"].toDouble(), 5e-10);
    EXPECT_EQ(d["libFileInt"].toInt(), 1234);
    EXPECT_EQ(d["vias"][0]["name"].toString(), "V12");
    EXPECT_EQ(d["vias"][0]["layers"][0]["box"].toArray(), (QJsonArray{-5, -6, 7, 8}));
    EXPECT_EQ(d["vias"][0]["default"].toInt(), 1);
    EXPECT_EQ(d["segParams"][0]["style"].toInt(), 2);
    EXPECT_EQ(d["connections"][0].toArray(), (QJsonArray{0, 2, 1}));
    EXPECT_EQ(d["mppRules"][0]["name"].toString(), "guard");
    EXPECT_EQ(d["mppRules"][0]["maxWidth"].toInt(), 300);
    EXPECT_EQ(d["mppRules"][0]["layers"][0]["offset"].toInt(), -20);
    EXPECT_EQ(d["views"].toArray().size(), 2);
    EXPECT_EQ(d["mfgGrid"].toDouble(), 0.0025);

    // What a read library writes again equals the first file but for the
    // pens and brushes, which follow the colour.
    auto withoutDisplay = [](QJsonObject o) {
        o.remove("at");
        QJsonArray layersOut;
        // The loop works on copies of the layer objects, so the trimmed ones are collected and put
        // back as a new array below. The argument is a copy too, so the caller's object stays
        // whole.
        for (const QJsonValue& v : o["layers"].toArray()) {
            QJsonObject l = v.toObject();
            for (const char* key : {"at", "penAt", "pen", "brush"})
                l.remove(key);
            layersOut.append(l);
        }
        o["layers"] = layersOut;
        return o;
    };
    const QJsonObject a = withoutDisplay(d), bd = withoutDisplay(decode(again, "b.lib"));
    for (auto it = a.begin(); it != a.end(); ++it)
        EXPECT_EQ(it.value(), bd[it.key()]) << it.key().toStdString();
}

// A hand-made file of version 430: no built-in bytes, no dash lists, no
// valid flags, no rules after the single-layer ones, mpp rules repeated
// count times without offsets, no views and no grid.
TEST(libFile, oldVersionsRead)
{
    // The three versions fall on different sides of the steps tested below: 430 lies before those
    // at 500, 550, 560, 600 and 620, 619 lies just before the one at 620, and 699 lies after them.
    for (int version : {430, 619, 699}) {
        QByteArray bytes;
        {
            QDataStream s(&bytes, QIODevice::WriteOnly);
            s << quint32(0xcad5afad) << qint32(version);
            s << qint32(1);
            cdb::writeCStr(s, "dots");
            // From version 600 a stipple states its size, here 8 by 8 with 8 row bytes. Before
            // that there is no size and the pattern takes 32 bytes.
            if (version >= 600)
                s << qint32(8) << qint32(8);
            for (int i = 0; i < (version >= 600 ? 8 : 32); ++i)
                s << quint8(0x55);
            s << qint32(STIPPLE);
            s << qint8(1);
            s << qint32(1);
            cdb::writeCStr(s, "thick");
            // The line style ends with its pen style here. The byte and the dash list that a
            // current record has after it are not written.
            s << qint32(3) << qint32(Qt::DashLine);
            s << qint16(0);
            cdb::writeCStr(s, "old");
            cdb::writeCStr(s, "/nowhere");
            // Twelve date bytes, six for each of the two dates.
            for (int i = 0; i < 12; ++i)
                s << qint8(i);
            // The value 5 is refused as dbuPerUU and replaced by 1000. The checks below expect
            // m_libFileInt to be 1000 as well, not the 99 written here.
            s << qint32(5) << 1e-9 << qint32(99);
            s << qint16(2);
            for (int k = 0; k < 2; ++k) {
                cdb::writeCStr(s, "VA");
                // The last byte is the default flag, 0 in the first VA and 1 in the second. A flag
                // that reads false below therefore shows that the first via was kept.
                s << qint32(1) << qint16(1) << qint32(0) << qint32(0) << qint32(1) << qint32(1) << qint8(k);
            }
            s << qint16(0);
            s << qint32(0);
            // Below version 550 the whole list is repeated as many times as it has rules. Two
            // rules give 2 * 2 = 4 records: first, second, first, second.
            const int rules = version >= 550 ? 1 : 2;
            s << qint32(rules);
            for (int r = 0; r < (version >= 550 ? 1 : rules * rules); ++r) {
                cdb::writeCStr(s, r % 2 ? "second" : "first");
                s << qint32(1) << qint32(50) << qint16(1) << qint32(50) << qint32(0) << qint32(0)
                  << qint32(0) << qint32(0);
                // The part's offset is present from version 560 on.
                if (version >= 560)
                    s << qint32(0);
            }
            if (version >= 500) {
                s << qint32(49);
                cdb::writeCStr(s, "layout");
                // 71 stands where a view type is expected. The reader logs it and goes on, since
                // the load has to succeed and the view has to exist.
                s << qint32(71) << qint32(0);
            }
            // 619 is the last version without a grid, so its file ends before this.
            if (version >= 620)
                s << qint32(76) << 0.001;
        }
        messageLog log;
        libHolder theLib("L");
    library& lib = *theLib.lib;
        ASSERT_TRUE(load(bytes, lib)) << version << log.all();
        EXPECT_EQ(lib.m_fileVersion, version);
        EXPECT_NE(log.all().find("Bad dbuPerUU 5 - reset to 1000\n"), std::string::npos);
        EXPECT_EQ(lib.m_dbuPerUU, 1000);
        EXPECT_EQ(lib.m_libFileInt, 1000);
        EXPECT_EQ(lib.m_numVias, 1) << "the second VA is dropped";
        EXPECT_FALSE(lib.getViaByName("VA")->getViaDefault());
        EXPECT_NE(lib.tech()->getStipple("dots"), nullptr);
        if (version < 550) {
            EXPECT_NE(lib.getMPPRule("first"), nullptr);
            EXPECT_NE(lib.getMPPRule("second"), nullptr);
            // The repeated record of a rule must not add a second layer to it.
            EXPECT_EQ(lib.getMPPRule("first")->m_numLayers, 1u);
        }
        if (version >= 500) {
            EXPECT_NE(lib.dbFindViewByName("layout"), nullptr);
            EXPECT_NE(log.all().find("View type expected, got 71\n"), std::string::npos);
        }
    }
}

// Files of older versions written by an independent encoder (Python's
// struct module, from the file's description), with layer records: every
// field a version lacks keeps its default, every field it has is read, and
// the two-layer rules of versions 510 to 569 are read without being applied.
TEST(libFile, olderLayerRecordsFromAnIndependentEncoder)
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        GTEST_SKIP() << "python3 not found: the independent encoder of old library files is skipped";
    QTemporaryDir dir;
    // Takes the default from a fresh library, so the test does not depend on its value. The holder
    // ends with the lambda and just the number is kept.
    const int unsetWrongWay = [] {
        libHolder fresh("Fresh");
        return fresh.lib->tech()->getLayerWrongWayWidth(0);
    }();
    for (int v : {220, 415, 450, 505, 560, 629, 699}) {
        const QString file = dir.filePath(QString::number(v));
        QProcess run;
        run.start(python, {QString(TORVO_SOURCE_DIR) + "/tests/libvault/data/libfile_encode_old.py",
                           QString::number(v), file});
        ASSERT_TRUE(run.waitForFinished(60000));
        ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();

        messageLog log;
        libHolder theLib("L");
        library& lib = *theLib.lib;
        ASSERT_TRUE(load(bytes, lib)) << v << log.all();
        EXPECT_EQ(lib.m_fileVersion, v);
        // A retry would mean that the first pass had misread the records, even if the load
        // succeeded in the end.
        EXPECT_EQ(log.all().find("attempting to read using old format"), std::string::npos) << v;
        techFile& t = *lib.tech();

        // Without names (version 220) the layers take the first free slots.
        const short m1 = v > 220 ? t.getLayerNum("metal1", "drawing", false) : short(0);
        const short cut = v > 220 ? t.getLayerNum("via1", "drawing", false) : short(1);
        ASSERT_GE(m1, 0) << v;
        ASSERT_GE(cut, 0) << v;
        EXPECT_TRUE(t.layerTable(m1).m_defined) << v;
        EXPECT_EQ(t.getLayerGdsLayer(m1), 31) << v;
        EXPECT_EQ(t.getLayerDataType(m1), 2) << v;
        EXPECT_EQ(t.getLayerWidth(m1), 90) << v;
        EXPECT_EQ(t.getLayerSpacing(m1), 100) << v;
        EXPECT_FALSE(t.layerTable(m1).m_visible) << v;
        EXPECT_EQ(t.color(m1).rgba(), QColor(10, 20, 30, 40).rgba()) << v;
        EXPECT_EQ(t.layerTable(m1).m_fillType, SOLID) << v;
        EXPECT_EQ(t.getLayerWidth(cut), 20) << v;
        EXPECT_STREQ(t.layerTable(cut).m_stippleName, "dots") << v;
        ASSERT_NE(t.getStipple("dots"), nullptr) << v;
        // A stipple without a stored size is read as 16 by 16, which matches its 32 bytes.
        EXPECT_EQ(t.getStipple("dots")->xbits, v >= 600 ? 8 : 16) << v;
        const cdb::lineStyle* thick = t.getLineStyle(cut);
        ASSERT_NE(thick, nullptr) << v;
        EXPECT_STREQ(thick->name, "thick") << v;
        EXPECT_EQ(thick->width, 3) << v;

        // The encoded byte is false, so a true value shows that the default was left alone in
        // versions without the byte.
        EXPECT_EQ(t.layerTable(m1).m_valid, v < 580) << v << ": the valid byte is read from 580 on";
        EXPECT_EQ(t.getLayerResistance(m1), v >= 460 ? 0.25 : 0.0) << v;
        EXPECT_EQ(t.getLayerPitch(m1), v >= 460 ? 200 : 0) << v;
        EXPECT_EQ(t.getLayerArea(m1), v >= 460 ? 5000 : 0) << v;
        EXPECT_EQ(t.m_deviceMap.size(), v >= 470 ? 1 : 0) << v;
        // Compares equality with 77 and not the value itself, because the spacing without a rule
        // is not fixed here. Version 560 has to give false although its file contains such rules.
        EXPECT_EQ(t.get2LayerSpacing(m1, cut) == 77, v >= 570) << v;
        EXPECT_EQ(t.getLayerOffset(m1), v >= 630 ? 100 : 0) << v;
        const auto* pairs = t.getLayerGDSPair(m1);
        // A layer may have no pair list, so a null pointer counts as not having the extra pair.
        const bool extraPair = pairs && std::find(pairs->begin(), pairs->end(), std::pair<int16_t, int16_t>(131, 4))
            != pairs->end();
        EXPECT_EQ(extraPair, v >= 670) << v;
        EXPECT_EQ(t.getLayerWrongWayWidth(m1), v >= 680 ? 120 : unsetWrongWay) << v;
        EXPECT_EQ(t.getLayerDiagSpacing(m1), v >= 690 ? 12 : 0) << v;
        EXPECT_EQ(t.getLayerHoleArea(m1), v >= 690 ? 7000 : 0) << v;

        EXPECT_STREQ(lib.libName(), "old") << v;
        EXPECT_EQ(lib.m_dbuPerUU, 2000) << v;
        EXPECT_EQ(lib.m_libFileInt, 77) << v;
        EXPECT_EQ(lib.m_modDate[5], 25) << v;
        ASSERT_NE(lib.getViaByName("VA"), nullptr) << v;
        EXPECT_TRUE(lib.getViaByName("VA")->getViaDefault()) << v;
        ASSERT_NE(lib.getSegParam(1), nullptr) << v;
        EXPECT_EQ(lib.getSegParam(1)->m_width, 140) << v;
        EXPECT_EQ(t.getNumConnLayers(), v >= 420 ? 1 : 0) << v;
        const cdb::mppRule* rule = lib.getMPPRule("guard");
        EXPECT_EQ(rule != nullptr, v >= 430) << v;
        // Versions below 430 have no rule, so the pointer is null for them.
        if (rule) {
            EXPECT_EQ(rule->m_layers[0].m_space, 40) << v;
            EXPECT_EQ(rule->m_layers[0].m_offset, v >= 560 ? -20 : 0) << v;
        }
        EXPECT_EQ(lib.dbFindViewByName("layout") != nullptr, v >= 500) << v;
        EXPECT_EQ(t.m_mfgGrid == 0.0025, v >= 620) << v;
    }
}

// The old stream versions: with TORVO_WRITE_48_LIBS everything from the
// first pen on goes out at stream version 12, which a reader with
// TORVO_READ_48_LIBS takes back; a file whose layer names stay null after
// the old-format retries fails after two of them.
TEST(libFile, oldStreamVersionsAndRetries)
{
    messageLog quietTest;
    libHolder srcOwner("Src");
    library& src = *srcOwner.lib;
    fillEverySection(src);
    const QByteArray modern = saved(src);
    // The variable is set around this one save, so the saves further down use the current stream
    // version again.
    qputenv("TORVO_WRITE_48_LIBS", "1");
    const QByteArray old = saved(src);
    qunsetenv("TORVO_WRITE_48_LIBS");
    EXPECT_NE(old, modern);
    EXPECT_EQ(old.left(64), modern.left(64)) << "the header and stipples do not change";

    // Without Python just this decoding step is left out; the rest of the test still runs.
    const QString python = QStandardPaths::findExecutable("python3");
    if (!python.isEmpty()) {
        QTemporaryDir dir;
        QFile f(dir.filePath("old.lib"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
        f.close();
        QProcess run;
        run.start(python, {QString(TORVO_SOURCE_DIR) + "/tests/libvault/data/libfile_decode.py", f.fileName(), "12"});
        ASSERT_TRUE(run.waitForFinished(60000));
        const QJsonObject d = QJsonDocument::fromJson(run.readAllStandardOutput()).object();
        EXPECT_FALSE(d.contains("error")) << d["error"].toString().toStdString();
        EXPECT_EQ(d["dbuPerUU"].toInt(), 2000) << "the fields after the pens are where version 12 puts them";
        EXPECT_EQ(d["mfgGrid"].toDouble(), 0.0025);
    }

    qputenv("TORVO_READ_48_LIBS", "1");
    messageLog log;
    libHolder backOwner("Back");
    const bool read = load(old, *backOwner.lib);
    // Unset before the assertion. A failed ASSERT leaves the test at once, and the variable would
    // otherwise stay set for the tests that follow.
    qunsetenv("TORVO_READ_48_LIBS");
    ASSERT_TRUE(read) << log.all();
    EXPECT_EQ(log.all().find("attempting to read using old format"), std::string::npos);
    libHolder modernOwner("Modern");
    ASSERT_TRUE(load(modern, *modernOwner.lib));
    // Both libraries are saved again at the current stream version, so the bytes can be compared
    // although the two input files differ.
    EXPECT_EQ(firstDifference(saved(*backOwner.lib), saved(*modernOwner.lib)), "none")
        << "both forms read back to the same library";

    // A first layer without a name: two retries at the old stream version,
    // then the file is refused.
    QByteArray bytes;
    {
        QDataStream s(&bytes, QIODevice::WriteOnly);
        // Current version, no stipples, no line styles and one layer, so the null name below is
        // the first thing a layer record offers.
        s << quint32(0xcad5afad) << qint32(730) << qint32(0) << qint32(0) << qint16(1);
        cdb::writeCStr(s, nullptr);
        cdb::writeCStr(s, "drawing");
        // Streaming a QByteArray puts its 32-bit length in front, so 204 bytes follow the purpose.
        // They give the retries something to read past the names.
        s << QByteArray(200, '\0');
    }
    // Drops the messages of the loads above, so that the count below covers this file alone.
    log.clear();
    libHolder nullOwner("Null");
    EXPECT_FALSE(load(bytes, *nullOwner.lib));
    size_t retries = 0;
    for (const std::string& line : messageLog::lines())
        retries += line.find("Bad library version, attempting to read using old format...") != std::string::npos;
    EXPECT_EQ(retries, 2u) << log.all();
    EXPECT_NE(log.all().find("Library file mem cannot be read\n"), std::string::npos);
}

// Goes from the front of the file inwards: bad headers, a bad pen style, a file cut at many
// lengths and single bytes overwritten. Besides the expected refusals, load checks that nothing is
// thrown in any of these cases.
TEST(libFile, refusedHeadersAndHostileBytes)
{
    struct headerCase {
        const char* hex;
        const char* message;
    } headers[] = {
        {"cad5afae000002da", "Bad magic cad5afae in header for file mem\n"},
        {"cad5afad000000db", "Bad version 219 for file mem\n"},
        {"cad5afad000002db", "Bad version 731 for file mem\n"},
        {"cad5afad", "Bad version 0 for file mem\n"},
    };
    // The versions 219 and 731 lie just outside the accepted range of 220 to 730. In the last case
    // the file ends after the magic, so the version reads as 0 and is refused by the same check.
    for (const headerCase& h : headers) {
        messageLog log;
        libHolder theLib("L");
    library& lib = *theLib.lib;
        EXPECT_FALSE(load(QByteArray::fromHex(h.hex), lib));
        EXPECT_NE(log.all().find(h.message), std::string::npos) << log.all();
    }

    // A line style whose pen style is no Qt pen style is refused.
    for (int style : {-1, 7, 32770}) {
        QByteArray bytes;
        {
            QDataStream s(&bytes, QIODevice::WriteOnly);
            s << quint32(0xcad5afad) << qint32(730) << qint32(0) << qint32(1);
            cdb::writeCStr(s, "odd");
            // Qt's pen styles run from 0 (Qt::NoPen) to 6 (Qt::CustomDashLine), so -1 and 7 are
            // the nearest values outside.
            s << qint32(1) << qint32(style) << qint8(0) << quint32(0) << qint16(0);
        }
        messageLog log;
        libHolder theLib("L");
        EXPECT_FALSE(load(bytes, *theLib.lib)) << style;
        EXPECT_NE(log.all().find("Library file mem cannot be read\n"), std::string::npos) << style;
    }

    libHolder srcOwner("Src");
    library& src = *srcOwner.lib;
    const short m1 = src.tech()->createLayer("metal1", "drawing", false);
    // The table adds lists of variable length to the file, so cuts and altered bytes can also fall
    // among their counts and entries.
    src.tech()->setLayerSpacingTable(m1, {0, 500}, {0, 200}, {1, 2, 3, 4});
    src.dbCreateView("layout", maskLayout);
    const QByteArray file = saved(src);
    messageLog quiet;
    // Every truncation fails cleanly; the last cut loses only the grid.
    for (int cut = 0; cut < file.size(); cut += (cut < 64 ? 1 : 211)) {
        libHolder theLib("L");
    library& lib = *theLib.lib;
        // Lengths up to 64 are tried one by one, which covers cuts inside the magic, the version
        // and the first count. After that the step is 211: 64, 275, 486 and so on.
        EXPECT_FALSE(load(file.left(cut), lib)) << cut;
    }
    // Huge counts in every position are refused by the bytes left.
    for (int at = 8; at + 4 <= file.size(); at += 97) {
        // Starts from the intact file each time, so one altered byte is tested at a time. The
        // positions begin at 8, after the magic and version.
        QByteArray bad = file;
        // As the top byte of a big-endian 32-bit count, 0x7f makes it at least 2130706432, far
        // more than the file can hold. The step of 97 is not a multiple of 4, so the alignment
        // changes from one position to the next.
        bad[at] = char(0x7f);
        libHolder theLib("L");
    library& lib = *theLib.lib;
        // The result is not checked, because the byte may also land in a name or a colour, where
        // the file can still be read. What counts is that load returns without an exception.
        load(bad, lib);
    }
}

} // namespace
