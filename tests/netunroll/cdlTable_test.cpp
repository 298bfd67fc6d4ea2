#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdlTable.h"
#include "kiv_hashtableimpl.h"

namespace {

struct item : public kivObjectAlloc {
    explicit item(std::string n) : name(std::move(n)), m_name(name.c_str()) {}
    std::string name;
    const char* m_name; // the key, as the netlist's records have it
};

struct exactName {
    bool operator()(const char* const& a, const char* const& b) const { return kivStrcmp(a, b) == 0; }
};

// The base library's own table with the string hash, which in this process
// (hash data never filled) puts every name in one chain: the order to match.
using oneChainTable = kivHashTable<const char*, item*, kivHasherString<const char*>, exactName>;

class chainOrder : public oneChainTable::HashVisitor {
public:
    bool VisitOneItem(const char* const&, item*& value) override
    {
        names.push_back(value->name);
        return true;
    }
    std::vector<std::string> names;
};

TEST(cdlTable, WalkFollowsTheOneChainOfTheBaseTable)
{
    // Sizes around every growth threshold up to 239 entries, and past several
    // more, where the walk alternates between many runs.
    for (int n : {0, 1, 10, 11, 12, 28, 29, 30, 82, 83, 84, 240, 700, 20000}) {
        std::vector<item*> items;
        cdlTable<item> table;
        oneChainTable reference;
        for (int i = 0; i < n; ++i) {
            items.push_back(new item("e" + std::to_string(i + 1)));
            ASSERT_TRUE(table.insert(items.back()));
            reference.Insert(items.back()->name.c_str(), items.back());
        }
        chainOrder expected;
        reference.Visit(expected);
        std::vector<std::string> walked;
        table.walk([&](item* it) { walked.push_back(it->name); });
        EXPECT_EQ(walked, expected.names) << n << " entries";
        EXPECT_EQ(table.count(), unsigned(n));
        for (item* it : items)
            ASSERT_EQ(table.find(it->m_name), it);
        EXPECT_EQ(table.find(("e" + std::to_string(n + 1)).c_str()), nullptr);
        for (item* it : items)
            delete it;
    }
}

TEST(cdlTable, TwelveEntriesWalkFromTheLastThenInInsertionOrder)
{
    std::vector<item*> items;
    cdlTable<item> table;
    for (int i = 1; i <= 12; ++i) {
        items.push_back(new item("e" + std::to_string(i)));
        table.insert(items.back());
    }
    std::string walked;
    table.walk([&](item* it) { walked += it->name + " "; });
    EXPECT_EQ(walked, "e12 e1 e2 e3 e4 e5 e6 e7 e8 e9 e10 e11 ");
    for (item* it : items)
        delete it;
}

// A large index lies in storage of its own; it comes zeroed and is written
// through its whole length, like the small one from the heap.
TEST(cdlTable, IndexStorageIsZeroedAtEverySize)
{
    for (size_t bytes : {size_t(64), size_t(4) << 20, (size_t(5) << 20) + 24}) {
        auto* slots = static_cast<unsigned char*>(cdlZeroedSlots(bytes));
        ASSERT_NE(slots, nullptr);
        size_t nonZero = 0;
        for (size_t i = 0; i < bytes; i += 97)
            nonZero += slots[i] != 0;
        EXPECT_EQ(nonZero, 0u) << bytes;
        EXPECT_EQ(slots[bytes - 1], 0) << bytes;
        std::memset(slots, 0xab, bytes);
        cdlReleaseSlots(slots, bytes);
    }
    cdlReleaseSlots(nullptr, 0);
}

TEST(cdlTable, LookupIsExactAndFirstEntryStays)
{
    item a("VDD"), b("vdd"), c("VDD");
    cdlTable<item> table;
    EXPECT_TRUE(table.insert(&a));
    EXPECT_TRUE(table.insert(&b));
    EXPECT_FALSE(table.insert(&c));
    EXPECT_EQ(table.find("VDD"), &a);
    EXPECT_EQ(table.find("vdd"), &b);
    EXPECT_EQ(table.find("Vdd"), nullptr);
    EXPECT_EQ(table.count(), 2u);
}

} // namespace
