// Seed files for the stream file reader's fuzz target, made by our own
// writer: every record kind, every repetition kind, every point-list type,
// compact trapezoids of all types, properties of every value type, with and
// without compressed blocks, table offsets in START or in END.
//   oaRead_seeds <folder>

#include <cstdio>
#include <string>
#include <vector>

#include "oaWrite.h"

namespace {

// Name records: cells, text strings, property names and strings, layers, an
// extension name.
void writeNames(oaWrite& w)
{
    // The reference numbers are explicit because the other functions here use them: cells 0 and 1,
    // text string 0, property names 0 and 1, property string 0. A change here must be made there
    // too.
    w.oaWriteCellRefRecord("TOP", 0);
    w.oaWriteCellRefRecord("SUB", 1);
    w.oaWriteTextRefRecord("label", 0);
    w.oaWritePropRefRecord("S_BOUNDING_BOX", 0);
    w.oaWritePropRefRecord("note", 1);
    w.oaWritePropStringRefRecord("from table", 0);
    w.oaWriteLayer("M1", 1, 0);
    w.oaWriteLayer("POLY", 2, 0);
    // A text-layer name with an interval of each form.
    for (unsigned form = 0; form <= 4; ++form) {
        // The record is written field by field: id 12, the name, the layer interval, the text-type
        // interval. An interval is its form number and then its bounds: none for form 0, one for
        // forms 1 to 3, two for form 4. Form 4 therefore gives 12, "TXT", 4, 5, 9, 3, 0.
        w.oaWriteUnsignedInt(12);
        w.oaWritenString("TXT");
        w.oaWriteUnsignedInt(form);
        if (form >= 1 && form <= 3)
            w.oaWriteUnsignedInt(5);
        if (form == 4) {
            w.oaWriteUnsignedInt(5);
            w.oaWriteUnsignedInt(9);
        }
        w.oaWriteUnsignedInt(3);
        w.oaWriteUnsignedInt(0);
    }
    w.oaWriteXNameRecord();
    w.oaWriteUnsignedInt(0);
    w.oaWritebString("ext");
    w.oaWriteUnsignedInt(0);
}

// Bit 0x04 of a rectangle's info byte announces a repetition, so one must directly follow each
// rectangle written here. Without it the reader would take the next record's bytes for the
// repetition.
void writeRepetitions(oaWrite& w)
{
    // Four elements have three gaps, so slot 0 is 0. The gaps are multiples of the grid 10 passed
    // for kinds 5 and 7, and gx and gy are multiples of the 25 passed for kind 11. The values in
    // dx and dy share no such grid.
    unsigned spaces[] = {0, 30, 50, 20};
    int dx[] = {0, 7, -30, 12}, dy[] = {0, 100, 2, -8};
    int gx[] = {0, 50, -25, 25}, gy[] = {0, 25, 0, -50};
    for (int kind = 1; kind <= 11; ++kind) {
        w.oaWriteRectangleRecord(0x7f, 1, 0, 1000 * kind, 0, 10, 5);
        switch (kind) {
        case 1: w.oaWriteRepetition1(3, 2, 100, 200); break;
        case 2: w.oaWriteRepetition2(3, 10); break;
        case 3: w.oaWriteRepetition3(2, 50); break;
        case 4: w.oaWriteRepetition4(4, spaces); break;
        case 5: w.oaWriteRepetition5(4, 10, spaces); break;
        case 6: w.oaWriteRepetition6(4, spaces); break;
        case 7: w.oaWriteRepetition7(4, 10, spaces); break;
        case 8: w.oaWriteRepetition8(2, 3, 20, 20, -20, 40); break;
        case 9: w.oaWriteRepetition9(3, 15, -15); break;
        case 10: w.oaWriteRepetition10(4, dx, dy); break;
        default: w.oaWriteRepetition11(4, 25, gx, gy); break;
        }
    }
    // Reuse of the last repetition (type 0).
    w.oaWriteRectangleRecord(0x7c, 0, 0, 0, 9000, 4, 6);
    // Type 0 has no further fields and stands for the kind 11 repetition of the loop's last pass.
    // Info byte 0x7c also leaves out layer and datatype, which stay 1 and 0 from the loop.
    w.oaWriteUnsignedInt(0);
}

void writePointLists(oaWrite& w)
{
    // Flat x, y pairs. The edge patterns are what tells point-list types apart: right angles
    // starting horizontally, the same starting vertically, a vertex in the middle of a straight
    // edge, a 45-degree edge, and edges at other angles.
    const std::vector<std::vector<int>> outlines = {
        {0, 0, 10, 0, 10, 5, 0, 5},
        {0, 0, 0, 5, 10, 5, 10, 0},
        {0, 0, 10, 0, 20, 0, 20, 5, 0, 5},
        {0, 0, 10, 0, 0, 10},
        {0, 0, 10, 0, 5, 10},
        {0, 0, 20, 0, 20, 10, 10, 10, 10, 20, 0, 20},
        {0, 0, 17, 3, 40, -9, 25, 31},
    };
    int at = 0;
    for (const auto& o : outlines) {
        std::vector<int> x, y;
        for (size_t i = 0; i < o.size(); i += 2) {
            x.push_back(o[i] + at);
            y.push_back(o[i + 1] + 3000);
        }
        w.oaWritePolygonRecord(0x3b, 2, 0, unsigned(x.size()), x.data(), y.data());
        at += 100;
    }
    // Point lists of types 4 and 5 written directly, and a polygon and a
    // path that reuse the last lists, with repetitions.
    int x[] = {0, 17, 40, 25}, y[] = {4000, 4003, 3991, 4031};
    // The two list types are forced by calling their writers directly, so they appear whatever
    // type oaWritePolygonRecord would pick for this outline.
    for (unsigned type : {4u, 5u}) {
        w.oaWriteUnsignedInt(21);
        w.oaWriteByte(0x3b);
        w.oaWriteUnsignedInt(2);
        w.oaWriteUnsignedInt(0);
        type == 4 ? w.oaWritePointList4(4, x, y) : w.oaWritePointList5(4, x, y);
        // The position comes after the point list in the record. It is the first vertex, since the
        // list itself holds only steps from point to point.
        w.oaWriteSignedInt(x[0]);
        w.oaWriteSignedInt(y[0]);
    }
    // Info byte 0x1c announces only x, y and a repetition. Layer, datatype and outline come from
    // the type 5 polygon just written, so no other polygon may be put in between.
    w.oaWriteUnsignedInt(21);
    w.oaWriteByte(0x1c);
    w.oaWriteSignedInt(500);
    w.oaWriteSignedInt(500);
    w.oaWriteRepetition2(2, 100);

    // Paths: each extension scheme, and one reusing its list.
    struct pathCase {
        std::vector<int> x, y;
        unsigned halfwidth;
        // The cases play these against halfwidth: 0 is a flush end, a value equal to halfwidth is
        // a half-width end, and others such as -1 or 5 need an explicit length.
        int startExt, endExt;
    } paths[] = {
        {{0, 10, 10, 0}, {5000, 5000, 5005, 5005}, 2, 2, 0},
        {{100, 110, 110}, {5000, 5010, 5030}, 1, 3, -1},
        {{200, 210}, {5000, 5030}, 3, 3, 5},
        {{300, 300}, {5000, 5100}, 4, 0, 4},
    };
    for (auto& p : paths)
        w.oaWritePathRecord(0xfb, 3, 0, p.halfwidth, p.startExt, p.endExt, unsigned(p.x.size()), p.x.data(),
                            p.y.data());
    // Info byte 0x5c announces half-width, x, y and a repetition. The points, extensions and layer
    // are those of the last path in the table above.
    w.oaWriteUnsignedInt(22);
    w.oaWriteByte(0x5c);
    w.oaWriteUnsignedInt(6);
    w.oaWriteSignedInt(800);
    w.oaWriteSignedInt(5000);
    w.oaWriteRepetition9(3, 40, 40);
}

// Trapezoids of the three record forms, compact trapezoids of every type
// (with and without explicit dimensions, then records that take their size
// from the modal variables), circles.
void writeTrapezoids(oaWrite& w)
{
    for (unsigned id : {23u, 24u, 25u})
        for (unsigned char info : {0x7b, 0xfb}) {
            // The two info bytes differ only in the top bit, the orientation. Record 23 carries
            // both deltas, 24 only the first and 25 only the second, which the two conditions
            // below follow.
            w.oaWriteUnsignedInt(id);
            w.oaWriteByte(info);
            w.oaWriteUnsignedInt(4);
            w.oaWriteUnsignedInt(0);
            w.oaWriteUnsignedInt(40);
            w.oaWriteUnsignedInt(20);
            if (id != 25)
                w.oaWrite1Delta(5);
            if (id != 24)
                w.oaWrite1Delta(-7);
            w.oaWriteSignedInt(int(id) * 100);
            w.oaWriteSignedInt(info == 0x7b ? 6000 : 6100);
        }
    for (unsigned type = 0; type < 26; ++type) {
        // These types have a side that follows from the other one, so a single dimension is
        // written for them.
        const bool square = (type >= 16 && type <= 19) || type == 25;
        const bool widthOnly = square || type == 22 || type == 23;
        const bool heightOnly = type == 20 || type == 21;
        // 0x9b announces type, x, y, layer and datatype; 0x40 adds the width and 0x20 the height.
        // Type 0 gives 0xfb, type 20 gives 0xbb and type 22 gives 0xdb. The two conditions below
        // test the same bits, so the fields match what the byte announces.
        unsigned char info = 0x9b | (heightOnly ? 0 : 0x40) | (widthOnly ? 0 : 0x20);
        w.oaWriteUnsignedInt(26);
        w.oaWriteByte(info);
        w.oaWriteUnsignedInt(5);
        w.oaWriteUnsignedInt(0);
        w.oaWriteUnsignedInt(type);
        if (info & 0x40)
            w.oaWriteUnsignedInt(30);
        if (info & 0x20)
            w.oaWriteUnsignedInt(12);
        w.oaWriteSignedInt(int(type) * 100);
        w.oaWriteSignedInt(7000);
        // A rectangle that leaves out the dimension the trapezoid implied.
        if (heightOnly)
            w.oaWriteRectangleRecord(0x3b, 6, 0, int(type) * 100, 7100, 0, 3);
        else if (widthOnly)
            w.oaWriteRectangleRecord(0x5b, 6, 0, int(type) * 100, 7100, 3, 0);
    }
    // A compact trapezoid and a circle repeated; a square.
    w.oaWriteUnsignedInt(26);
    // 0xff announces every optional field, so the type, both dimensions and a repetition must all
    // follow.
    w.oaWriteByte(0xff);
    w.oaWriteUnsignedInt(5);
    w.oaWriteUnsignedInt(0);
    w.oaWriteUnsignedInt(24);
    w.oaWriteUnsignedInt(30);
    w.oaWriteUnsignedInt(10);
    w.oaWriteSignedInt(0);
    w.oaWriteSignedInt(7500);
    w.oaWriteRepetition3(3, 40);
    w.oaWriteUnsignedInt(27);
    w.oaWriteByte(0x3f);
    w.oaWriteUnsignedInt(7);
    w.oaWriteUnsignedInt(0);
    w.oaWriteUnsignedInt(15);
    w.oaWriteSignedInt(0);
    w.oaWriteSignedInt(8000);
    w.oaWriteRepetition1(2, 2, 50, 50);
    w.oaWriteSquareRecord(0xdb, 1, 0, 0, 8500, 8);
}

// Properties of every value type, by name and by reference, full and
// repeated, and texts.
void writeProperties(oaWrite& w)
{
    // Properties belong to the element before them, so this rectangle has to come first.
    w.oaWriteRectangleRecord(0x7b, 5, 0, 0, 9000, 10, 10);
    w.oaWritePropertyRecord(0x16, 1, "abc");
    w.oaWritePropertyRecord(0x16, 1, 42u);
    int box[] = {0, -5, 5, 10, 10};
    w.oaWritePropertyRecord(0xf7, 0, 5, box);
    w.oaWritePropertyRefRecord(0x16, 1, 0);
    // One value of each type 0 to 15, the name as a string.
    w.oaWriteUnsignedInt(28);
    // The upper four bits are 15, which means that the value count follows as a number of its own.
    // The 16 written below must equal the number of values the loop writes.
    w.oaWriteByte(0xf4);
    w.oaWritenString("every");
    w.oaWriteUnsignedInt(16);
    for (unsigned type = 0; type < 16; ++type) {
        switch (type) {
        // The continue skips the type number written below, so these two calls have to supply the
        // whole value, type included.
        case 6: w.oaWriteFloat32(1.5f); continue;
        case 7: w.oaWriteFloat64(-2.25); continue;
        default: break;
        }
        w.oaWriteUnsignedInt(type);
        if (type <= 3 || type == 8)
            w.oaWriteUnsignedInt(type + 3);
        else if (type <= 5) {
            // Types 4 and 5 are ratios and take two numbers, here 7/2.
            w.oaWriteUnsignedInt(7);
            w.oaWriteUnsignedInt(2);
        } else if (type == 9)
            w.oaWriteSignedInt(-9);
        else if (type == 10)
            w.oaWriteaString("a string");
        else if (type == 11)
            w.oaWritebString("b\x01string");
        else if (type == 12)
            w.oaWritenString("n-string");
        else
            w.oaWriteUnsignedInt(0);
    }
    // The last value list again (V bit), then a repeated property.
    w.oaWriteUnsignedInt(28);
    // Bit 0x08 reuses the previous value list, so only the name reference follows. The 16 values
    // above must remain the last list before it.
    w.oaWriteByte(0x0e);
    w.oaWriteUnsignedInt(1);
    w.oaWriteUnsignedInt(29);
    w.oaWriteTextRecord(0x7b, 0, 4, 0, 5, 7);
    // Info byte 0x1c leaves out string, layer and type, which come from the text before; the zeros
    // passed for them are placeholders.
    w.oaWriteTextRecord(0x1c, 0, 0, 0, 50, 70);
    w.oaWriteRepetition2(3, 20);
}

void writePlacements(oaWrite& w)
{
    w.oaWritePlacementRecord(0xf0, 1, 10000, 0, nullptr);
    w.oaWritePlacementRecord(0xf6, 1, 20000, 0, 90.0, 2.0, nullptr);
    w.oaWritePlacementRecord(0xf7, 1, 25000, 0, 33.0, 0.5, nullptr);
    w.oaWritePlacementRecord(0xf1, 1, 30000, 0, nullptr);
    char sub[] = "SUB";
    // Without bit 0x40 the cell is given by name instead of by number, so the 0 is not a reference
    // to TOP.
    w.oaWritePlacementRecord(0xb0, 0, 32000, 0, sub);
    unsigned spaces[] = {0, 300, 500};
    const unsigned char repeated = 0xf8;
    for (int kind : {1, 2, 3, 4, 8, 9}) {
        // 0xf8 is 0xf0 with the repetition bit 0x08, so the switch must write a repetition for
        // every kind in the list.
        w.oaWritePlacementRecord(repeated, 1, 40000 + 2000 * kind, 0, nullptr);
        switch (kind) {
        case 1: w.oaWriteRepetition1(2, 2, 500, 600); break;
        case 2: w.oaWriteRepetition2(3, 500); break;
        case 3: w.oaWriteRepetition3(3, 500); break;
        case 4: w.oaWriteRepetition4(3, spaces); break;
        case 8: w.oaWriteRepetition8(2, 2, 300, 100, -100, 300); break;
        default: w.oaWriteRepetition9(3, 300, 300); break;
        }
    }
}

struct variant {
    const char* file;
    bool blocks;       // cells and names in compressed blocks
    bool tablesInEnd;  // table offsets in END
    // Names follow the cells, so references are read before the names they stand for.
    bool namesLast;
};

void writeFile(const std::string& path, const variant& v, void (*body)(oaWrite&))
{
    oaWrite w;
    // Set before the START record is written, because START already tells the reader where the
    // table offsets are.
    w.m_tableOffsetsInEnd = v.tablesInEnd;
    w.oaOpenFile(path.c_str());
    w.oaWriteHeader();
    w.oaWriteStartRecord(0.001);
    auto names = [&] {
        if (v.blocks)
            w.oaStartCBlock();
        writeNames(w);
        if (v.blocks)
            w.oaEndCBlock();
    };
    if (!v.namesLast)
        names();
    // SUB, the cell that the placements in TOP refer to. Its CELL record stays outside the
    // compressed block that may follow.
    w.oaWriteCellRecord(1);
    if (v.blocks)
        w.oaStartCBlock();
    w.oaWriteXYMode(true);
    w.oaWriteRectangleRecord(0x7b, 1, 0, 0, 0, 10, 20);
    w.oaWriteRectangleRecord(0x78, 0, 0, 30, 5, 10, 20);
    w.oaWriteXYMode(false);
    if (v.blocks)
        w.oaEndCBlock();
    w.oaWriteCellRecord(0);
    if (v.blocks)
        w.oaStartCBlock();
    body(w);
    if (v.blocks)
        w.oaEndCBlock();
    if (v.namesLast)
        names();
    w.oaWriteEndRecord();
    w.oaCloseFile();
}

void everything(oaWrite& w)
{
    // Each part opens with a record that states its own fields, so it also works alone as the body
    // of a cell.
    writeRepetitions(w);
    writePointLists(w);
    writeTrapezoids(w);
    writeProperties(w);
    writePlacements(w);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const variant variants[] = {
        {"plain", false, false, false},
        {"blocks", true, false, false},
        {"names_last_tables_in_end", false, true, true},
        {"blocks_names_last_tables_in_end", true, true, true},
    };
    struct part {
        const char* name;
        void (*body)(oaWrite&);
    } parts[] = {
        {"all", everything},         {"repetitions", writeRepetitions}, {"pointlists", writePointLists},
        {"trapezoids", writeTrapezoids}, {"properties", writeProperties},   {"placements", writePlacements},
    };
    int written = 0;
    try {
        for (const variant& v : variants)
            for (const part& p : parts) {
                // Six parts in four variants make 24 files, with names such as seed_all_plain.oas.
                writeFile(folder + "/seed_" + p.name + "_" + v.file + ".oas", v, p.body);
                ++written;
            }
    } catch (const std::string& e) {
        std::fprintf(stderr, "oaRead_seeds: %s", e.c_str());
        return 1;
    }
    std::printf("oaRead_seeds: %d files in %s\n", written, folder.c_str());
    return 0;
}
