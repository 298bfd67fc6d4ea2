/*
 * Keeps a rule's own copy of its name and a table of per-layer values, in which the first entry
 * for a layer wins.
 */
#include "db_NonDefRule.h"

#include "db_Registry.h"

namespace cdb {

nonDefRule::nonDefRule(const char* name) : m_name(dbStrdup(name)), m_layers(new layerMap) {}

nonDefRule::~nonDefRule()
{
    delete[] m_name;
    delete m_layers;
}

bool nonDefRule::addLayer(const nonDefLayer& values)
{
    if (m_layers->InsertIfAbsent(values.m_layer, values))
        return true;
    db::error("Layer %d already exists for nondefault rule %s, ignoring!\n", int(values.m_layer), m_name);
    return false;
}

} // namespace cdb
