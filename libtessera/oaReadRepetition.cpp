// Reading and expanding the OASIS reader's modal repetition.

#include "oaRead.h"

#include <algorithm>

namespace {
// Reads a repetition from an OASIS stream into the modal m_repetition and later expands it into
// element positions. oaReadRepetition picks a reader by type number, and oaProcessRepetition picks
// the matching expander from the type that reader stored, so a read must have succeeded before an
// expansion. Regular types keep counts and spacings, while irregular ones keep their steps as
// packed bytes that the expander decodes in the order they were written. For placement records the
// regular types are passed on as one array; otherwise oaProcessOneElement gets each offset in
// turn. Coordinate arithmetic wraps at 32 bits.
int wrappedSum(int a, int b)
{
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Multiplies modulo 2^32, so a negative int passed as either argument still gives the right signed
// result: 2 times -5 comes back as -10. Signed multiplication would be undefined on overflow.
int wrapMul(unsigned a, unsigned b)
{
    return static_cast<int>(a * b);
}

// Tells the regular expanders whether the current record places a cell, in which case they can
// emit one array instead of separate elements.
bool isPlacement(unsigned record)
{
    return record == 17 || record == 18;
}
}  // namespace

// Returns the element count, which is at least 2. A file value of 3 means 5 elements and so 4
// stored steps, which is why the input must still hold v + 1 bytes when holdsArray is set. Callers
// pass false when only counts and fixed spacings follow, since a huge count then costs no memory.
unsigned oaRead::readRepetitionDimension(bool holdsArray)
{
    unsigned v = oaReadUnsignedInt();
    // The count is the file's value plus 2; it must not wrap, and an array of
    // spaces cannot hold more entries than the input has bytes.
    if (v > 0xfffffffdu || (holdsArray && !inputHolds(v + 1ull)))
        oaThrow("oaReadRepetition: Bad repetition dimension", v);
    return v + 2;
}

// A zero grid would collapse all the steps onto one point, so it is rejected here. The grid is
// stored apart from the steps and multiplied in only on expansion.
unsigned oaRead::readRepetitionGrid()
{
    unsigned grid = oaReadUnsignedInt();
    if (grid == 0)
        oaThrow("oaReadRepetition: Bad repetition grid", grid);
    return grid;
}

namespace {
// Appends v in groups of 7 bits, lowest group first, with the high bit set on all bytes but the
// last. For example, 300 becomes 0xAC 0x02, and a value below 128 takes one byte.
void putStep(std::vector<unsigned char>& steps, uint32_t v)
{
    while (v >= 0x80) {
        steps.push_back(static_cast<unsigned char>(v | 0x80));
        v >>= 7;
    }
    steps.push_back(static_cast<unsigned char>(v));
}

// Maps signed values to unsigned ones so that small magnitudes of either sign pack into few bytes:
// 0, -1, 1, -2 become 0, 1, 2, 3. The shift is done unsigned so that large values do not overflow.
uint32_t zigzag(int v)
{
    return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}

// Steps were written by putStep from values that fit 32 bits.
uint32_t takeStep(const unsigned char*& p)
{
    uint32_t v = 0;
    // The loop ends only at a byte with a clear high bit and has no end pointer, so callers must
    // take no more steps than were put. A 32-bit value needs at most five bytes, which keeps the
    // shift at 28 or less.
    for (int shift = 0;; shift += 7) {
        unsigned char c = *p++;
        v |= static_cast<uint32_t>(c & 0x7f) << shift;
        if (!(c & 0x80))
            return v;
    }
}

// Undoes zigzag: 5 gives 2 xor 0xffffffff, which is -3, and 6 gives 3.
int takeSigned(const unsigned char*& p)
{
    uint32_t z = takeStep(p);
    return static_cast<int>((z >> 1) ^ (0u - (z & 1)));
}
}  // namespace

// A step is never longer than the bytes it was read from, so what the steps
// cost is bounded by the input (twice that for displacements, whose g-delta
// may take a single byte for both coordinates).
void oaRead::readSpaces(unsigned dim)
{
    // Starts at 1 because the first element sits at the origin of the repetition and has no space
    // of its own, so dim elements store dim - 1 steps.
    for (unsigned i = 1; i < dim; ++i)
        putStep(m_repetition.steps, oaReadUnsignedInt());
}

void oaRead::readDisplacements(unsigned dim)
{
    for (unsigned i = 1; i < dim; ++i) {
        int dx, dy;
        oaReadGDelta(dx, dy);
        // x goes in before y, and processDisplacements must take them back in that order.
        putStep(m_repetition.steps, zigzag(dx));
        putStep(m_repetition.steps, zigzag(dy));
    }
}

void oaRead::oaReadRepetition()
{
    unsigned type = oaReadUnsignedInt();
    // Type 0 reuses the modal repetition as it stands, so the stored type, counts and steps must
    // outlive each expansion.
    if (type == 0) {
        if (!m_repetition.defined)
            oaThrow("oaReadRepetition: Reusing an undefined repetition");
        return;
    }
    if (type > 11)
        oaThrow("Unknown repetition type", type);
    // Done only once the type number is known to be valid, so an unknown type leaves the previous
    // repetition alone. The readers append to steps, so old steps must be gone before one of them
    // runs.
    m_repetition.clear();
    // A new repetition that fails half-way is not one to reuse.
    m_repetition.defined = false;
    switch (type) {
    case 1: oaReadRepetition1(); break;
    case 2: oaReadRepetition2(); break;
    case 3: oaReadRepetition3(); break;
    case 4: oaReadRepetition4(); break;
    case 5: oaReadRepetition5(); break;
    case 6: oaReadRepetition6(); break;
    case 7: oaReadRepetition7(); break;
    case 8: oaReadRepetition8(); break;
    case 9: oaReadRepetition9(); break;
    case 10: oaReadRepetition10(); break;
    default: oaReadRepetition11(); break;
    }
}

void oaRead::oaReadRepetition1()
{
    m_repetition.xDim = readRepetitionDimension(false);
    m_repetition.yDim = readRepetitionDimension(false);
    m_repetition.xSpace = oaReadUnsignedInt();
    m_repetition.ySpace = oaReadUnsignedInt();
    // Set only after the last read, as in the other readers, so that an exception on the way
    // leaves the repetition undefined.
    m_repetition.defined = true;
    m_repetition.type = 1;
}

void oaRead::oaReadRepetition2()
{
    m_repetition.xDim = readRepetitionDimension(false);
    m_repetition.xSpace = oaReadUnsignedInt();
    m_repetition.defined = true;
    m_repetition.type = 2;
}

void oaRead::oaReadRepetition3()
{
    m_repetition.yDim = readRepetitionDimension(false);
    m_repetition.ySpace = oaReadUnsignedInt();
    m_repetition.defined = true;
    m_repetition.type = 3;
}

void oaRead::oaReadRepetition4()
{
    m_repetition.xDim = readRepetitionDimension(true);
    readSpaces(m_repetition.xDim);
    m_repetition.defined = true;
    m_repetition.type = 4;
}

void oaRead::oaReadRepetition5()
{
    m_repetition.xDim = readRepetitionDimension(true);
    // The grid comes before the spaces in the stream, so these two reads cannot be swapped.
    m_repetition.grid = readRepetitionGrid();
    readSpaces(m_repetition.xDim);
    m_repetition.defined = true;
    m_repetition.type = 5;
}

void oaRead::oaReadRepetition6()
{
    m_repetition.yDim = readRepetitionDimension(true);
    readSpaces(m_repetition.yDim);
    m_repetition.defined = true;
    m_repetition.type = 6;
}

void oaRead::oaReadRepetition7()
{
    m_repetition.yDim = readRepetitionDimension(true);
    m_repetition.grid = readRepetitionGrid();
    readSpaces(m_repetition.yDim);
    m_repetition.defined = true;
    m_repetition.type = 7;
}

void oaRead::oaReadRepetition8()
{
    m_repetition.nDim = readRepetitionDimension(false);
    m_repetition.mDim = readRepetitionDimension(false);
    // The two displacements are read in the same order as their counts: n first, then m.
    oaReadGDelta(m_repetition.nDisp.x, m_repetition.nDisp.y);
    oaReadGDelta(m_repetition.mDisp.x, m_repetition.mDisp.y);
    m_repetition.defined = true;
    m_repetition.type = 8;
}

void oaRead::oaReadRepetition9()
{
    m_repetition.dim = readRepetitionDimension(false);
    oaReadGDelta(m_repetition.disp.x, m_repetition.disp.y);
    m_repetition.defined = true;
    m_repetition.type = 9;
}

void oaRead::oaReadRepetition10()
{
    m_repetition.dim = readRepetitionDimension(true);
    readDisplacements(m_repetition.dim);
    m_repetition.defined = true;
    m_repetition.type = 10;
}

void oaRead::oaReadRepetition11()
{
    m_repetition.dim = readRepetitionDimension(true);
    m_repetition.grid = readRepetitionGrid();
    readDisplacements(m_repetition.dim);
    m_repetition.defined = true;
    m_repetition.type = 11;
}

// Every expansion asks for the done flag before each element: a host stops
// a repetition of billions of elements from a callback (oaSetDone).
void oaRead::oaProcessRepetition()
{
    // Dispatches on the stored type rather than the one in the stream, which lets a reused
    // repetition expand again without being read again.
    switch (m_repetition.type) {
    case 1: oaProcessRepetition1(); break;
    case 2: oaProcessRepetition2(); break;
    case 3: oaProcessRepetition3(); break;
    case 4: oaProcessRepetition4(); break;
    case 5: oaProcessRepetition5(); break;
    case 6: oaProcessRepetition6(); break;
    case 7: oaProcessRepetition7(); break;
    case 8: oaProcessRepetition8(); break;
    case 9: oaProcessRepetition9(); break;
    case 10: oaProcessRepetition10(); break;
    case 11: oaProcessRepetition11(); break;
    default: oaThrow("Bad repetition type", static_cast<unsigned>(m_repetition.type));
    }
}

void oaRead::oaProcessRepetition1()
{
    const oaModalRepetition& r = m_repetition;
    if (isPlacement(m_record)) {
        // The array call takes the absolute placement position, whereas oaProcessOneElement below
        // takes offsets from the element's own position.
        oaPlaceArray(m_placementCell.value(), m_placementX.value(), m_placementY.value(), r.xDim, r.yDim, r.xSpace,
                     r.ySpace, m_mirror, m_angle, m_mag);
        return;
    }
    for (unsigned i = 0; i < r.xDim; ++i)
        for (unsigned j = 0; j < r.yDim; ++j) {
            if (m_done)
                return;
            oaProcessOneElement(wrapMul(i, r.xSpace), wrapMul(j, r.ySpace));
        }
}

void oaRead::oaProcessRepetition2()
{
    const oaModalRepetition& r = m_repetition;
    if (isPlacement(m_record)) {
        // A single row: the y count is 1 and its spacing 0.
        oaPlaceArray(m_placementCell.value(), m_placementX.value(), m_placementY.value(), r.xDim, 1, r.xSpace, 0,
                     m_mirror, m_angle, m_mag);
        return;
    }
    for (unsigned i = 0; i < r.xDim; ++i) {
        if (m_done)
            return;
        oaProcessOneElement(wrapMul(i, r.xSpace), 0);
    }
}

void oaRead::oaProcessRepetition3()
{
    const oaModalRepetition& r = m_repetition;
    if (isPlacement(m_record)) {
        oaPlaceArray(m_placementCell.value(), m_placementX.value(), m_placementY.value(), 1, r.yDim, 0, r.ySpace,
                     m_mirror, m_angle, m_mag);
        return;
    }
    for (unsigned i = 0; i < r.yDim; ++i) {
        if (m_done)
            return;
        oaProcessOneElement(0, wrapMul(i, r.ySpace));
    }
}

// Types 4 to 7: the elements lie along one axis at the running sum of the
// spaces (times the grid), the first at the element's own position.
void oaRead::processSpaces(unsigned dim, unsigned grid, bool alongX)
{
    // Points into the vector's storage, so steps must not change while the elements are being
    // processed.
    const unsigned char* p = m_repetition.steps.data();
    int pos = 0;
    for (unsigned i = 0; i < dim; ++i) {
        // The first element takes no step, which matches the dim - 1 steps stored. With spaces 10
        // and 20 and a grid of 5, the positions are 0, 50 and 150.
        if (i > 0)
            pos = wrappedSum(pos, wrapMul(takeStep(p), grid));
        if (m_done)
            return;
        if (alongX)
            oaProcessOneElement(pos, 0);
        else
            oaProcessOneElement(0, pos);
    }
}

// A grid of 1 leaves the spaces unscaled, so types 4 and 5 share one loop, as do 6 and 7.
void oaRead::oaProcessRepetition4() { processSpaces(m_repetition.xDim, 1, true); }
void oaRead::oaProcessRepetition5() { processSpaces(m_repetition.xDim, m_repetition.grid, true); }
void oaRead::oaProcessRepetition6() { processSpaces(m_repetition.yDim, 1, false); }
void oaRead::oaProcessRepetition7() { processSpaces(m_repetition.yDim, m_repetition.grid, false); }

void oaRead::oaProcessRepetition8()
{
    const oaModalRepetition& r = m_repetition;
    const oaModalRepetition::disp_t& n = r.nDisp;
    const oaModalRepetition::disp_t& m = r.mDisp;
    if (isPlacement(m_record)) {
        const char* cell = m_placementCell.value();
        int x = m_placementX.value();
        int y = m_placementY.value();
        // When one displacement runs along x and the other along y, the lattice is a plain
        // rectangular array. With n = (100, 0) and m = (0, 50) the n count gives the columns; with
        // the axes exchanged, the counts and spacings are exchanged too. Any other pair needs the
        // longer call, which also passes the cross components m.x and n.y.
        if (n.y == 0 && m.x == 0)
            oaPlaceArray(cell, x, y, r.nDim, r.mDim, static_cast<unsigned>(n.x), static_cast<unsigned>(m.y),
                         m_mirror, m_angle, m_mag);
        else if (n.x == 0 && m.y == 0)
            oaPlaceArray(cell, x, y, r.mDim, r.nDim, static_cast<unsigned>(m.x), static_cast<unsigned>(n.y),
                         m_mirror, m_angle, m_mag);
        else
            oaPlaceArray(cell, x, y, r.nDim, r.mDim, static_cast<unsigned>(n.x), static_cast<unsigned>(m.y),
                         static_cast<unsigned>(m.x), static_cast<unsigned>(n.y), m_mirror, m_angle, m_mag);
        return;
    }
    for (unsigned i = 0; i < r.nDim; ++i)
        for (unsigned j = 0; j < r.mDim; ++j) {
            if (m_done)
                return;
            // Each element lies at i times n plus j times m. With n = (10, 3), m = (-4, 20), i = 1
            // and j = 2, the offset is (2, 43).
            oaProcessOneElement(wrappedSum(wrapMul(i, n.x), wrapMul(j, m.x)), wrappedSum(wrapMul(i, n.y), wrapMul(j, m.y)));
        }
}

void oaRead::oaProcessRepetition9()
{
    const oaModalRepetition& r = m_repetition;
    const oaModalRepetition::disp_t& d = r.disp;
    if (isPlacement(m_record)) {
        const char* cell = m_placementCell.value();
        int x = m_placementX.value();
        int y = m_placementY.value();
        // A diagonal displacement needs the call with cross components. A zero displacement falls
        // into the d.y == 0 branch and becomes a row with spacing 0.
        if (d.x != 0 && d.y != 0)
            oaPlaceArray(cell, x, y, r.dim, 1, static_cast<unsigned>(d.x), static_cast<unsigned>(d.y),
                         static_cast<unsigned>(d.x), static_cast<unsigned>(d.y), m_mirror, m_angle, m_mag);
        else if (d.y == 0)
            oaPlaceArray(cell, x, y, r.dim, 1, static_cast<unsigned>(d.x), 0, m_mirror, m_angle, m_mag);
        else
            oaPlaceArray(cell, x, y, 1, r.dim, 0, static_cast<unsigned>(d.y), m_mirror, m_angle, m_mag);
        return;
    }
    for (unsigned i = 0; i < r.dim; ++i) {
        if (m_done)
            return;
        oaProcessOneElement(wrapMul(i, d.x), wrapMul(i, d.y));
    }
}

// Types 10 and 11: the elements lie at the running sum of the displacements
// (times the grid), the first at the element's own position.
void oaRead::processDisplacements(unsigned grid)
{
    const unsigned char* p = m_repetition.steps.data();
    int px = 0, py = 0;
    for (unsigned i = 0; i < m_repetition.dim; ++i) {
        if (i > 0) {
            // x and y are taken in separate statements because each call advances p, and the order
            // must match the one used when storing.
            px = wrappedSum(px, wrapMul(static_cast<unsigned>(takeSigned(p)), grid));
            py = wrappedSum(py, wrapMul(static_cast<unsigned>(takeSigned(p)), grid));
        }
        if (m_done)
            return;
        oaProcessOneElement(px, py);
    }
}

// As with the spaces, a grid of 1 means the displacements are used as read.
void oaRead::oaProcessRepetition10() { processDisplacements(1); }
void oaRead::oaProcessRepetition11() { processDisplacements(m_repetition.grid); }
