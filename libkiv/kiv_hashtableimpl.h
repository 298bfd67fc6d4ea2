#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "kiv_exception.h"
#include "kiv_hash.h"
#include "kiv_heap.h"
#include "kiv_objectalloc.h"

// Hash policies: a Hasher gives the 32-bit hash of a key; a Compare answers
// whether two keys are equal.

// A null string hashes as "": string comparators treat null and "" as one key.
template <class T>
struct kivHasherString {
    unsigned operator()(const T& key) const
    {
        const char* s = key ? key : "";
        return kivXorHashString(s);
    }
};

// The key converted to T, then its bits (a 16-bit T is sign-extended).
template <class T>
struct kivHasherToInt {
    template <class K>
    unsigned operator()(const K& key) const
    {
        return unsigned(T(key));
    }
};

// kivXorHashBytes over the key's own sizeof(T) bytes.
template <class T>
struct kivHasherByBits {
    unsigned operator()(const T& key) const { return kivXorHashBytes(sizeof(T), &key); }
};

// A chained hash table with prime bucket counts (kivHashPrimes), doubly linked
// chains and new entries at the head of their chain. It grows about threefold
// when an insertion finds as many entries as its threshold, and never
// shrinks. It never owns its keys or values: string keys are the caller's
// pointers and must stay valid and unchanged while in the table. The table
// and its nodes come from Alloc (the object free lists), or from the heaps
// given at construction. One thread at a time.
template <class Key, class Value, class Hasher, class Compare, class Alloc = kivObjectAlloc>
class kivHashTable : public Alloc {
public:
    class HashVisitor {
    public:
        virtual ~HashVisitor() {}
        // false stops the visit.
        virtual bool VisitOneItem(const Key& key, Value& value) = 0;
    };

    kivHashTable() { GrowTable(kivNextHashSize(0)); }
    // Buckets from bucketHeap and nodes from nodeHeap (both non-null).
    kivHashTable(kivHeapIntf* bucketHeap, kivHeapIntf* nodeHeap)
        : m_BucketHeap(bucketHeap), m_NodeHeap(nodeHeap)
    {
        GrowTable(kivNextHashSize(0));
    }
    ~kivHashTable();

    kivHashTable(const kivHashTable&) = delete;
    kivHashTable& operator=(const kivHashTable&) = delete;

    // Throws "Duplicate hash table entry!" when the key is present.
    void Insert(const Key& key, const Value& value);
    // false, and no change, when the key is present.
    bool InsertIfAbsent(const Key& key, const Value& value);
    // Inserts without looking for an equal key: an older entry under an equal
    // key stays, behind the new one in its chain.
    void InsertShadowing(const Key& key, const Value& value);
    // out is untouched when the key is absent.
    bool Lookup(const Key& key, Value& out) const;
    // Removes the entry if there is one; key and value are not released.
    void Detach(const Key& key);
    // Removes the entry of an equal key that holds exactly this value, so that
    // one of several entries under one key can leave; false when none does.
    bool DetachEntry(const Key& key, const Value& value);
    // Warms the cache for a coming look-up or insertion of a key: WarmStart
    // asks for the key's bucket, each WarmStep for the next node of its
    // chain. A caller with other work between the calls then finds the
    // chain in cache when it searches. Nothing is changed; once the table
    // changes, the steps stop.
    struct Warmer {
        unsigned slot = 0;
        unsigned changes = 0;
        const void* node = nullptr;
        bool started = false;
        bool done = true;
    };
    void WarmStart(const Key& key, Warmer& w) const
    {
        w.slot = m_Hasher(key) % m_Size;
        w.changes = m_Changes;
        w.node = nullptr;
        w.started = false;
        w.done = false;
        __builtin_prefetch(&m_Buckets[w.slot]);
    }
    void WarmStep(Warmer& w) const
    {
        if (w.done || w.changes != m_Changes)
            return;
        const Node* n = w.started ? static_cast<const Node*>(w.node)->next : m_Buckets[w.slot];
        w.started = true;
        w.node = n;
        if (!n) {
            w.done = true;
            return;
        }
        __builtin_prefetch(n);
    }
    // Rehashes into n buckets when n is above the current count (pre-sizing).
    void GrowTable(unsigned n);
    // Buckets in index order, each chain from its head.
    void Visit(HashVisitor& visitor);

    // With keep set, the destructor frees nothing.
    void SetKeepContents(bool keep) { m_KeepContents = keep; }

    unsigned Count() const { return m_Count; }
    unsigned Size() const { return m_Size; }
    unsigned Threshold() const { return m_Threshold; }
    unsigned GrowCount() const { return m_GrowCount; }

private:
    // Pointer keys (strings) keep their hash in the node: growing rehashes
    // without reading a key again, and a search reads a key only when its
    // hash matches. Equal keys must hash alike, as for any look-up.
    static constexpr bool s_KeepsHash = std::is_pointer_v<Key>;
    struct NoHash {
        void keepHash(unsigned) {}
        bool mayMatch(unsigned) const { return true; }
    };
    struct KeptHash {
        unsigned hash = 0;
        void keepHash(unsigned h) { hash = h; }
        bool mayMatch(unsigned h) const { return hash == h; }
    };
    struct Node : public Alloc, public std::conditional_t<s_KeepsHash, KeptHash, NoHash> {
        Node(const Key& k, const Value& v) : key(k), value(v) {}
        Key key;
        Value value;
        Node* next = nullptr;
        Node* prev = nullptr;
    };

    Node* find(const Key& key, unsigned hash) const
    {
        for (Node* n = m_Buckets[hash % m_Size]; n; n = n->next) {
            if (n->mayMatch(hash) && m_Compare(n->key, key))
                return n;
        }
        return nullptr;
    }
    void link(const Key& key, const Value& value, unsigned hash);
    void unlink(Node* node, unsigned hash);
    void release(Node* node);

    [[no_unique_address]] Hasher m_Hasher{};
    [[no_unique_address]] Compare m_Compare{};
    Node** m_Buckets = nullptr;
    unsigned m_Count = 0;
    unsigned m_Size = 0;
    unsigned m_Threshold = 0;
    unsigned m_GrowCount = 0;
    // Counts insertions and removals, so that a Warmer notices a change.
    unsigned m_Changes = 0;
    bool m_KeepContents = false;
    // Tables of fewer entries release theirs chain by chain.
    static constexpr unsigned s_OrderedReleaseCount = 4096;
    kivHeapIntf* m_BucketHeap = nullptr;
    kivHeapIntf* m_NodeHeap = nullptr;
};

template <class Key, class Value, class Hasher, class Compare, class Alloc>
kivHashTable<Key, Value, Hasher, Compare, Alloc>::~kivHashTable()
{
    if (m_KeepContents)
        return;
    // The nodes of a large table go back by address (kivReleaseInAddressOrder):
    // the next large table then links nodes that lie one after another.
    std::vector<Node*> nodes;
    if (m_Count >= s_OrderedReleaseCount && !m_NodeHeap) {
        try {
            nodes.reserve(m_Count);
        } catch (const std::bad_alloc&) {
            // No memory for the order: released chain by chain instead.
        }
    }
    for (unsigned i = 0; i < m_Size; ++i) {
        Node* n = m_Buckets[i];
        m_Buckets[i] = nullptr;
        while (n) {
            Node* next = n->next;
            if (nodes.capacity() > nodes.size())
                nodes.push_back(n);
            else
                release(n);
            n = next;
        }
    }
    kivReleaseInAddressOrder(nodes, [this](Node* n) { release(n); });
    m_Count = 0;
    if (m_BucketHeap)
        m_BucketHeap->Dealloc2(m_Buckets, (unsigned long)m_Size * sizeof(Node*));
    else
        delete[] m_Buckets;
}

template <class Key, class Value, class Hasher, class Compare, class Alloc>
void kivHashTable<Key, Value, Hasher, Compare, Alloc>::Insert(const Key& key, const Value& value)
{
    unsigned hash = m_Hasher(key);
    if (find(key, hash))
        kivThrowComposed("Duplicate hash table entry!", "!Lookup(key)", "./../libkiv/kiv_hashtableimpl",
                         __LINE__);
    link(key, value, hash);
}

template <class Key, class Value, class Hasher, class Compare, class Alloc>
bool kivHashTable<Key, Value, Hasher, Compare, Alloc>::InsertIfAbsent(const Key& key, const Value& value)
{
    unsigned hash = m_Hasher(key);
    if (find(key, hash))
        return false;
    link(key, value, hash);
    return true;
}

template <class Key, class Value, class Hasher, class Compare, class Alloc>
void kivHashTable<Key, Value, Hasher, Compare, Alloc>::InsertShadowing(const Key& key, const Value& value)
{
    link(key, value, m_Hasher(key));
}

template <class Key, class Value, class Hasher, class Compare, class Alloc>
void kivHashTable<Key, Value, Hasher, Compare, Alloc>::link(const Key& key, const Value& value, unsigned hash)
{
    if (m_Count >= m_Threshold)
        GrowTable(m_Threshold);
    Node* node = m_BucketHeap ? ::new (m_NodeHeap->Alloc(sizeof(Node))) Node(key, value) : new Node(key, value);
    node->keepHash(hash);
    Node*& head = m_Buckets[hash % m_Size];
    node->next = head;
    if (head)
        head->prev = node;
    head = node;
    ++m_Count;
    ++m_Changes;
}

template <class Key, class Value, class Hasher, class Compare, class Alloc>
void kivHashTable<Key, Value, Hasher, Compare, Alloc>::release(Node* node)
{
    if (m_BucketHeap) {
        node->~Node();
        m_NodeHeap->Dealloc2(node, sizeof(Node));
    } else {
        delete node;
    }
}

template <class Key, class Value, class Hasher, class Compare, class Alloc>
bool kivHashTable<Key, Value, Hasher, Compare, Alloc>::Lookup(const Key& key, Value& out) const
{
    Node* n = find(key, m_Hasher(key));
    if (!n)
        return false;
    out = n->value;
    return true;
}

template <class Key, class Value, class Hasher, class Compare, class Alloc>
void kivHashTable<Key, Value, Hasher, Compare, Alloc>::Detach(const Key& key)
{
    if (m_Count == 0)
        return;
    unsigned hash = m_Hasher(key);
    Node* n = find(key, hash);
    if (!n)
        return;
    unlink(n, hash);
}

template <class Key, class Value, class Hasher, class Compare, class Alloc>
bool kivHashTable<Key, Value, Hasher, Compare, Alloc>::DetachEntry(const Key& key, const Value& value)
{
    if (m_Count == 0)
        return false;
    unsigned hash = m_Hasher(key);
    for (Node* n = m_Buckets[hash % m_Size]; n; n = n->next) {
        if (n->value == value && n->mayMatch(hash) && m_Compare(n->key, key)) {
            unlink(n, hash);
            return true;
        }
    }
    return false;
}

template <class Key, class Value, class Hasher, class Compare, class Alloc>
void kivHashTable<Key, Value, Hasher, Compare, Alloc>::unlink(Node* n, unsigned hash)
{
    if (n->prev)
        n->prev->next = n->next;
    else
        m_Buckets[hash % m_Size] = n->next;
    if (n->next)
        n->next->prev = n->prev;
    --m_Count;
    ++m_Changes;
    release(n);
}

template <class Key, class Value, class Hasher, class Compare, class Alloc>
void kivHashTable<Key, Value, Hasher, Compare, Alloc>::GrowTable(unsigned n)
{
    if (n <= m_Size)
        return;
    Node** buckets = m_BucketHeap ? static_cast<Node**>(m_BucketHeap->Alloc((unsigned long)n * sizeof(Node*)))
                                  : new Node*[n];
    std::memset(buckets, 0, (unsigned long)n * sizeof(Node*));
    // Each old chain is walked from its head and pushed on the new heads, so
    // chains come out reversed.
    for (unsigned i = 0; m_Count > 0 && i < m_Size; ++i) {
        Node* node = m_Buckets[i];
        while (node) {
            Node* next = node->next;
            unsigned hash;
            if constexpr (s_KeepsHash)
                hash = node->hash;
            else
                hash = m_Hasher(node->key);
            Node*& head = buckets[hash % n];
            node->prev = nullptr;
            node->next = head;
            if (head)
                head->prev = node;
            head = node;
            node = next;
        }
    }
    if (m_BucketHeap) {
        if (m_Buckets)
            m_BucketHeap->Dealloc2(m_Buckets, (unsigned long)m_Size * sizeof(Node*));
    } else {
        delete[] m_Buckets;
    }
    m_Buckets = buckets;
    m_Size = n;
    ++m_Changes;
    m_Threshold = kivNextHashSize(n + 1);
    ++m_GrowCount;
}

template <class Key, class Value, class Hasher, class Compare, class Alloc>
void kivHashTable<Key, Value, Hasher, Compare, Alloc>::Visit(HashVisitor& visitor)
{
    for (unsigned i = 0; i < m_Size; ++i) {
        for (Node* n = m_Buckets[i]; n; n = n->next) {
            if (!visitor.VisitOneItem(n->key, n->value))
                return;
        }
    }
}
