#pragma once

#include <cstddef>
#include <iterator>
#include <new>

#include "kiv_asan.h"
#include "kiv_objectalloc.h"

// Singly linked list of object pointers in which searches and tables hand
// objects around. The list never owns its elements; its nodes come from the
// calling thread's free lists and go back to the free list of whichever
// thread releases them. The cursor is the position of a walk with first()
// and next(); append() and remove() move it as documented below.
template <class T>
class dbObjList : public kivObjectAlloc {
public:
    struct node : public kivObjectAlloc {
        T* m_obj;
        node* m_next;
    };

    dbObjList() = default;
    ~dbObjList() { clear(); }

    dbObjList(const dbObjList&) = delete;
    dbObjList& operator=(const dbObjList&) = delete;

    // Adds at the tail; the cursor goes back to the head.
    void append(T* obj)
    {
        node* n = new node{{}, obj, nullptr};
        linkAtTail(n, n, 1);
    }

    // Adds objs[0] to objs[n - 1] at the tail, exactly as n appends would,
    // but fetches the thread's free lists once for all their nodes: searches
    // hand over their hits in batches.
    void append(T* const* objs, unsigned n)
    {
        if (n == 0)
            return;
        // The free list's head stays in a local while the nodes are taken:
        // through the heads array every step would wait for the last store.
        void** heads = kivOAHeads();
        void* free = heads[nodeSize];
        node* first = nullptr;
        node* last = nullptr;
        for (unsigned j = 0; j < n; ++j) {
            if (!free) {
                heads[nodeSize] = nullptr;
                kivOAPopulateFreeList(nodeSize);
                free = heads[nodeSize];
            }
            void* p = free;
            KIV_UNPOISON(p, nodeSize);
            free = *static_cast<void**>(p);
            node* nd = ::new (p) node{{}, objs[j], nullptr};
            if (last)
                last->m_next = nd;
            else
                first = nd;
            last = nd;
        }
        heads[nodeSize] = free;
        linkAtTail(first, last, n);
    }

    // Adds at the head; the cursor stands on the new node.
    void prepend(T* obj)
    {
        node* n = new node{{}, obj, m_head};
        m_head = n;
        if (!m_tail)
            m_tail = n;
        m_cursor = n;
        ++m_count;
    }

    // Unlinks the first node holding obj. The cursor moves to the node that
    // followed it; when the removed node was the last, a cursor standing on it
    // moves to its predecessor. False when obj is not in the list.
    bool remove(T* obj)
    {
        node* prev = nullptr;
        node* n = m_head;
        while (n && n->m_obj != obj) {
            prev = n;
            n = n->m_next;
        }
        if (!n)
            return false;
        if (prev)
            prev->m_next = n->m_next;
        else
            m_head = n->m_next;
        if (n == m_tail)
            m_tail = prev;
        if (n->m_next)
            m_cursor = n->m_next;
        else if (m_cursor == n)
            m_cursor = prev;
        delete n;
        --m_count;
        return true;
    }

    bool contains(const T* obj) const
    {
        for (node* n = m_head; n; n = n->m_next)
            if (n->m_obj == obj)
                return true;
        return false;
    }

    // Walk through the cursor: first() rewinds, next() advances; both return
    // the element under the cursor, or null past the end.
    T* first()
    {
        m_cursor = m_head;
        return m_cursor ? m_cursor->m_obj : nullptr;
    }
    T* next()
    {
        if (m_cursor)
            m_cursor = m_cursor->m_next;
        return m_cursor ? m_cursor->m_obj : nullptr;
    }
    T* current() const { return m_cursor ? m_cursor->m_obj : nullptr; }

    // Frees every node (not the elements) and empties the list.
    void clear()
    {
        // The nodes go back to the free list as delete would return them,
        // with the list heads looked up once rather than per node.
        if (m_head) {
            void** heads = kivOAHeads();
            void* free = heads[nodeSize];
            m_cursor = m_head;
            while (m_count > 0 && m_cursor) {
                node* n = m_cursor;
                m_cursor = n->m_next;
                n->~node();
                *reinterpret_cast<void**>(n) = free;
                KIV_POISON(n, nodeSize);
                free = n;
                --m_count;
            }
            heads[nodeSize] = free;
        }
        m_head = m_tail = m_cursor = nullptr;
        m_count = 0;
    }

    node* head() const { return m_head; }
    node* tail() const { return m_tail; }
    node* cursor() const { return m_cursor; }
    int count() const { return m_count; }
    bool empty() const { return m_count == 0; }

    // Read-only iteration that leaves the cursor alone.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T*;
        using difference_type = std::ptrdiff_t;
        using pointer = T* const*;
        using reference = T*;

        explicit const_iterator(node* n) : m_node(n) {}
        T* operator*() const { return m_node->m_obj; }
        const_iterator& operator++()
        {
            m_node = m_node->m_next;
            return *this;
        }
        bool operator!=(const const_iterator& o) const { return m_node != o.m_node; }
        bool operator==(const const_iterator& o) const { return m_node == o.m_node; }

    private:
        node* m_node;
    };
    const_iterator begin() const { return const_iterator(m_head); }
    const_iterator end() const { return const_iterator(nullptr); }

private:
    // The free-list size class of a node, as kivObjectAlloc rounds it.
    static constexpr std::size_t nodeSize = (sizeof(node) + 7) & ~std::size_t(7);
    static_assert(nodeSize <= kivOAMaxObjectSize);

    // Hangs the chain first .. last of n nodes at the tail; the cursor goes
    // back to the head, as every append leaves it.
    void linkAtTail(node* first, node* last, unsigned n)
    {
        if (!m_head)
            m_head = first;
        else
            m_tail->m_next = first;
        m_tail = last;
        m_cursor = m_head;
        m_count += int(n);
    }

    node* m_head = nullptr;
    node* m_tail = nullptr;
    node* m_cursor = nullptr;
    int m_count = 0;
};
