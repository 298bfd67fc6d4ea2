/*
 * Implements a string list whose head object is also its first node, so every operation walks the
 * m_cdr links starting from this.
 */
#include "db_Wlist.h"

#include "kiv_strings.h"

#include <cstring>

void wlist::destroy()
{
    wlist* node = this;
    while (node) {
        // The link is read before the delete that invalidates it. The first round deletes this
        // object itself, so no member may be used afterwards.
        wlist* next = node->m_cdr;
        delete node;
        node = next;
    }
}

const char* wlist::append(char* s)
{
    char* copy = kivStrdup(s);
    if (!m_car) {
        m_car = copy;
        m_cdr = nullptr;
        return copy;
    }
    wlist* last = this;
    while (last->m_cdr)
        last = last->m_cdr;
    last->m_cdr = new wlist;
    last->m_cdr->m_car = copy;
    return copy;
}

bool wlist::member(const char* s) const
{
    if (!s)
        return false;
    for (const wlist* node = this; node && node->m_car; node = node->m_cdr) {
        if (kivStrcmp(node->m_car, s) == 0)
            return true;
    }
    return false;
}

wlist* wlist::pop(char* s)
{
    // Nothing is deleted: the caller still holds the skipped first node.
    return kivStrcmp(m_car, s) == 0 ? m_cdr : this;
}

const char* wlist::nthelem(unsigned n) const
{
    const wlist* node = this;
    // Counting from 1 means n = 3 takes two steps, while 0 and 1 take none.
    for (unsigned i = 1; i < n && node; ++i)
        node = node->m_cdr;
    return node ? node->m_car : nullptr;
}

unsigned wlist::length() const
{
    unsigned n = 0;
    for (const wlist* node = this; node; node = node->m_cdr)
        ++n;
    return n;
}

unsigned wlist::parseString(char* text, const char* delimiters)
{
    if (!text || !*text)
        return 0;
    // strtok_r: the same splitting without strtok's hidden state.
    char* state = nullptr;
    // strtok_r writes terminators into text and skips empty fields, so "a,,b" split at commas
    // gives two tokens. Text holding only delimiters empties this node and returns 0, whereas null
    // or empty text leaves the list as it was.
    char* token = strtok_r(text, delimiters, &state);
    m_car = token;
    m_cdr = nullptr;
    unsigned count = token ? 1 : 0;
    wlist* last = this;
    while (token && (token = strtok_r(nullptr, delimiters, &state))) {
        last->m_cdr = new wlist;
        last = last->m_cdr;
        last->m_car = token;
        ++count;
    }
    return count;
}
