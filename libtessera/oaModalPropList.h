#pragma once

#include <deque>
#include <memory>
#include <vector>

// The value list of the last PROPERTY record. The list owns copies of the
// names and strings it holds, so a list reused after the name changed stays
// valid. Nodes and strings live in blocks owned by the list: a property of
// millions of values (a few bytes each in a file) costs a few dozen bytes per
// value, not one allocation per value and per name.
class oaModalPropList {
public:
    enum { typeString = 0, typeUnsigned = 1, typeSigned = 2, typeDouble = 3 };

    struct node {
        node* next = nullptr;
        const char* name = "";
        int type = typeString;
        // The member that type names holds the value.
        union {
            const char* s;
            unsigned u;
            int i;
            double d = 0.0;
        };
    };

    oaModalPropList() = default;
    ~oaModalPropList() = default;
    oaModalPropList(const oaModalPropList&) = delete;
    oaModalPropList& operator=(const oaModalPropList&) = delete;

    void addProp(const char* name, const char* value);  // null stores ""
    void addProp(const char* name, int value);
    void addProp(const char* name, unsigned value);
    void addProp(const char* name, double value);

    bool findProp(const char* name) const;
    // The first node of that name and type; null, 0 or 0.0 when there is none.
    const char* getStringProp(const char* name) const;
    unsigned getUIntProp(const char* name) const;
    int getIntProp(const char* name) const;
    double getFloatProp(const char* name) const;

    void clear();

    node* head = nullptr;
    bool defined = false;

private:
    node* append(const char* name, int type);
    const node* find(const char* name, int type) const;
    const char* copy(const char* text);

    node* m_tail = nullptr;
    std::deque<node> m_nodes;
    std::vector<std::unique_ptr<char[]>> m_blocks;  // short strings; the last one is filling
    std::vector<std::unique_ptr<char[]>> m_large;   // one string each
    size_t m_blockUsed = 0;
    size_t m_blockSize = 0;
    const char* m_lastName = nullptr;  // the copy of the name appended last
};
