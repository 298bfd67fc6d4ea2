#pragma once

#include <cstdint>
#include <vector>

#include "kiv_objectalloc.h"

namespace cdb {

class net;
class capacitor;

// A resistor of the parasitic extractor, as far as subnets touch it: its
// visited mark. The extractor adds the rest.
class resistor : public kivObjectAlloc {
public:
    bool m_visited = false;
};

// A named part of a net at a location, with the resistors and capacitors
// that the parasitic extractor finds on it. The subnet owns its two vectors,
// not the elements in them.
class subnet : public kivObjectAlloc {
public:
    subnet(const net* owner, const char* name, int x, int y);
    ~subnet();
    subnet(const subnet&) = delete;
    subnet& operator=(const subnet&) = delete;

    // Clears the visited mark of every resistor of the subnet.
    void setResistorsUnvisited();

    char* m_name;
    const net* m_net;
    int32_t m_x;
    int32_t m_y;
    std::vector<resistor*>* m_resistors = nullptr;
    std::vector<capacitor*>* m_capacitors = nullptr;
    uint32_t m_reserved = 0;
};

} // namespace cdb
