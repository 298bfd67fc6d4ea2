/*
 * Builds a singly linked list of typed values in the order they were added and looks them up by
 * name and type. Each addProp goes through append, which links a node whose name, like a string
 * value, was placed by copy in character blocks the list owns. Pointers handed out by the getters
 * or reached through head therefore hold until clear() or destruction.
 */
#include "oaModalPropList.h"

#include <cstring>

#include "kiv_strings.h"

namespace {
const size_t s_blockBytes = 65536;
}  // namespace

const char* oaModalPropList::copy(const char* text)
{
    size_t n = std::strlen(text) + 1;
    if (n == 1)
        return "";
    // The limit is 16384 bytes with the terminator, so opening a new block leaves less than that
    // unused in the old one.
    if (n > s_blockBytes / 4) {
        // A long string gets a block of its own; the open block stays open.
        m_large.emplace_back(new char[n]);
        std::memcpy(m_large.back().get(), text, n);
        return m_large.back().get();
    }
    // With 65000 bytes used, a string of 600 would end at 65600, past 65536, so a new block is
    // opened.
    if (m_blocks.empty() || m_blockUsed + n > m_blockSize) {
        m_blocks.emplace_back(new char[s_blockBytes]);
        m_blockUsed = 0;
        m_blockSize = s_blockBytes;
    }
    char* at = m_blocks.back().get() + m_blockUsed;
    std::memcpy(at, text, n);
    m_blockUsed += n;
    return at;
}

oaModalPropList::node* oaModalPropList::append(const char* name, int type)
{
    // The values of one PROPERTY record share one name: one copy serves all.
    if (!name)
        name = "";
    // Only the latest name is remembered: adding A, A, B, A makes three copies.
    if (!m_lastName || std::strcmp(m_lastName, name) != 0)
        m_lastName = copy(name);
    // A deque does not move its elements when it grows at the end, so head, m_tail and the next
    // links stay valid.
    node* n = &m_nodes.emplace_back();
    n->name = m_lastName;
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
    node* n = append(name, typeString);
    n->s = copy(value ? value : "");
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
    // A negative type matches nodes of every type, which is how findProp asks.
    for (const node* n = head; n; n = n->next)
        if ((type < 0 || n->type == type) && kivStrcmp(n->name, name) == 0)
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
    return n ? n->s : nullptr;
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
    // m_lastName must go together with the blocks, or the next append would compare against freed
    // memory.
    head = m_tail = nullptr;
    m_nodes.clear();
    m_blocks.clear();
    m_large.clear();
    m_blockUsed = m_blockSize = 0;
    m_lastName = nullptr;
    defined = false;
}
