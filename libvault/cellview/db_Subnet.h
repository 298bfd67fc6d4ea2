#pragma once

#include <cstdint>
#include <vector>

#include "kiv_objectalloc.h"

namespace cdb {

class net;
class subnet;

// A resistor that the parasitic extractor found between two subnets: its
// size in database units, its value in ohms and the layer it lies on (-1
// when none is known). It owns its name; both subnets list it.
class resistor : public kivObjectAlloc {
public:
    resistor() = default;
    ~resistor() { delete[] m_name; }
    resistor(const resistor&) = delete;
    resistor& operator=(const resistor&) = delete;

    char* m_name = nullptr;
    subnet* m_subnet1 = nullptr;
    subnet* m_subnet2 = nullptr;
    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_width = 0;
    int32_t m_length = 0;
    float m_value = 0.0f;
    int16_t m_layer = -1;
    bool m_visited = false;
};

// A capacitor of the parasitic extractor, in farads, between two subnets or
// (second subnet null) from one subnet to ground. It owns its name.
class capacitor : public kivObjectAlloc {
public:
    capacitor() = default;
    ~capacitor() { delete[] m_name; }
    capacitor(const capacitor&) = delete;
    capacitor& operator=(const capacitor&) = delete;

    char* m_name = nullptr;
    subnet* m_subnet1 = nullptr;
    subnet* m_subnet2 = nullptr;
    int32_t m_x = 0;
    int32_t m_y = 0;
    float m_value = 0.0f;
    int32_t m_extra = 0;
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
    // Summed capacitance of m_capacitors, farads.
    float m_capacitance = 0.0f;
};

// Destroys the subnets, then every resistor and capacitor they list, each
// once however many of the subnets list it. The subnets must already be off
// their nets' tables.
void destroySubnets(const std::vector<subnet*>& subnets);

} // namespace cdb
