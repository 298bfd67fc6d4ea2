#pragma once

#include "kiv_objectalloc.h"

namespace cdb {

class net;

// One bit of a bus net: its full name (d<3>) and the net it belongs to. The
// net owns its signals.
class signal : public kivObjectAlloc {
public:
    signal() = default;
    explicit signal(net* owner) : m_net(owner) {}
    ~signal() { delete[] m_name; }
    signal(const signal&) = delete;
    signal& operator=(const signal&) = delete;

    char* m_name = nullptr;
    net* m_net = nullptr;
};

} // namespace cdb
