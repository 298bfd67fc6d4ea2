// The rule checks belong to the engine's second layer. Until it is built
// each says so instead of reporting nothing, which would read as a clean
// layout.

#include "geom_Boolean.h"

#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void notBuilt(const char* check)
{
    throw std::logic_error(std::string("geometry engine: the check ") + check + " is not built yet");
}

} // namespace

void geom_Boolean::Space(const geom_EdgeLayer*, int, long long, const geom_SegmentSet*, geom_CheckReporter*)
{
    notBuilt("Space");
}

void geom_Boolean::Space2(const geom_EdgeLayer*, const geom_EdgeLayer*, int, long long, const geom_SegmentSet*,
                          const geom_SegmentSet*, geom_CheckReporter*)
{
    notBuilt("Space2");
}

void geom_Boolean::Width(const geom_EdgeLayer*, int, long long, const geom_SegmentSet*, geom_CheckReporter*)
{
    notBuilt("Width");
}

void geom_Boolean::Notch(const geom_EdgeLayer*, int, long long, geom_CheckReporter*)
{
    notBuilt("Notch");
}

void geom_Boolean::Overlap(const geom_EdgeLayer*, const geom_EdgeLayer*, int, long long, geom_CheckReporter*)
{
    notBuilt("Overlap");
}

void geom_Boolean::Enclose(const geom_EdgeLayer*, const geom_EdgeLayer*, int, long long, const geom_SegmentSet*,
                           const geom_SegmentSet*, geom_CheckReporter*)
{
    notBuilt("Enclose");
}

void geom_Boolean::Extension(const geom_EdgeLayer*, const geom_EdgeLayer*, int, long long, const geom_SegmentSet*,
                             const geom_SegmentSet*, geom_CheckReporter*)
{
    notBuilt("Extension");
}

void geom_Boolean::AreaCheck(const geom_EdgeLayer*, double, double, geom_PartitionReporter*)
{
    notBuilt("AreaCheck");
}

void geom_Boolean::AreaCheck(const geom_EdgeLayer*, double, long long, geom_PartitionReporter*)
{
    notBuilt("AreaCheck");
}

void geom_Boolean::AreaCheck(const geom_EdgeLayer*, int, int, geom_PartitionReporter*)
{
    notBuilt("AreaCheck");
}

void geom_Boolean::EolSpace(const geom_EdgeLayer*, int, int, int, geom_CheckReporter*, long long)
{
    notBuilt("EolSpace");
}

void geom_Boolean::OffGrid(const geom_EdgeLayer*, int, geom_CheckReporter*, bool)
{
    notBuilt("OffGrid");
}
