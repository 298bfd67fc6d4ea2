#pragma once

// A name table of the OASIS reader, indexed by reference number (the layer
// table: by layer number). Owns its strings (array storage). Errors are
// thrown as std::string.
class oaNameTable {
public:
    oaNameTable();
    ~oaNameTable();
    oaNameTable(const oaNameTable&) = delete;
    oaNameTable& operator=(const oaNameTable&) = delete;

    // Grows (doubling) until n slots exist; more than 0x10000000 is an error.
    void resize(unsigned n);
    // The slot of index i; i not below count is an error.
    char*& operator[](unsigned i);
    // True when slot i holds a name; an index out of range or an empty slot
    // is the invalid-index error (it never answers false).
    bool isValid(unsigned i) const;
    // Stores a name (taking ownership), freeing what the slot held.
    void store(unsigned i, char* name);

    unsigned count;
    char** names;
    bool strict = false;
};
