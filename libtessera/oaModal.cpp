/*
 * Guards reads of modal values: value() throws a std::string while nothing is set. The numeric
 * types test the public defined flag, the string type its private m_hasValue.
 */
#include "oaModal.h"

unsigned oaModalUnsignedInt::value() const
{
    if (!defined)
        throw "Referencing undefined oaModalUnsignedInt value: " + std::to_string(m_value) + "\n";
    return m_value;
}

int oaModalSignedInt::value() const
{
    if (!defined)
        throw "Referencing undefined oaModalSignedInt value " + std::to_string(m_value) + "\n";
    return m_value;
}

const char* oaModalString::value() const
{
    if (!m_hasValue)
        throw std::string("Referencing undefined oaModalString value\n");
    return m_store.c_str();
}

void oaModalString::set(const char* v)
{
    // Null makes the value undefined again, while "" counts as a value.
    m_hasValue = v != nullptr;
    m_store = v ? v : "";
    defined = m_hasValue;
}
