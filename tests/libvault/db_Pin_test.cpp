/*
 * Exercises a pin by itself: the defaults of a fresh one, the texts its codes map to, its port
 * list, and what it prints and streams. Pins, shapes and the net are stack objects linked by
 * address, so the tests compare pointers to tell which port is which.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <cstdio>

#include "db_Net.h"
#include "db_Pin.h"
#include "db_testshape.h"
#include "db_testutil.h"

using cdb::pin;

TEST(pin, newPinAndItsAttributeNames)
{
    pin p;
    EXPECT_EQ(p.objType(), 12);
    EXPECT_STREQ(p.objName(), "PIN");
    EXPECT_EQ(p.getNumPorts(), 0);
    EXPECT_STREQ(p.getDirStr(), "INPUT");
    EXPECT_STREQ(p.getUseStr(), "SIGNAL");
    EXPECT_EQ(p.getShapeStr(), nullptr);
    EXPECT_FALSE(p.isSpecial());
    EXPECT_EQ(p.getNet(), nullptr);
    EXPECT_EQ(p.getNetName(), nullptr);
    EXPECT_TRUE(p.bBox() == cdb::Rect(0, 0, 0, 0)) << "no geometry of its own";
    EXPECT_EQ(p.layer(), -1);

    const char* dirs[] = {"INPUT", "OUTPUT", "INOUT", "FEEDTHRU", "OUTPUT TRISTATE", "UNKNOWN", "UNKNOWN", "UNKNOWN"};
    for (int d = 0; d < 8; ++d) {
        p.setDirection(d);
        EXPECT_STREQ(p.getDirStr(), dirs[d]) << d;
    }
    p.setUse(4);
    EXPECT_STREQ(p.getUseStr(), "POWER");
    // A use code without a text answers a null pointer, so a caller has to test the result before
    // printing it.
    p.setUse(10);
    EXPECT_EQ(p.getUseStr(), nullptr);
    const char* classes[] = {nullptr, "ABUTMENT", "RING", "FEEDTHRU", nullptr};
    for (int c = 0; c < 5; ++c) {
        p.setShapeClass(c);
        EXPECT_STREQ(p.getShapeStr(), classes[c]) << c;
    }

    // Starting with the other fifteen bits set shows a neighbour being cleared; starting from zero
    // would hide it.
    p.setFlags(0xffff & ~pin::specialBit);
    p.setSpecial(true);
    EXPECT_EQ(p.flags(), 0xffff) << "only bit 13 changes";
    p.setSpecial(false);
    EXPECT_EQ(p.flags(), 0xffff & ~pin::specialBit);
    EXPECT_FALSE(p.isSpecial());
}

TEST(pin, portsAreListedOnceAndPinsWriteNothing)
{
    pin p;
    // Both shapes have the same box and layer, so only their addresses tell the ports apart.
    testShape s(cdb::Rect(0, 0, 1, 1), 1), t(cdb::Rect(0, 0, 1, 1), 1);
    p.addPort(&s);
    p.addPort(&s);
    EXPECT_EQ(p.getNumPorts(), 1);
    p.addPort(&t);
    EXPECT_EQ(p.ports()->head()->m_obj, &t);
    EXPECT_EQ(p.ports()->current(), &t);
    EXPECT_TRUE(p.deletePort(&s));
    EXPECT_FALSE(p.deletePort(&s));
    EXPECT_EQ(p.getNumPorts(), 1);
    pin empty;
    EXPECT_FALSE(empty.deletePort(&s));
    // rfind with position 0 can match only at the start, so whatever follows the first line is
    // left open.
    EXPECT_EQ(thrownText([&] { p.addPort(nullptr); }).rfind("NULL Pointer: shape pointer\n", 0), 0u);
    EXPECT_EQ(thrownText([&] { p.deletePort(nullptr); }).rfind("NULL Pointer: shape pointer\n", 0), 0u);

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    p.write(out);
    EXPECT_TRUE(bytes.isEmpty());

    cdb::net n;
    n.name("clk");
    p.setNet(&n);
    p.name("CK");
    EXPECT_STREQ(p.getNetName(), "clk");
    char buf[64] = {};
    FILE* f = fmemopen(buf, sizeof buf, "w");
    // The text is compared only after fclose, which flushes the stream into buf.
    p.dbPrint(f);
    std::fclose(f);
    EXPECT_STREQ(buf, "\tPIN name CK \n");
}
