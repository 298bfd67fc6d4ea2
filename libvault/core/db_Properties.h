#pragma once

#include <memory>

class QDataStream;

namespace cdb {

struct propIndex;

// One named property. Every string of an item belongs to it (array storage);
// the value is a string for the string and list types.
struct pListItem {
    enum Type { String = 0, Bool = 1, Int = 2, Double = 3, List = 4, NotFound = 5 };

    pListItem* m_next = nullptr;
    char* m_name = nullptr;
    char* m_callback = nullptr;
    char* m_choices = nullptr;
    union {
        char* s;
        bool b;
        int i;
        double d;
    } m_value{};
    int m_type = String;
    bool m_visible = true;
    bool m_editable = true;

    bool hasStringValue() const { return m_type == String || m_type == List; }
};

// A property list: a chain of items in order of creation. Owns its items.
// Where a lookup takes "exact", false compares names without regard to case.
// A long list keeps its names indexed beside the chain, so the chain seen
// through head() is for reading: items are added, renamed and removed
// through the list.
class properties {
public:
    properties();
    ~properties();
    properties(const properties&) = delete;
    properties& operator=(const properties&) = delete;

    // Adds a property, or gives the first of that name the new value and
    // type. With copy false a new item takes ownership of the caller's name
    // and string arguments (array storage). Always true.
    bool addProp(const char* name, const char* value, const char* choices, bool copy);
    bool addProp(const char* name, const char* value, bool copy);
    bool addProp(const char* name, int value, bool copy);
    bool addProp(const char* name, double value, bool copy);
    bool addProp(const char* name, bool value, bool copy);

    // Sets the first item of that name; false when there is none.
    bool replaceProp(const char* name, const char* value, const char* choices);
    bool replaceProp(const char* name, const char* value);
    bool replaceProp(const char* name, int value);
    bool replaceProp(const char* name, double value);
    bool replaceProp(const char* name, bool value);

    bool findProp(const char* name, bool exact) const;
    int getPropType(const char* name) const;
    bool setPropVisible(const char* name, bool on);
    bool isPropVisible(const char* name) const;
    bool setPropEditable(const char* name, bool on);
    bool isPropEditable(const char* name) const;
    void setPropCallback(const char* name, const char* callback);
    const char* propCallback(const char* name) const;
    void setPropChoices(const char* name, const char* choices);
    const char* propChoices(const char* name) const;
    bool deleteProp(const char* name);

    // First item of that name and of the getter's type; null, 0, 0.0 or
    // false when there is none.
    const char* getListProp(const char* name, bool exact) const;
    const char* getStringProp(const char* name, bool exact) const;
    int getIntProp(const char* name, bool exact) const;
    double getFloatProp(const char* name, bool exact) const;
    bool getBoolProp(const char* name, bool exact) const;

    // First item of that name whatever its type, or null.
    pListItem* findItem(const char* name, bool exact) const;

    // Replaces the list by a deep copy of the chain.
    void setPropList(const pListItem* chain);
    pListItem* head() const { return m_head; }

private:
    pListItem* findTyped(const char* name, bool exact, int type) const;
    pListItem* append(pListItem* item);
    void clear();

    pListItem* m_head = nullptr;
    // Null while the list is short; see the .cpp.
    std::unique_ptr<propIndex> m_index;
};

// Deep copy of a chain, in order; null for null.
pListItem* copyPropList(const pListItem* chain);
// Frees every item of a chain with its strings.
void deletePropList(pListItem* chain);
// Unlinks and frees every item of that name that follows an item of another
// name; items of that name at the head of the chain stay, since the caller's
// head pointer cannot change. True when any item matched.
bool deleteProp(const char* name, pListItem* chain);

// The property record of the cell-view file: token 7 and, per item, its
// name, type, flags, callback, choices and value. Nothing for an empty chain.
void writePropRecord(QDataStream& out, const pListItem* chain);

} // namespace cdb
