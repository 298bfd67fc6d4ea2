/*
 * Checks the display part of a technology table: the named lists of stipples and line styles, and
 * the colour, fill, pen, brush and dim factor of the layer slots 0 to 4095. A slot refers to list
 * entries by name but keeps its own 128-byte copy of the stipple bits, so the lists and the slots
 * have to be checked separately. Some setters also rebuild the slot's pen or brush and others
 * leave them as they were, and a global GUI flag decides whether a bitmap brush is made. The tests
 * start from a fresh table with its built-in entries and compare captured log text where a call
 * must report something.
 */
#include <gtest/gtest.h>

#include <QBitmap>
#include <QBrush>
#include <QImage>
#include <QPen>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db_Techfile.h"
#include "db_testlog.h"
#include "db_testutil.h"

using cdb::techFile;
using store = std::array<unsigned char, 128>;

namespace {

struct TechDisplayTest : ::testing::Test {
    // Declared before the table, so it is there while the table is built and is destroyed after
    // it.
    messageLog log;
    std::unique_ptr<techFile> tech = std::make_unique<techFile>();
    bool savedGui = db::m_hasGui;
    // The flag is global, so it is put back in the destructor, which also runs when an ASSERT ends
    // a test early.
    ~TechDisplayTest() override { db::m_hasGui = savedGui; }
};

store expand(const std::vector<unsigned char>& src, int xbits, int ybits)
{
    store out;
    // The filler makes bytes that extendBits fails to write show up: they would read 0xAB instead
    // of a pattern byte or 0.
    out.fill(0xAB);
    unsigned char* dest = out.data();
    techFile::extendBits(dest, src.data(), xbits, ybits);
    return out;
}

// Pixel (column c, row r) of a stipple store.
bool pixel(const unsigned char* bits, int c, int r)
{
    // A row takes 4 bytes and the lowest bit is the leftmost column, so column 9 of row 2 is bit 1
    // of byte 2 * 4 + 1 = 9.
    return bits[r * 4 + c / 8] & (1u << (c % 8));
}

} // namespace

TEST_F(TechDisplayTest, BuiltInStipplesAndLineStylesInListOrder)
{
    const char* stipples[] = {"zagl", "zagr",  "zagl1", "zagr1", "zagl2", "zagr2",
                              "dots1", "dots2", "dots3", "dots4", "solid", "empty",
                              "blank", "cross", "X",     "brick"};
    lyrFillType fills[] = {STIPPLE, STIPPLE, STIPPLE, STIPPLE, STIPPLE, STIPPLE, STIPPLE, STIPPLE,
                           STIPPLE, STIPPLE, SOLID,   HOLLOW,  HOLLOW,  CROSSED, CROSSED, STIPPLE};
    int i = 0;
    for (cdb::stipple* s = tech->getStippleTable(); s; s = s->next, ++i) {
        // Stops the test before a list that has grown too long reads past the end of the expected
        // arrays.
        ASSERT_LT(i, 16);
        EXPECT_STREQ(s->name, stipples[i]);
        EXPECT_EQ(s->fill, fills[i]) << s->name;
        EXPECT_TRUE(s->builtIn);
        EXPECT_EQ(s->xbits, 16);
        EXPECT_EQ(s->ybits, 16);
    }
    EXPECT_EQ(i, 16);
    EXPECT_EQ(tech->stippleCount(), 16);

    // "zagl" row 0 is 8888: columns 3, 7, 11 and 15, repeated every 16.
    const unsigned char* zagl = tech->getStipple("zagl")->pattern;
    for (int c = 0; c < 32; ++c)
        EXPECT_EQ(pixel(zagl, c, 0), c % 4 == 3) << c;
    EXPECT_TRUE(pixel(zagl, 2, 1));
    // The 16 rows repeat down the 32-row store, so row 16 equals row 0, where column 3 is set.
    EXPECT_TRUE(pixel(zagl, 3, 16));
    const unsigned char* brick = tech->getStipple("brick")->pattern;
    // The set column moves from 5 in row 1 to 9 in row 5, so swapped or misplaced rows would be
    // noticed.
    EXPECT_TRUE(pixel(brick, 5, 1));
    EXPECT_TRUE(pixel(brick, 9, 5));
    EXPECT_FALSE(pixel(brick, 5, 5));

    const char* lines[] = {"dashdotdot", "dashdot", "dotted2", "dotted",     "dashed2",
                           "dashed",     "thick",   "thicksolid", "plain"};
    int widths[] = {0, 0, 2, 0, 2, 0, 2, 4, 0};
    // These are Qt pen style numbers, from 1 for a solid line to 5 for dash-dot-dot. Built-in
    // styles need no dash list because none of them uses the custom style.
    int styles[] = {5, 4, 3, 3, 2, 2, 1, 1, 1};
    i = 0;
    for (cdb::lineStyle* ls = tech->getLineTable(); ls; ls = ls->next, ++i) {
        ASSERT_LT(i, 9);
        EXPECT_STREQ(ls->name, lines[i]);
        EXPECT_EQ(ls->width, widths[i]);
        EXPECT_EQ(ls->style, styles[i]);
        EXPECT_TRUE(ls->builtIn);
        EXPECT_TRUE(ls->dashes.isEmpty());
    }
    EXPECT_EQ(i, 9);
    EXPECT_EQ(tech->lineStyleCount(), 9);
}

TEST_F(TechDisplayTest, SystemLayerDisplayDefaults)
{
    // A null stipple or line name means that the layer's name pointer is null; EXPECT_STREQ
    // accepts null only against null.
    struct {
        short slot;
        int r, g, b, a;
        lyrFillType fill;
        const char* stipple;
        const char* line;
        int pen, width;
    } cases[] = {
        {4055, 96, 96, 96, 255, SOLID, "solid", nullptr, 1, 0},
        {4056, 111, 64, 38, 255, SOLID, "solid", nullptr, 1, 0},
        {4064, 217, 230, 255, 255, SOLID, "solid", nullptr, 1, 0},
        {4065, 255, 0, 255, 255, HOLLOW, nullptr, nullptr, 1, 0},
        {4066, 128, 255, 0, 255, HOLLOW, nullptr, nullptr, 1, 0},
        {4067, 255, 136, 0, 255, HOLLOW, nullptr, "dashed2", 4, 0},
        {4068, 255, 128, 0, 255, SOLID, "solid", nullptr, 1, 0},
        {4069, 255, 192, 242, 255, SOLID, "solid", nullptr, 1, 0},
        {4076, 255, 230, 192, 255, SOLID, "solid", nullptr, 1, 0},
        {4077, 0, 204, 102, 255, SOLID, "solid", nullptr, 1, 0},
        {4078, 255, 0, 255, 255, SOLID, nullptr, nullptr, 1, 0},
        {4079, 128, 0, 128, 255, HOLLOW, nullptr, nullptr, 1, 0},
        {4080, 68, 170, 0, 255, HOLLOW, nullptr, nullptr, 1, 0},
        {4081, 0, 255, 255, 128, HOLLOW, nullptr, nullptr, 1, 0},
        {4082, 255, 0, 255, 255, HOLLOW, nullptr, nullptr, 1, 2},
        {4083, 0, 192, 0, 255, HOLLOW, nullptr, nullptr, 1, 0},
        {4084, 0, 255, 255, 255, SOLID, "solid", nullptr, 1, 0},
        {4085, 255, 0, 0, 255, SOLID, "solid", nullptr, 1, 0},
        {4086, 255, 255, 255, 255, HOLLOW, nullptr, nullptr, 1, 0},
        {4087, 255, 255, 0, 255, HOLLOW, nullptr, nullptr, 1, 0},
        {4088, 255, 255, 255, 255, HOLLOW, nullptr, "thick", 1, 0},
        {4089, 0, 128, 0, 128, SOLID, "solid", "dotted", 3, 1},
        {4090, 128, 128, 128, 128, SOLID, "solid", "dotted", 3, 1},
        {4091, 128, 128, 128, 255, SOLID, "solid", nullptr, 1, 0},
        {4092, 255, 255, 0, 255, HOLLOW, nullptr, nullptr, 1, 0},
        {4093, 128, 128, 255, 255, HOLLOW, nullptr, nullptr, 1, 0},
        {4094, 0, 128, 0, 255, HOLLOW, nullptr, nullptr, 1, 0},
        {4095, 0, 0, 0, 255, SOLID, nullptr, nullptr, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        const cdb::Layer& l = tech->layerTable(c.slot);
        EXPECT_EQ(tech->color(c.slot), QColor(c.r, c.g, c.b, c.a));
        EXPECT_EQ(l.m_fillType, c.fill);
        EXPECT_STREQ(l.m_stippleName, c.stipple);
        EXPECT_STREQ(l.m_lineStyleName, c.line);
        EXPECT_EQ(tech->getLineType(c.slot), c.pen);
        EXPECT_EQ(tech->getLineWidth(c.slot), c.width);
        // These slots have no bits of their own, even where the stipple name is solid.
        EXPECT_EQ(tech->getStipple(c.slot), nullptr);
        ASSERT_NE(tech->getPen(c.slot), nullptr);
        EXPECT_EQ(tech->getPen(c.slot)->style(), Qt::PenStyle(c.pen));
        EXPECT_EQ(tech->getPen(c.slot)->width(), c.width);
        // The brush follows the fill type alone: slots 4078 and 4095 are solid without naming a
        // stipple.
        EXPECT_EQ(tech->getBrush(c.slot)->style(),
                  c.fill == SOLID ? Qt::SolidPattern : Qt::NoBrush);
        EXPECT_EQ(tech->getLayerDimFactor(c.slot), 30);
    }
}

TEST_F(TechDisplayTest, UserLayersGetBrightHalfTransparentColoursAndZigZags)
{
    // Covers the low slots and 4054, the last one before the first system slot checked above,
    // 4055.
    for (short i : {short(0), short(1), short(2), short(1001), short(4054)}) {
        SCOPED_TRACE(i);
        QColor c = tech->color(i);
        // The colours are tested against lower bounds only; the half transparency, alpha 128, is
        // exact.
        EXPECT_GE(c.red(), 128);
        EXPECT_GE(c.green(), 128);
        EXPECT_GE(c.blue(), 80);
        EXPECT_EQ(c.alpha(), 128);
        // Even slots lean one way and odd slots the other, so 1001 gets zagl2 and 4054 gets zagr2.
        const char* want = i % 2 == 0 ? "zagr2" : "zagl2";
        EXPECT_STREQ(tech->layerTable(i).m_stippleName, want);
        EXPECT_EQ(tech->getFillType(i), STIPPLE);
        ASSERT_NE(tech->getStipple(i), nullptr);
        // The slot's array is a copy, so the contents are compared and not the addresses.
        EXPECT_EQ(std::memcmp(tech->getStipple(i), tech->getStipple(want)->pattern, 128), 0);
        EXPECT_EQ(tech->getBrush(i)->style(), Qt::NoBrush);
        EXPECT_EQ(tech->getStippleBits(i), 16);
    }
    // Slots just outside 0 to 4095 report 16 and must not index the table.
    EXPECT_EQ(tech->getStippleBits(-1), 16);
    EXPECT_EQ(tech->getStippleBits(4096), 16);
}

TEST_F(TechDisplayTest, ExtendBitsForEverySize)
{
    // Bytes run from 1 to 128, distinct and never 0, so a wrong source index and cleared padding
    // can be told apart.
    std::vector<unsigned char> src(128);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = (unsigned char)(i + 1);

    store s32 = expand(src, 32, 32);
    EXPECT_EQ(std::memcmp(s32.data(), src.data(), 128), 0);

    // A 24-bit row has 3 source bytes. The fourth byte and the rows beyond the given height are
    // cleared; this width is not repeated.
    for (int rows : {24, 16}) {
        SCOPED_TRACE(rows);
        store s = expand(src, 24, rows);
        for (int r = 0; r < 32; ++r)
            for (int b = 0; b < 4; ++b)
                EXPECT_EQ(s[r * 4 + b], r < rows && b < 3 ? src[r * 3 + b] : 0) << r << "," << b;
    }
    // Width 16 is repeated across and down: with 8 rows, row 9 is source row 1, that is bytes 2
    // and 3, written twice.
    for (int rows : {16, 8}) {
        SCOPED_TRACE(rows);
        store s = expand(src, 16, rows);
        for (int r = 0; r < 32; ++r) {
            int from = r % rows;
            EXPECT_EQ(s[r * 4 + 0], src[from * 2]);
            EXPECT_EQ(s[r * 4 + 1], src[from * 2 + 1]);
            EXPECT_EQ(s[r * 4 + 2], src[from * 2]);
            EXPECT_EQ(s[r * 4 + 3], src[from * 2 + 1]);
        }
    }
    // One source byte covers 8 columns, so it is written four times per row, and the 8 rows come
    // round four times.
    store s8 = expand(src, 8, 8);
    for (int r = 0; r < 32; ++r)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(s8[r * 4 + b], src[r % 8]);

    // A 4 x 4 pattern fills all 32 rows, each nibble doubled.
    store s4 = expand({0x1, 0x2, 0x4, 0x8}, 4, 4);
    for (int r = 0; r < 32; ++r)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(s4[r * 4 + b], (unsigned char)(0x11u << (r % 4))) << r;

    // An unhandled size is logged, then copied as it comes: 12 / 8 = 1 byte per row times 10 rows
    // gives 10 bytes, and the rest is cleared.
    store odd = expand(src, 12, 10);
    EXPECT_EQ(log.all(), "# ERROR: extendBits: unhandled size xbits = 12 ybits = 10\n");
    EXPECT_EQ(std::memcmp(odd.data(), src.data(), 10), 0);
    EXPECT_EQ(odd[10], 0);
    // 64 by 64 would be 512 bytes; the copy is limited to the 128 the store can hold.
    store huge = expand(src, 64, 64);
    EXPECT_EQ(std::memcmp(huge.data(), src.data(), 128), 0);
    // A negative size copies nothing, but the store is still cleared.
    store negative = expand(src, -8, 4);
    EXPECT_EQ(negative[0], 0);

    unsigned char* nullDest = nullptr;
    unsigned char buffer[128];
    unsigned char* dest = buffer;
    // The whole text is compared, including the file and line it names, so a change to either
    // makes this fail.
    EXPECT_EQ(thrownText([&] { techFile::extendBits(dest, nullptr, 8, 8); }),
              "NULL Pointer: srcbits\n [file db_Techfile line 2460]\n");
    EXPECT_EQ(thrownText([&] { techFile::extendBits(nullDest, src.data(), 8, 8); }),
              "NULL Pointer: destbits\n [file db_Techfile line 2461]\n");
}

TEST_F(TechDisplayTest, CrossDetection)
{
    // Row 0 sets bits 0 and 7, row 1 bits 1 and 6, and so on: two diagonals crossing in the
    // middle.
    store cross8 = expand({0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, 8, 8);
    EXPECT_TRUE(techFile::checkIfCross(cross8.data(), 8, 8));
    // The same bits declared as 16 by 16 are four small crosses, not one large one, so the
    // declared size matters.
    EXPECT_FALSE(techFile::checkIfCross(cross8.data(), 16, 16));
    EXPECT_FALSE(techFile::checkIfCross(cross8.data(), 8, 4));
    EXPECT_FALSE(techFile::checkIfCross(tech->getStipple("cross")->pattern, 16, 16));
    std::vector<unsigned char> cross16(32);
    for (int r = 0; r < 16; ++r) {
        // Row 0 gives 0x8001, stored low byte first as 0x01, 0x80 to match the bit order of the
        // store.
        uint16_t v = uint16_t((1u << r) | (1u << (15 - r)));
        cross16[size_t(r * 2)] = uint8_t(v);
        cross16[size_t(r * 2 + 1)] = uint8_t(v >> 8);
    }
    store s16 = expand(cross16, 16, 16);
    EXPECT_TRUE(techFile::checkIfCross(s16.data(), 16, 16));
    // Byte 77 is 19 * 4 + 1, so this sets column 8 in row 19. That row repeats row 3, which has
    // only columns 3 and 12 set, and one stray pixel among the repeated rows is enough to fail.
    s16[77] ^= 1;
    EXPECT_FALSE(techFile::checkIfCross(s16.data(), 16, 16));
}

TEST_F(TechDisplayTest, StippleEntries)
{
    std::vector<unsigned char> ones(32, 0xff);
    cdb::stipple* zagl = tech->getStipple("zagl");
    // Adding a known name changes the entry in place and returns the same pointer. It stays
    // built-in although false is passed.
    EXPECT_EQ(tech->addStipple("zagl", SOLID, ones.data(), false, 16, 16), zagl);
    EXPECT_EQ(tech->stippleCount(), 16);
    EXPECT_EQ(zagl->fill, SOLID);
    EXPECT_TRUE(zagl->builtIn);
    // The 32 source bytes have been expanded over the full store, so a byte far past the input is
    // set as well.
    EXPECT_EQ(zagl->pattern[100], 0xff);

    cdb::stipple* mine = tech->addStipple("mine", STIPPLE, ones.data(), false, 8, 8);
    EXPECT_EQ(tech->stippleCount(), 17);
    // New stipples go to the end of the list, which keeps the order of the existing entries.
    cdb::stipple* last = tech->getStippleTable();
    while (last->next)
        last = last->next;
    EXPECT_EQ(last, mine);
    tech->setStippleType("mine", true);
    EXPECT_TRUE(mine->builtIn);
    EXPECT_EQ(tech->getStipple(nullptr), nullptr);
    EXPECT_EQ(tech->getStipple("Mine"), nullptr);

    // The slot takes over the name, the bits and the size of the entry; width 8 replaces the
    // default 16.
    tech->setStipple(3, "mine");
    EXPECT_STREQ(tech->layerTable(3).m_stippleName, "mine");
    EXPECT_EQ(tech->getStippleBits(3), 8);
    EXPECT_EQ(tech->getStipple(3)[5], 0xff);
    tech->setStipple(4, "solid");
    EXPECT_EQ(tech->getFillType(4), SOLID);
    EXPECT_EQ(tech->getBrush(4)->style(), Qt::SolidPattern);
    // A name that isn't in the list is still stored, while the fill type stays as it was.
    tech->setStipple(5, "missing");
    EXPECT_STREQ(tech->layerTable(5).m_stippleName, "missing");
    EXPECT_EQ(tech->getFillType(5), STIPPLE);
}

TEST_F(TechDisplayTest, FillPatternsChooseTheirFillType)
{
    std::vector<unsigned char> full(128, 0xff), empty(128, 0);
    // The patterns are expanded before they are passed on: setFillPattern receives a full 128-byte
    // store, and the size says how large the repeated tile is.
    store zig = expand({1, 2, 4, 8, 16, 32, 64, 128}, 8, 8);
    store cross = expand({0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, 8, 8);

    // Without a name one is made from the next entry number: 16 built-in stipples give custom17.
    // Bits that are all set make the fill solid.
    cdb::stipple* s = tech->setFillPattern(3, full.data(), false, nullptr, 32, 32);
    EXPECT_STREQ(s->name, "custom17");
    EXPECT_EQ(s->fill, SOLID);
    EXPECT_EQ(tech->getFillType(3), SOLID);
    EXPECT_STREQ(tech->layerTable(3).m_stippleName, "custom17");
    EXPECT_EQ(tech->getBrush(3)->style(), Qt::SolidPattern);

    // No set bit gives a hollow fill, and two diagonals below give a crossed one. Other patterns
    // remain stipples.
    tech->setFillPattern(4, empty.data(), false, "none", 32, 32);
    EXPECT_EQ(tech->getFillType(4), HOLLOW);
    tech->setFillPattern(5, cross.data(), false, "x8", 8, 8);
    EXPECT_EQ(tech->getFillType(5), CROSSED);
    tech->setFillPattern(6, zig.data(), false, "zig", 8, 8);
    EXPECT_EQ(tech->getFillType(6), STIPPLE);
    EXPECT_EQ(std::memcmp(tech->getStipple(6), zig.data(), 128), 0);

    // An existing entry only takes the new size; a missing one is made.
    cdb::stipple* zagl = tech->getStipple("zagl");
    EXPECT_EQ(tech->setFillPattern(7, zig.data(), true, "zagl", 8, 8), zagl);
    EXPECT_EQ(zagl->xbits, 8);
    // The entry was resized, but the slot keeps the stipple name it started with.
    EXPECT_STREQ(tech->layerTable(7).m_stippleName, "zagl2");
    int count = tech->stippleCount();
    // Cleared so that the comparison below sees only the warning about the missing name.
    log.clear();
    cdb::stipple* made = tech->setFillPattern(7, zig.data(), true, "ghost", 8, 8);
    EXPECT_STREQ(made->name, "ghost");
    EXPECT_EQ(tech->stippleCount(), count + 1);
    EXPECT_EQ(log.all(), "# WARNING: Stipple ghost not found!\n");
    // 4096 is one past the last slot, so nothing is changed and null comes back.
    EXPECT_EQ(tech->setFillPattern(4096, zig.data(), false, "x", 8, 8), nullptr);
}

TEST_F(TechDisplayTest, FillTypesAndFillStyles)
{
    tech->setFillType(3, SOLID);
    EXPECT_STREQ(tech->layerTable(3).m_stippleName, "solid");
    // setFillType changes type and name but does not rebuild the brush, unlike changeFillStyle
    // further down.
    EXPECT_EQ(tech->getBrush(3)->style(), Qt::NoBrush);
    tech->setFillType(3, CROSSED);
    EXPECT_STREQ(tech->layerTable(3).m_stippleName, "cross");
    tech->setFillType(3, HOLLOW);
    EXPECT_STREQ(tech->layerTable(3).m_stippleName, "empty");

    // The slot owns this array. It is freed here and the pointer cleared at once, so that
    // setFillType finds no bits and has to allocate them.
    delete[] tech->getStipple(8);
    tech->layerTable(8).m_stipple = nullptr;
    tech->setFillType(8, SOLID);
    ASSERT_NE(tech->getStipple(8), nullptr);
    EXPECT_EQ(tech->getStipple(8)[127], 0xff);

    // changeFillStyle updates bits, type, name and brush together.
    tech->changeFillStyle(9, tech->getStipple("solid"));
    EXPECT_EQ(tech->getBrush(9)->style(), Qt::SolidPattern);
    EXPECT_EQ(tech->getStipple(9)[0], 0xff);
    EXPECT_EQ(tech->getFillType(9), SOLID);
    tech->changeFillStyle(9, tech->getStipple("blank"));
    EXPECT_EQ(tech->getStipple(9)[0], 0);
    EXPECT_EQ(tech->getFillType(9), HOLLOW);
    EXPECT_STREQ(tech->layerTable(9).m_stippleName, "blank");

    // Asking a slot without bits for its pattern creates a cleared one and turns the fill type to
    // STIPPLE, so this getter changes the slot.
    unsigned char* fresh = tech->getFillPattern(4060);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh[0], 0);
    EXPECT_EQ(tech->getFillType(4060), STIPPLE);
    EXPECT_EQ(tech->getFillPattern(-1), nullptr);
}

TEST_F(TechDisplayTest, BitmapBrushesNeedAGui)
{
    const short l = 2;
    db::m_hasGui = false;
    // Setting a colour rebuilds pen and brush. Without a GUI the brush gets the colour but no
    // texture.
    tech->color(l, QColor(10, 20, 30));
    EXPECT_EQ(tech->getBrush(l)->style(), Qt::NoBrush);
    EXPECT_EQ(tech->getBrush(l)->color(), QColor(10, 20, 30));
    EXPECT_EQ(tech->getPen(l)->color(), QColor(10, 20, 30));

    db::m_hasGui = true;
    // The flag is read when the brush is rebuilt, so the colour has to be set again for the
    // texture to appear.
    tech->color(l, QColor(40, 50, 60));
    const QBrush* brush = tech->getBrush(l);
    EXPECT_EQ(brush->style(), Qt::TexturePattern);
    QImage image = brush->texture().toImage().convertToFormat(QImage::Format_MonoLSB);
    ASSERT_EQ(image.size(), QSize(32, 32));
    const unsigned char* bits = tech->getStipple(l);
    // The texture is compared pixel by pixel with the stored bits, which would reveal a reversed
    // bit order or a mirrored image. ASSERT stops at the first difference instead of reporting up
    // to 1024.
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c)
            ASSERT_EQ(image.pixelIndex(c, r) != 0, pixel(bits, c, r)) << c << "," << r;

    tech->changeFillStyle(l, tech->getStipple("dots1"));
    EXPECT_EQ(tech->getBrush(l)->style(), Qt::TexturePattern);

    std::vector<unsigned char> zig(128, 0x5a);
    tech->setFillPattern(3, zig.data(), false, "zig", 32, 32);
    EXPECT_EQ(tech->getBrush(3)->style(), Qt::TexturePattern);

    // A stippled layer without bits reports and draws empty.
    delete[] tech->layerTable(4).m_stipple;
    tech->layerTable(4).m_stipple = nullptr;
    tech->color(4, QColor(1, 2, 3));
    // The log holds just this one message, so the bitmap brushes made above reported nothing. The
    // slot keeps its fill type, and only the brush becomes empty.
    EXPECT_EQ(log.all(), "# ERROR: Invalid stipple data for layer unknown unknown, setting to empty.\n");
    EXPECT_EQ(tech->getBrush(4)->style(), Qt::NoBrush);
    EXPECT_EQ(tech->getFillType(4), STIPPLE);
}

TEST_F(TechDisplayTest, LineStyles)
{
    // A width of 1 reads back as 0 and adds no style to the list.
    tech->setLineWidth(3, 1);
    EXPECT_EQ(tech->getLineWidth(3), 0);
    EXPECT_EQ(tech->lineStyleCount(), 9);
    // No listed style fits, so one is made: nine existing entries lead to custom10, and it goes to
    // the front of the list.
    tech->setLineWidth(3, 3);
    EXPECT_EQ(tech->getLineWidth(3), 3);
    EXPECT_STREQ(tech->layerTable(3).m_lineStyleName, "custom10");
    EXPECT_EQ(tech->getLineTable()->width, 3);
    EXPECT_EQ(tech->getLineStyle(3), tech->getLineTable());
    EXPECT_EQ(tech->getPen(3)->width(), 3);

    QList<double> dashes{4, 2};
    cdb::lineStyle* dashed = tech->addLine("dashed", 5, Qt::CustomDashLine, false, dashes);
    EXPECT_TRUE(dashed->builtIn);
    EXPECT_EQ(dashed->width, 5);
    EXPECT_EQ(dashed->dashes, dashes);
    EXPECT_EQ(tech->lineStyleCount(), 10);
    // Dashes are taken over only with the custom dash style, so a dotted line leaves the earlier
    // list of 4 and 2 alone.
    tech->addLine("dashed", 1, Qt::DotLine, false, QList<double>{9, 9});
    EXPECT_EQ(dashed->dashes, dashes);

    tech->addLine("mine", 2, Qt::CustomDashLine, false, dashes);
    // Applying a listed style copies its type, width and dashes to the slot and rebuilds the pen.
    tech->setLine(5, "mine");
    EXPECT_EQ(tech->getLineType(5), Qt::CustomDashLine);
    EXPECT_EQ(tech->getLineWidth(5), 2);
    EXPECT_EQ(*tech->getLineDashes(5), dashes);
    EXPECT_EQ(tech->getPen(5)->dashPattern(), dashes);
    // The unknown name is kept, but looking up its style gives null, so callers must check.
    tech->setLine(6, "nothing");
    EXPECT_STREQ(tech->layerTable(6).m_lineStyleName, "nothing");
    EXPECT_EQ(tech->getLineStyle(6), nullptr);

    // Dashes passed with a style that isn't custom are dropped.
    tech->setLineStyle(7, Qt::DashLine, dashes);
    EXPECT_EQ(tech->getPen(7)->style(), Qt::DashLine);
    EXPECT_TRUE(tech->getLineDashes(7)->isEmpty());
    tech->setLineName(7, "plain");
    EXPECT_STREQ(tech->getLineStyle(7)->name, "plain");
    // One slot below and one above the range. Setters must do nothing, and getters return fixed
    // fallbacks: pen type 1, width 0, null pointers, a hollow fill and an invalid colour.
    for (short bad : {short(-1), short(4096)}) {
        EXPECT_EQ(tech->getLineDashes(bad), nullptr);
        EXPECT_EQ(tech->getLineType(bad), 1);
        EXPECT_EQ(tech->getLineWidth(bad), 0);
        EXPECT_EQ(tech->getLineStyle(bad), nullptr);
        tech->setLineName(bad, "plain");
        tech->setLine(bad, "plain");
        tech->setLineWidth(bad, 5);
        tech->setLineStyle(bad, Qt::DotLine, {});
        tech->setStippleName(bad, "zagl");
        tech->setStipple(bad, "zagl");
        tech->setFillType(bad, SOLID);
        tech->changeFillStyle(bad, tech->getStipple("solid"));
        EXPECT_EQ(tech->getStipple(bad), nullptr);
        EXPECT_EQ(tech->getFillType(bad), HOLLOW);
        EXPECT_FALSE(tech->color(bad).isValid());
    }
    // Nine built-in styles plus custom10 and mine. The unknown name, the direct style on slot 7
    // and the calls with bad slots added none.
    EXPECT_EQ(tech->lineStyleCount(), 11);
}

TEST_F(TechDisplayTest, ReplacingTheListsReleasesOnlyWhatItDrops)
{
    // Handing back the current list keeps every entry alive and linked.
    std::vector<unsigned char> bits(32, 1);
    cdb::stipple* temp = tech->addStipple("temp", STIPPLE, bits.data(), false, 16, 16);
    tech->setStippleTable(tech->getStippleTable());
    EXPECT_EQ(tech->getStipple("temp"), temp);
    EXPECT_EQ(temp->pattern[0], 1);

    // A list of new entries replaces the old one; dropped built-in entries
    // stay readable for callers that kept them.
    cdb::stipple* zagl = tech->getStipple("zagl");
    // Name and pattern are allocated separately because the table takes over the entry and
    // releases both.
    cdb::stipple* own = new cdb::stipple;
    own->name = dbStrdup("own");
    own->pattern = new unsigned char[128]();
    tech->setStippleTable(own);
    EXPECT_EQ(tech->getStippleTable(), own);
    // temp was not built-in and is gone with the old list, so it is looked up by name and its
    // pointer is no longer used.
    EXPECT_EQ(tech->getStipple("temp"), nullptr);
    EXPECT_STREQ(zagl->name, "zagl");

    tech->addLine("temp", 1, Qt::SolidLine, false, {});
    // The new style sits in front, so passing on its successor drops that one entry and keeps the
    // rest linked.
    cdb::lineStyle* lines = tech->getLineTable()->next;
    tech->setLineTable(lines);
    EXPECT_EQ(tech->getLineTable(), lines);
    EXPECT_STREQ(lines->name, "dashdotdot");
    cdb::lineStyle* plain = lines;
    while (plain->next)
        plain = plain->next;
    // Null empties the list. The last built-in style must stay readable through the pointer kept
    // here.
    tech->setLineTable(nullptr);
    EXPECT_STREQ(plain->name, "plain");
}

// Long lists keep their order: stipples are appended, line styles put in
// front, a name added again changes its first entry, and look-ups follow
// entries pushed in front, renamed in place or replaced with the list.
TEST_F(TechDisplayTest, LongStyleListsKeepOrderAndFirstOfEachName)
{
    std::vector<unsigned char> bits(32, 0x5a);
    const int before = tech->stippleCount();
    for (int i = 0; i < 200; ++i)
        tech->addStipple(("s" + std::to_string(i)).c_str(), STIPPLE, bits.data(), false, 16, 16);
    EXPECT_EQ(tech->stippleCount(), before + 200);
    cdb::stipple* s = tech->getStippleTable();
    // Skips the entries that were there before, so the loop below starts at s0.
    for (int i = 0; i < before; ++i)
        s = s->next;
    for (int i = 0; i < 200; ++i, s = s->next)
        ASSERT_EQ(std::string(s->name), "s" + std::to_string(i));
    cdb::stipple* s50 = tech->getStipple("s50");
    ASSERT_NE(s50, nullptr);
    EXPECT_EQ(tech->addStipple("s50", SOLID, bits.data(), false, 16, 16), s50);
    EXPECT_EQ(s50->fill, SOLID);
    EXPECT_EQ(tech->stippleCount(), before + 200);

    // A second entry named s10, put in front of the first. A look-up has to return the one nearer
    // the head.
    auto* front = new cdb::stipple;
    front->name = dbStrdup("s10");
    front->pattern = new unsigned char[128]();
    tech->pushStipple(front);
    EXPECT_EQ(tech->getStipple("s10"), front);
    // The name is an owned array, so the old one is freed before a copy replaces it. The list
    // isn't told about the change, so a look-up must not rely on names remembered from earlier.
    delete[] s50->name;
    s50->name = dbStrdup("renamed");
    EXPECT_EQ(tech->getStipple("s50"), nullptr);
    EXPECT_EQ(tech->getStipple("renamed"), s50);
    // Appending after the push and the rename must still find the true end of the list.
    cdb::stipple* tail = tech->addStipple("tail", STIPPLE, bits.data(), false, 16, 16);
    EXPECT_EQ(tail->next, nullptr);
    s = tech->getStippleTable();
    while (s->next)
        s = s->next;
    EXPECT_EQ(s, tail);

    for (int i = 0; i < 200; ++i)
        tech->addLine(("l" + std::to_string(i)).c_str(), i, Qt::SolidLine, false, {});
    EXPECT_STREQ(tech->getLineTable()->name, "l199");
    cdb::lineStyle* l7 = tech->findLineStyle("l7");
    ASSERT_NE(l7, nullptr);
    EXPECT_EQ(tech->addLine("l7", 33, Qt::DashLine, false, {}), l7);
    EXPECT_EQ(l7->width, 33);
    tech->setLine(5, "l7");
    EXPECT_EQ(tech->getLineStyle(5), l7);
    // Dropping everything up to l7 removes l199 to l7 and leaves l6 as the new head. The pointer
    // l7 is not used after this.
    tech->setLineTable(l7->next);
    EXPECT_EQ(tech->findLineStyle("l7"), nullptr);
    EXPECT_NE(tech->findLineStyle("l6"), nullptr);
}

TEST_F(TechDisplayTest, DimColoursAndFactors)
{
    tech->color(3, QColor(200, 100, 50, 77));
    // At 30 percent 200, 100 and 50 become 60, 30 and 15, while alpha stays 77.
    EXPECT_EQ(tech->getDimColor(3), QColor(60, 30, 15, 77));
    // This slot is exempt from dimming: its dim colour equals its colour.
    EXPECT_EQ(tech->getDimColor(4090), tech->color(4090));
    // 200 percent of red 200 would be 400, more than a channel can hold, and the colour comes out
    // invalid.
    tech->setLayerDimFactor(3, 200);
    EXPECT_FALSE(tech->getDimColor(3).isValid());
    EXPECT_FALSE(tech->getDimColor(4096).isValid());

    EXPECT_EQ(tech->getDimFactor(), 30);
    tech->setDimFactor(50);
    EXPECT_EQ(tech->getDimFactor(), 50);
    // Slot 4094 takes the new factor. Slot 4095 stays at 30 and slot 3 keeps the 200 set above.
    EXPECT_EQ(tech->getLayerDimFactor(4094), 50);
    EXPECT_EQ(tech->getLayerDimFactor(4095), 30);
    EXPECT_EQ(tech->getLayerDimFactor(3), 200);
    EXPECT_EQ(tech->getLayerDimFactor(-1), 0);
    // Once a layer has been created, the table's overall factor is read from slot 0, so 70
    // replaces the 50 set before.
    tech->createLayer("first", "drawing", false);
    tech->setLayerDimFactor(0, 70);
    EXPECT_EQ(tech->getDimFactor(), 70);
}

TEST_F(TechDisplayTest, PacketsKeepTheirFirstDefinition)
{
    cdb::skillpacket p;
    ASSERT_TRUE(tech->getPacket("annotate7", p));
    EXPECT_STREQ(p.stipple, "solid");
    EXPECT_STREQ(p.colour1, "red");
    EXPECT_STREQ(p.colour2, "red");
    ASSERT_TRUE(tech->getPacket("defaultPacket", p));
    EXPECT_STREQ(p.colour1, "orange");
    // A name already defined keeps its first packet: the call is logged and the colour remains
    // orange.
    tech->insertPacketTable("annotate", {"annotate", "dots1", "blue", "blue"});
    EXPECT_EQ(log.all(), "# WARNING: Ignoring packet annotate as already defined\n");
    ASSERT_TRUE(tech->getPacket("annotate", p));
    EXPECT_STREQ(p.colour1, "orange");
}

TEST_F(TechDisplayTest, PensFollowColourChanges)
{
    tech->setLineStyle(3, Qt::CustomDashLine, QList<double>{3, 1});
    // The colour change rebuilds the pen, and the custom dashes have to survive it.
    tech->color(3, QColor(9, 8, 7));
    EXPECT_EQ(tech->getPen(3)->color(), QColor(9, 8, 7));
    // The extra parentheses keep the comma inside the braces from being read as a separator of
    // macro arguments.
    EXPECT_EQ(tech->getPen(3)->dashPattern(), (QList<double>{3, 1}));
    QPen* mine = new QPen(Qt::red);
    // The slot keeps this very pointer and takes over the pen, so the test does not delete it. The
    // brush below is handled the same way.
    tech->setPen(3, mine);
    EXPECT_EQ(tech->getPen(3), mine);
    QBrush* brush = new QBrush(Qt::blue);
    tech->setBrush(3, brush);
    EXPECT_EQ(tech->getBrush(3), brush);
    EXPECT_EQ(tech->getPen(4096), nullptr);
    // There is nothing to read back for a slot past the end; the call just has to return without
    // touching the table.
    tech->color(4096, Qt::red);
}
