#pragma once

#include <map>

// A name table of the OASIS reader, indexed by reference number (the layer
// table: by layer number). Owns its strings (array storage). Errors are
// thrown as std::string.
//
// `count` is the table's size: every index below it may be looked up. The
// slots are held densely in `names` only as far as the names stored justify
// (`dense` slots); a reference number far beyond them, which costs a file a
// few bytes, lands in a sparse map instead of sizing an allocation.
class oaNameTable {
public:
    oaNameTable();
    ~oaNameTable();
    oaNameTable(const oaNameTable&) = delete;
    oaNameTable& operator=(const oaNameTable&) = delete;

    // Grows (doubling) until n slots exist; more than 0x10000000 is an error.
    void resize(unsigned n);
    // The name at index i, null for an empty slot; i not below count is an
    // error. Write through store(), not through this.
    const char* operator[](unsigned i) const;
    // True when slot i holds a name; an index out of range or an empty slot
    // is the invalid-index error (it never answers false).
    bool isValid(unsigned i) const;
    // Stores a name (taking ownership), freeing what the slot held; i not
    // below count is the invalid-index error.
    void store(unsigned i, char* name);

    unsigned count;
    char** names;
    unsigned dense;
    bool strict = false;

private:
    std::map<unsigned, char*> m_sparse;
    unsigned m_stored = 0;
};
