#pragma once

#include <string>

// The value list of the last PROPERTY record. Nodes keep their own copy of the
// property name, so a list reused after the name changed stays valid.
class oaModalPropList {
public:
    enum { typeString = 0, typeUnsigned = 1, typeSigned = 2, typeDouble = 3 };

    struct node {
        node* next = nullptr;
        std::string name;
        int type = typeString;
        std::string s;
        unsigned u = 0;
        int i = 0;
        double d = 0.0;
    };

    oaModalPropList() = default;
    ~oaModalPropList() { clear(); }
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
    node* m_tail = nullptr;
};
