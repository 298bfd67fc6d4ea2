/*
 * Checks the chained hash table against exact figures and against a standard map. Integer keys
 * pass through the hash unchanged, so a key's bucket is simply the key modulo the bucket count,
 * and the tests can choose which keys share a chain. Visiting exposes the chain order, and a
 * counting heap exposes each block the table takes or returns. The name tables hold the caller's
 * pointers, so a key's text must live as long as its entry.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv_hashtableimpl.h"
#include "kiv_testing.h"
#include "test_Name.h"

namespace {

// String equality with null equal to "", as the database's name tables compare.
struct compareString {
    // The hasher has to treat null as the empty name too, or keys that are equal here could land
    // in different buckets.
    bool operator()(const char* a, const char* b) const { return std::strcmp(a ? a : "", b ? b : "") == 0; }
};

using intTable = kivHashTable<unsigned, int, kivHasherToInt<unsigned>, std::equal_to<unsigned>>;
using nameTable = kivHashTable<const char*, int, kivHasherString<const char*>, compareString>;

// Keys in visiting order: buckets in index order, each chain from its head.
std::vector<unsigned> keysInOrder(intTable& table, unsigned stopAfter = ~0u)
{
    struct collector : intTable::HashVisitor {
        std::vector<unsigned> keys;
        unsigned stopAfter = 0;
        bool VisitOneItem(const unsigned& key, int&) override
        {
            keys.push_back(key);
            // The key is stored before the test, so stopAfter = 1 collects exactly one key; the
            // default ~0u in practice never stops the visit.
            return keys.size() < stopAfter;
        }
    } c;
    c.stopAfter = stopAfter;
    table.Visit(c);
    return c.keys;
}

// Counts what a table takes from and gives back to its heaps; frees what
// is left when it goes.
struct countingHeap : kivHeapNew {
    long live = 0;
    long bytes = 0;
    std::set<void*> blocks;
    ~countingHeap()
    {
        // Calls the base version on purpose: the override erases from blocks, which would
        // invalidate the iterator of this loop.
        for (void* p : blocks)
            kivHeapNew::Dealloc2(p, 0);
    }
    void* Alloc(unsigned long size) override
    {
        ++live;
        bytes += long(size);
        return *blocks.insert(kivHeapNew::Alloc(size)).first;
    }
    void Dealloc2(void* p, unsigned long size) override
    {
        --live;
        // The total returns to zero only if each block is given back with the size it was taken
        // with.
        bytes -= long(size);
        blocks.erase(p);
        kivHeapNew::Dealloc2(p, size);
    }
};

} // namespace

TEST(kivHashTable, GrowsThroughThePrimes)
{
    std::unique_ptr<intTable> table(new intTable); // the table itself comes from the free lists
    EXPECT_EQ(table->Size(), 3u);
    EXPECT_EQ(table->Threshold(), 11u);
    EXPECT_EQ(table->GrowCount(), 1u);

    struct Step {
        unsigned entries, size, threshold, growCount;
    };
    // A table grows on the insert that would pass its threshold, and the old threshold becomes the
    // new bucket count: 11 entries still fit 3 buckets, the 12th moves them to 11 buckets with
    // threshold 29, and the 30th to 29 buckets with threshold 83.
    const Step steps[] = {{11, 3, 11, 1}, {12, 11, 29, 2}, {29, 11, 29, 2}, {30, 29, 83, 3}, {84, 83, 239, 4}};
    unsigned inserted = 0;
    for (const Step& s : steps) {
        for (; inserted < s.entries; ++inserted)
            table->Insert(inserted * 7919u, int(inserted));
        EXPECT_EQ(table->Count(), s.entries);
        EXPECT_EQ(table->Size(), s.size) << s.entries;
        EXPECT_EQ(table->Threshold(), s.threshold) << s.entries;
        EXPECT_EQ(table->GrowCount(), s.growCount) << s.entries;
    }
    // Every key must still be found after three rounds of moving entries to new buckets.
    for (unsigned i = 0; i < inserted; ++i) {
        int value = -1;
        ASSERT_TRUE(table->Lookup(i * 7919u, value));
        EXPECT_EQ(value, int(i));
    }
    // The table has 83 buckets here, so one request is equal and the other smaller.
    table->GrowTable(83);
    table->GrowTable(5);
    EXPECT_EQ(table->GrowCount(), 4u) << "growing to no more buckets does nothing";
}

TEST(kivHashTable, ChainsTakeNewEntriesAtTheHeadAndReverseOnGrowth)
{
    intTable table;
    // 0, 33 and 66 share bucket 0 of 3 and of 11 buckets; 4 is alone in bucket 1.
    for (unsigned key : {0u, 33u, 66u, 4u})
        table.Insert(key, 0);
    EXPECT_EQ(keysInOrder(table), (std::vector<unsigned>{66, 33, 0, 4}));
    // Growing walks each old chain from its head and puts each entry at the head of its new chain,
    // so keys that stay together come out reversed.
    table.GrowTable(11);
    EXPECT_EQ(keysInOrder(table), (std::vector<unsigned>{0, 33, 66, 4}));
    EXPECT_EQ(keysInOrder(table, 1), (std::vector<unsigned>{0})) << "a visitor returning false stops";

    table.Detach(33); // middle of a chain
    table.Detach(0);  // head
    table.Detach(5);  // absent
    EXPECT_EQ(keysInOrder(table), (std::vector<unsigned>{66, 4}));
    table.Detach(66); // last of its chain
    // 77 is also 0 modulo 11, so it goes into the bucket that has just been emptied.
    table.Insert(77, 1);
    EXPECT_EQ(keysInOrder(table), (std::vector<unsigned>{77, 4}));
    EXPECT_EQ(table.Count(), 2u);

    intTable empty;
    // Detaching from an empty table must leave the count at 0 rather than wrap it.
    empty.Detach(1);
    EXPECT_EQ(empty.Count(), 0u);
}

TEST(kivHashTable, DuplicateInsertThrowsAndChangesNothing)
{
    nameTable table;
    // A copy at another address, so the duplicate is found by its characters and not by its
    // pointer.
    std::string name = "VDD";
    table.Insert("VDD", 1);
    std::string text = kivThrownText([&] { table.Insert(name.c_str(), 2); });
    // Searching backwards from position 0 makes this a test for a prefix, which leaves the line
    // number open.
    EXPECT_EQ(text.rfind("Duplicate hash table entry!!Lookup(key)\n [file ./../libkiv/kiv_hashtableimpl line ", 0),
              0u)
        << text;
    EXPECT_FALSE(table.InsertIfAbsent(name.c_str(), 3));
    int value = 0;
    EXPECT_TRUE(table.Lookup("VDD", value));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(table.Count(), 1u);
    value = 42;
    EXPECT_FALSE(table.Lookup("VSS", value));
    EXPECT_EQ(value, 42) << "out is untouched when the key is absent";
}

TEST(kivHashTable, NullAndEmptyNameAreOneKey)
{
    nameTable table;
    // 40 entries bring the table to 29 buckets, so null and the empty name are unlikely to meet in
    // one bucket unless they hash alike.
    for (int i = 0; i < 40; ++i) // spread over many buckets
        table.Insert(strdup(testName("n", i).c_str()), i);
    table.Insert("", 100);
    int value = 0;
    EXPECT_TRUE(table.Lookup(nullptr, value));
    EXPECT_EQ(value, 100);
    EXPECT_FALSE(table.InsertIfAbsent(nullptr, 7));
    EXPECT_NE(kivThrownText([&] { table.Insert(nullptr, 7); }), "nothing thrown");
    // The empty name must go before the visit below, which frees every key left: its key is a
    // literal, while the others come from strdup.
    table.Detach(nullptr);
    EXPECT_FALSE(table.Lookup("", value));
    struct freer : nameTable::HashVisitor {
        bool VisitOneItem(const char* const& key, int&) override
        {
            std::free(const_cast<char*>(key));
            return true;
        }
    } f;
    // The table holds dangling keys from here on, so no lookup may follow.
    table.Visit(f);
}

TEST(kivHashTable, IntegerPolicies)
{
    // 0xffff read as a short is -1, which widens to 0xffffffff; the unsigned policy keeps 0xffff.
    EXPECT_EQ(kivHasherToInt<short>()(static_cast<unsigned short>(0xffff)), 0xffffffffu) << "sign-extended";
    EXPECT_EQ(kivHasherToInt<unsigned>()(static_cast<unsigned short>(0xffff)), 0xffffu);
    unsigned long long key = 0x0123456789abcdefull;
    EXPECT_EQ(kivHasherByBits<unsigned long long>()(key), kivXorHashBytes(8, &key));

    kivHashTable<unsigned short, const char*, kivHasherToInt<short>, std::equal_to<unsigned short>> layers;
    layers.Insert(4082, "marker");
    layers.Insert(65535, "high");
    const char* name = nullptr;
    EXPECT_TRUE(layers.Lookup(4082, name));
    EXPECT_STREQ(name, "marker");
    // Hashed as -1 but compared as an unsigned short: both insert and lookup convert the key the
    // same way, so it is found.
    EXPECT_TRUE(layers.Lookup(65535, name));
    EXPECT_STREQ(name, "high");
}

TEST(kivHashTable, HeapsServeBucketsAndNodes)
{
    // The heaps are declared before the table because they must outlive it.
    countingHeap buckets, nodes;
    {
        auto* table = new intTable(&buckets, &nodes);
        for (unsigned i = 0; i < 100; ++i)
            table->Insert(i, int(i));
        table->Detach(5);
        // 100 entries have made the table grow to 83 buckets, so a single live block shows that
        // each smaller bucket array was given back.
        EXPECT_EQ(buckets.live, 1);
        EXPECT_EQ(buckets.bytes, long(table->Size() * sizeof(void*)));
        // 100 inserts less one detach: the node is returned at once, not when the table goes.
        EXPECT_EQ(nodes.live, 99);
        delete table;
    }
    EXPECT_EQ(buckets.live, 0);
    EXPECT_EQ(nodes.live, 0);
    EXPECT_EQ(buckets.bytes, 0);
    EXPECT_EQ(nodes.bytes, 0);

    countingHeap keptBuckets, keptNodes;
    {
        intTable kept(&keptBuckets, &keptNodes);
        kept.Insert(1, 1);
        // The blocks left over are freed by the counting heaps' own destructor.
        kept.SetKeepContents(true);
    }
    EXPECT_EQ(keptBuckets.live, 1) << "keep-contents frees nothing";
    EXPECT_EQ(keptNodes.live, 1);
}

TEST(kivHashTable, AgreesWithStandardMapUnderRandomEdits)
{
    intTable table;
    std::unordered_map<unsigned, int> model;
    // The fixed seed makes a failing run repeatable, and only 5000 keys over 50000 steps give many
    // hits as well as misses.
    std::mt19937 rng(7);
    for (int step = 0; step < 50000; ++step) {
        unsigned key = rng() % 5000;
        int value = int(rng() % 1000);
        switch (rng() % 3) {
        case 0:
            // Both sides keep the old value when the key exists, so the model stays comparable.
            EXPECT_EQ(table.InsertIfAbsent(key, value), model.emplace(key, value).second);
            break;
        case 1:
            table.Detach(key);
            model.erase(key);
            break;
        default: {
            int found = -1;
            auto it = model.find(key);
            ASSERT_EQ(table.Lookup(key, found), it != model.end());
            if (it != model.end()) {
                ASSERT_EQ(found, it->second);
            }
        }
        }
    }
    EXPECT_EQ(table.Count(), model.size());
}

TEST(kivHashTable, ShadowedEntriesLeaveByValue)
{
    nameTable table;
    table.InsertShadowing("A", 1);
    table.InsertShadowing("A", 2);
    EXPECT_EQ(table.Count(), 2u);
    int value = 0;
    EXPECT_TRUE(table.Lookup("A", value));
    EXPECT_EQ(value, 2) << "the newer entry hides the older";
    // Key and value must both match: A has no entry with value 3, and B has no entry at all.
    EXPECT_FALSE(table.DetachEntry("A", 3));
    EXPECT_FALSE(table.DetachEntry("B", 1));
    EXPECT_TRUE(table.DetachEntry("A", 2));
    EXPECT_TRUE(table.Lookup("A", value));
    EXPECT_EQ(value, 1) << "the older entry is found again";
    EXPECT_TRUE(table.DetachEntry("A", 1));
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_FALSE(table.DetachEntry("A", 1));
}
