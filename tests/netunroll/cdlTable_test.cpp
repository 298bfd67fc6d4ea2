#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cdlTable.h"
#include "kiv_hashtableimpl.h"
#include "test_Name.h"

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
    // Sizes around where entries leave the table itself and where the index
    // begins, around every growth threshold up to 239 entries, and past
    // several more, where the walk alternates between many runs.
    for (int n : {0, 1, 2, 3, 8, 9, 10, 11, 12, 28, 29, 30, 82, 83, 84, 240, 700, 20000}) {
        std::vector<item*> items;
        cdlTable<item> table;
        oneChainTable reference;
        for (int i = 0; i < n; ++i) {
            items.push_back(new item(testName("e", i + 1)));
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

// Names that the base library's string hash maps to one value: that hash is
// linear in the bytes, so the two 8-byte blocks below, which collide, give
// 2^bits colliding names of `bits` blocks, one block chosen by each bit.
std::vector<std::string> collidingNames(int bits)
{
    const std::string a = "xZFjNnAn";
    const std::string b = "toBKL4Dm";
    std::vector<std::string> names;
    for (int i = 0; i < (1 << bits); ++i) {
        std::string name;
        for (int j = 0; j < bits; ++j)
            name += (i >> j) & 1 ? a : b;
        names.push_back(name);
    }
    return names;
}

// The hash reads exactly its bytes, at any alignment: the same bytes among
// other neighbours hash alike, and every length of one text differs.
TEST(cdlTable, KeyedHashReadsExactlyItsBytes)
{
    const cdlHashKey key{3, 4};
    const std::string text = "abcdefghijklmnopqrstuvwxyz";
    std::set<std::uint64_t> byLength;
    for (size_t length = 0; length <= 24; ++length) {
        const std::uint64_t expected = cdlHashBytes(text.data(), length, key);
        byLength.insert(expected);
        for (size_t offset = 0; offset < 8; ++offset) {
            std::string around(offset, '#');
            around += text.substr(0, length) + "########";
            std::string other(offset, '%');
            other += text.substr(0, length) + "%%%%%%%%";
            EXPECT_EQ(cdlHashBytes(around.data() + offset, length, key), expected) << length << " " << offset;
            EXPECT_EQ(cdlHashBytes(other.data() + offset, length, key), expected) << length << " " << offset;
        }
    }
    EXPECT_EQ(byLength.size(), 25u);
}

TEST(cdlTable, CraftedCollisionsOfTheBaseHashSpreadUnderTheTableKey)
{
    const std::vector<std::string> names = collidingNames(12);
    for (const std::string& name : names)
        ASSERT_EQ(kivMultHashString(name.c_str()), kivMultHashString(names[0].c_str()));
    for (const cdlHashKey& key : {cdlProcessHashKey(), cdlHashKey{1, 2}}) {
        std::set<unsigned> hashes;
        for (const std::string& name : names)
            hashes.insert(unsigned(cdlHashBytes(name.data(), name.size(), key)));
        // 4096 random 32-bit values hardly ever share one.
        EXPECT_GE(hashes.size(), names.size() - 2);
    }
    // Another key, other values: no fixed set of names collides under every key.
    const std::string& name = names[0];
    EXPECT_NE(cdlHashBytes(name.data(), name.size(), cdlHashKey{1, 2}),
              cdlHashBytes(name.data(), name.size(), cdlHashKey{1, 3}));
}

// Random insertions, repeated names among them and names that collide in
// the base hash, through many growths: the walk is the base table's one
// chain under any key, and every name is found.
TEST(cdlTable, RandomInsertionsWalkLikeTheBaseTableUnderAnyKey)
{
    std::mt19937 random(7);
    const std::vector<std::string> colliding = collidingNames(10);
    std::vector<std::unique_ptr<item>> items;
    oneChainTable reference;
    const cdlHashKey zero{0, 0};
    const cdlHashKey other{0x9e3779b97f4a7c15ull, 12345};
    cdlTable<item> first(zero);
    cdlTable<item> second(other);
    cdlTable<item> process;
    for (int i = 0; i < 30000; ++i) {
        std::string name;
        switch (random() % 4) {
        case 0:
            name = colliding[random() % colliding.size()];
            break;
        case 1:
            name = "n" + std::to_string(random() % 5000); // often repeated
            break;
        case 2:
            name = std::string(1, char(1 + random() % 255)) + std::to_string(random()); // any byte
            break;
        default:
            name = i % 97 == 0 ? "" : "e" + std::to_string(i);
        }
        items.push_back(std::make_unique<item>(name));
        item* it = items.back().get();
        const bool fresh = reference.InsertIfAbsent(it->m_name, it);
        ASSERT_EQ(first.insert(it), fresh) << i;
        ASSERT_EQ(second.insert(it), fresh) << i;
        ASSERT_EQ(process.insert(it), fresh) << i;
    }
    chainOrder expected;
    reference.Visit(expected);
    for (const cdlTable<item>* table : {&first, &second, &process}) {
        std::vector<std::string> walked;
        table->walk([&](item* it) { walked.push_back(it->name); });
        EXPECT_EQ(walked, expected.names);
        for (const auto& it : items) {
            item* found = table->find(it->m_name);
            ASSERT_NE(found, nullptr);
            ASSERT_EQ(found->name, it->name);
            // A probe made under another key is hashed again.
            ASSERT_EQ(table->find(second.probe(it->m_name)), found);
        }
    }
}

TEST(cdlTable, TwelveEntriesWalkFromTheLastThenInInsertionOrder)
{
    std::vector<item*> items;
    cdlTable<item> table;
    for (int i = 1; i <= 12; ++i) {
        items.push_back(new item(testName("e", i)));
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

// Small tables are searched name by name and indexed once they grow: every
// name is found at every size, whichever way it is asked for, and the walk
// keeps its order across the change.
TEST(cdlTable, EveryNameIsFoundWhileTheTableGrows)
{
    const cdlHashKey other{0x9e3779b97f4a7c15ull, 12345};
    cdlTable<item> probes(other);
    for (const cdlHashKey* key : {&cdlProcessHashKey(), &other}) {
        std::vector<std::unique_ptr<item>> items;
        oneChainTable reference;
        cdlTable<item> table(*key);
        for (int i = 0; i < 40; ++i) {
            items.push_back(std::make_unique<item>(i == 3 ? std::string() : "n" + std::to_string(i)));
            item* added = items.back().get();
            reference.InsertIfAbsent(added->m_name, added);
            ASSERT_TRUE(table.insert(added)) << i;
            for (const auto& it : items) {
                ASSERT_EQ(table.find(it->m_name), it.get()) << i;
                ASSERT_EQ(table.find(table.probe(it->m_name)), it.get()) << i;
                ASSERT_EQ(table.find(probes.probe(it->m_name)), it.get()) << i;
            }
            EXPECT_EQ(table.find(nullptr), i >= 3 ? items[3].get() : nullptr) << i;
            EXPECT_EQ(table.find("n40"), nullptr) << i;
            EXPECT_EQ(table.find(table.probe("n40")), nullptr) << i;
            chainOrder expected;
            reference.Visit(expected);
            std::vector<std::string> walked;
            table.walk([&](item* it) { walked.push_back(it->name); });
            ASSERT_EQ(walked, expected.names) << i;
        }
    }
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
