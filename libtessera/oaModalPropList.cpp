#include "oaModalPropList.h"

#include "kiv_strings.h"

oaModalPropList::node* oaModalPropList::append(const char* name, int type)
{
    node* n = new node;
    n->name = name ? name : "";
    n->type = type;
    if (m_tail)
        m_tail->next = n;
    else
        head = n;
    m_tail = n;
    defined = true;
    return n;
}

void oaModalPropList::addProp(const char* name, const char* value)
{
    append(name, typeString)->s = value ? value : "";
}

void oaModalPropList::addProp(const char* name, int value)
{
    append(name, typeSigned)->i = value;
}

void oaModalPropList::addProp(const char* name, unsigned value)
{
    append(name, typeUnsigned)->u = value;
}

void oaModalPropList::addProp(const char* name, double value)
{
    append(name, typeDouble)->d = value;
}

const oaModalPropList::node* oaModalPropList::find(const char* name, int type) const
{
    for (const node* n = head; n; n = n->next)
        if ((type < 0 || n->type == type) && kivStrcmp(n->name.c_str(), name) == 0)
            return n;
    return nullptr;
}

bool oaModalPropList::findProp(const char* name) const
{
    return find(name, -1) != nullptr;
}

const char* oaModalPropList::getStringProp(const char* name) const
{
    const node* n = find(name, typeString);
    return n ? n->s.c_str() : nullptr;
}

unsigned oaModalPropList::getUIntProp(const char* name) const
{
    const node* n = find(name, typeUnsigned);
    return n ? n->u : 0;
}

int oaModalPropList::getIntProp(const char* name) const
{
    const node* n = find(name, typeSigned);
    return n ? n->i : 0;
}

double oaModalPropList::getFloatProp(const char* name) const
{
    const node* n = find(name, typeDouble);
    return n ? n->d : 0.0;
}

void oaModalPropList::clear()
{
    while (head) {
        node* n = head;
        head = n->next;
        delete n;
    }
    m_tail = nullptr;
    defined = false;
}
