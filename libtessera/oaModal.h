#pragma once

#include <string>

// Modal values of the OASIS reader: a value that a record may leave out, in
// which case the last one given applies. Reading one that was never given is
// an error of the file, thrown as a std::string.

class oaModalUnsignedInt {
public:
    oaModalUnsignedInt() = default;
    explicit oaModalUnsignedInt(unsigned v) : m_value(v), defined(true) {}

    unsigned value() const;
    void set(unsigned v)
    {
        m_value = v;
        defined = true;
    }

    unsigned m_value = 0;
    bool defined = false;
};

class oaModalSignedInt {
public:
    oaModalSignedInt() = default;
    explicit oaModalSignedInt(int v) : m_value(v), defined(true) {}

    int value() const;
    void set(int v)
    {
        m_value = v;
        defined = true;
    }

    int m_value = 0;
    bool defined = false;
};

// Holds its own copy of the string: a name-table slot that the string came
// from may be replaced (and freed) while the modal value is still in use.
// value() answers whenever a string was ever set, even after the defined flag
// has been cleared (a CELL record does that).
class oaModalString {
public:
    oaModalString() = default;
    explicit oaModalString(const char* v) { set(v); }

    const char* value() const;
    void set(const char* v);

    bool defined = false;
    bool standard = false;  // the S flag of the PROPERTY that set last-property-name

private:
    std::string m_store;
    bool m_hasValue = false;
};

// A plain pointer-and-count record for hosts; the reader keeps its point lists
// in its own arrays.
class oaModalPointList {
public:
    oaModalPointList() = default;
    oaModalPointList(int* p, unsigned n) : points(p), count(n), defined(true) {}

    int* points = nullptr;
    unsigned count = 0;
    bool defined = false;
};
