#include "db_Shape.h"

#include "db_Net.h"

namespace cdb {

namespace {

const char* const s_shapeTypeNames[] = {nullptr,  "RING",      "PADRING",      "BLOCKRING",
                                        "STRIPE", "FOLLOWPIN", "IOWIRE",       "COREWIRE",
                                        "BLOCKWIRE", "BLOCKAGEWIRE", "FILLWIRE", "DRCFILL"};

const char* const s_shapeOrientNames[] = {"R0", "R90", "R180", "R270", "MX", "MXR90", "MY", "MYR90"};

} // namespace

shape::~shape() = default;

// Each figure listed by a net points back to that net: the figure leaves
// its old net's list before it joins the new one.
void shape::setNet(net* n, bool check)
{
    if (m_net && m_net != n)
        m_net->unlinkShape(this);
    // Set again to its own net, a figure is looked for first: listed twice,
    // it would outlive its deletion in the net's list, which takes it out
    // once.
    const bool again = m_net && m_net == n;
    m_net = n;
    if (n)
        n->addShape(this, check || again);
}

net* shape::getNet() const { return m_net; }

const char* shape::getNetName()
{
    return m_net ? m_net->name() : nullptr;
}

short shape::layer() const { return short(uint16_t(m_flags & layerMask)); }

void shape::setSpecial(bool on)
{
    m_flags = on ? (m_flags | specialBit) : (m_flags & ~specialBit);
}

bool shape::isSpecial() const { return m_flags & specialBit; }
unsigned shape::nPoints() const { return 0; }
Point* shape::ptlist() const { return nullptr; }
void shape::bias(int, int, int, short) {}
void shape::ptlist(Point*, unsigned, bool) {}
void shape::ptlist(int*, int*, unsigned, bool) {}
shape* shape::shapeToPoly(cellView*) { return nullptr; }
int shape::length() const { return 0; }
double shape::area() const { return 0.0; }
int shape::perimeter() const { return 0; }
bool shape::ptInPoly(const QPoint&) const { return false; }
bool shape::ptInPoly(const Point&) const { return false; }
bool shape::manhattan() const { return false; }
bool shape::operator==(shape*) { return false; }
bool shape::operator!=(shape*) { return false; }
bool shape::operator<(shape*) { return false; }

const char* shape::getShapeStr() const
{
    int t = shapeType();
    return t < int(std::size(s_shapeTypeNames)) ? s_shapeTypeNames[t] : nullptr;
}

const char* shape::getTypeStr() const
{
    return routeStatus() == 0 ? "ROUTED" : nullptr;
}

const char* shape::getOrientStr() const
{
    int o = orientBits();
    return o < int(std::size(s_shapeOrientNames)) ? s_shapeOrientNames[o] : nullptr;
}

} // namespace cdb
