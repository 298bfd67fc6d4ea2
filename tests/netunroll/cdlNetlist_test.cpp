#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cdlNetlist.h"

namespace {

TEST(cdlNetlist, PinsKeepOneRecordPerNameInHeaderOrder)
{
    cdlSubckt cell("INV");
    cdlPin* a = cell.addPin("A");
    cdlPin* y = cell.addPin("Y");
    EXPECT_EQ(cell.addPin("A"), a);
    ASSERT_EQ(cell.pinCount(), 2u);
    EXPECT_EQ(cell.pinAt(0), a);
    EXPECT_EQ(cell.pinAt(1), y);
    EXPECT_STREQ(a->m_name, "A");
    EXPECT_EQ(cell.findPin("Y"), y);
    EXPECT_EQ(cell.findPin("y"), nullptr);
    EXPECT_EQ(a->m_direction, cdlDirBoth);
    EXPECT_EQ(a->m_net, nullptr);
    EXPECT_TRUE(cell.isSubCkt());
    EXPECT_FALSE(cdlDevice("nch", cdlDevice::Model).isSubCkt());
}

TEST(cdlNetlist, PinDirections)
{
    struct Case {
        const char* text;
        int direction;
    };
    // Starting from output, so that "leaves it unchanged" is visible.
    const Case cases[] = {{"I", cdlDirInput}, {"O", cdlDirOutput}, {"B", cdlDirBoth},
                          {"BI", cdlDirOutput}, {"b", cdlDirOutput}, {"", cdlDirOutput}};
    for (const Case& c : cases) {
        cdlPin pin("A", 0);
        pin.m_direction = cdlDirOutput;
        pin.setDirection(c.text);
        EXPECT_EQ(pin.m_direction, c.direction) << c.text;
    }
    cdlPin pin("A", 0);
    const char* letters[] = {"I", "O", "B", "U", "U"};
    for (int d = 0; d < 5; ++d) {
        pin.m_direction = d;
        EXPECT_STREQ(pin.dirAsString(), letters[d]);
    }
}

// Every kind of device frees its name, an empty model name too (the leak
// checker of the test build reports one that does not).
TEST(cdlNetlist, DevicesOfEveryKindFreeTheirNames)
{
    for (cdlDevice::NameKind kind : {cdlDevice::Model, cdlDevice::Generic, cdlDevice::Subcircuit}) {
        for (const char* name : {"", "nch"}) {
            cdlDevice* device = kind == cdlDevice::Subcircuit ? new cdlSubckt(name) : new cdlDevice(name, kind);
            EXPECT_STREQ(device->m_name, name);
            delete device;
        }
    }
}

TEST(cdlNetlist, ElementsAndNetsAreFoundOrCreated)
{
    cdlSubckt cell("TOP");
    cdlElement* m1 = cell.addElem("M1");
    EXPECT_EQ(cell.addElem("M1"), m1);
    EXPECT_STREQ(m1->m_name, "M1");
    EXPECT_EQ(m1->m_master, nullptr);
    cdlNet* a = cell.addNet("a");
    EXPECT_EQ(cell.addNet("a"), a);
    EXPECT_EQ(cell.findNet("b"), nullptr);
    EXPECT_EQ(cell.findElem("M1"), m1);
    EXPECT_EQ(a->m_pin, nullptr);
}

} // namespace

namespace {

// Names of every length, longer than any block so far among them, keep
// their text while the store grows.
TEST(cdlNameStore, NamesKeepTheirTextWhileTheStoreGrows)
{
    cdlNameStore store;
    std::vector<std::pair<const char*, std::string>> kept;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = i % 97 == 5 ? std::string(size_t(i) * 3, char('a' + i % 26)) : "n" + std::to_string(i);
        kept.emplace_back(store.store(name.c_str()), name);
    }
    const char* empty = store.store(nullptr);
    EXPECT_STREQ(empty, "");
    for (const auto& [copy, name] : kept)
        ASSERT_EQ(std::string(copy), name);
}

} // namespace
