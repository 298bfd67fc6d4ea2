#pragma once

// A minimal singly linked list of C strings in the style of a Lisp list, for
// the host. The list object is its own first node; an empty list is one node
// with a null string. Further nodes come from new; destroy() deletes the
// whole chain, head included, so the head must come from new as well.
// Strings are not freed by the list: append copies with new[] and leaves the
// copies to the caller, parseString points into the caller's text.
class wlist {
public:
    wlist() = default;
    ~wlist() = default;

    wlist(const wlist&) = delete;
    wlist& operator=(const wlist&) = delete;

    // Deletes this node and every following one, first to last.
    void destroy();

    // Copies s into the first node when it is empty, else into a new last
    // node; returns the copy (null for null).
    const char* append(char* s);

    const char* car() const { return m_car; }
    wlist* cdr() const { return m_cdr; }
    // The same for a list that may be null.
    static const char* car(const wlist* list) { return list ? list->m_car : nullptr; }
    static wlist* cdr(const wlist* list) { return list ? list->m_cdr : nullptr; }

    // Whether s is among the strings before the first null one.
    bool member(const char* s) const;
    // The list from the second node when the first string equals s, else this list.
    wlist* pop(char* s);
    // The string of node n counted from 1 (0 gives the first too); null past the end.
    const char* nthelem(unsigned n) const;
    // The number of nodes; a new list has 1.
    unsigned length() const;
    // Splits text in place at any of the delimiters into this node and new
    // nodes after it; returns the number of tokens. The strings point into text.
    unsigned parseString(char* text, const char* delimiters);

private:
    char* m_car = nullptr;
    wlist* m_cdr = nullptr;
};
