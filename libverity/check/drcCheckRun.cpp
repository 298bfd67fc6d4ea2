// The common run of the edge-pair checks.

#include "drcCheckRun.h"

#include <QCoreApplication>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <climits>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>

#include "db_Registry.h"
#include "drcApiSupport.h"
#include "drcCheckReporter.h"
#include "drcEdgeFile.h"
#include "drcModifiers.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_SegmentSet.h"

namespace {

bool fitsInt(double v)
{
    return std::isfinite(v) && v >= double(INT_MIN) && v <= double(INT_MAX);
}

bool loadOne(drcEdgeFile* file, drcCheckInputs inputs, geom_EdgeLayer& layer,
             std::unique_ptr<geom_SegmentSet>& restriction)
{
    if (inputs == drcCheckInputs::restricted)
        return loadCheckLayer(file, layer, restriction);
    return file->load(&layer, false);
}

// The input of a check that takes it only as the engine's kept edges: a
// stand-in when the engine keeps them already, else loaded, its edges built
// and kept, and its rings freed (the memory goes before the pairs take
// theirs). Either way the file is opened once, and a file that cannot be
// read fails the check with one message.
// `other` is the check's other input (null for a one-layer check), whose
// kept edges stay beside these.
bool loadKeptEdges(drcEdgeFile* file, geom_EdgeLayer& layer, const drcEdgeFile* other)
{
    if (geom_Boolean::keepsCheckLayerOf(file->contentTag(), file->loadsRegion()))
        return file->loadStandIn(&layer);
    layer.Zero();
    if (!file->load(&layer, false))
        return false;
    if (geom_Boolean::keepCheckLayer(&layer, other ? other->contentTag() : 0))
        layer.standIn(layer.contentTag, layer.regionForm);
    return true;
}

// The heaps keep what earlier operations freed there (a merge's scratch, the
// last check's pair records). The markers a check makes take their objects
// and points from the object allocator and cannot reuse it: as a large
// check starts it goes back to the system, so that it does not add to the
// check's peak. Only free memory is given back, with check threads on a
// thread of its own while the engine reads its inputs (the check's largest
// memory comes later, with its pairs), with one check thread here; nothing
// is set for the process.
std::jthread releaseFreedHeap(const geom_EdgeLayer& a, const geom_EdgeLayer* b)
{
#if defined(__GLIBC__)
    constexpr unsigned kLargeCheck = 1u << 20;
    const bool large = a.standsIn() || a.numEdges >= kLargeCheck || (b && b->numEdges >= kLargeCheck);
    if (!large)
        return {};
    if (geom_Boolean::checkThreads() > 1) {
        try {
            return std::jthread([] { ::malloc_trim(0); });
        } catch (const std::system_error&) {
            // no thread to be had: given back here
        }
    }
    ::malloc_trim(0);
#else
    (void)a;
    (void)b;
#endif
    return {};
}

// The reporter of a check whose result goes to its file as the pairs come:
// the shapes of each batch of pairs are written once the batch is reported
// and let go, so that a large check's result shapes are not all held beside
// its markers. The rings reach the file in the order the whole layer holds
// them; the file is the one a store of the whole layer writes.
class piecewiseReporter final : public drcCheckReporter {
public:
    piecewiseReporter(drcEdgeFile* file, geom_EdgeLayer* result, short layerA, short layerB, const char* rule,
                      long long flags)
        : drcCheckReporter(g_cv, result, layerA, layerB, rule, flags), m_file(file), m_layer(result)
    {
    }

    void pairs(const geom_CheckPair* p, std::size_t n) override
    {
        drcCheckReporter::pairs(p, n);
        m_file->storePiece(m_layer);
    }

private:
    drcEdgeFile* m_file;
    geom_EdgeLayer* m_layer;
};

// A result stored in pieces that its check did not finish leaves no file.
struct unfinishedPieces {
    drcEdgeFile* file;
    ~unfinishedPieces() { file->discardPieces(); }
};

} // namespace

bool drcToDbu(double value, int& out)
{
    const double v = value * g_dbu;
    // Range first: llround of a value beyond 64 bits has no defined result.
    if (!std::isfinite(v) || std::fabs(v) > 4.0e18)
        return false;
    const long long r = std::llround(v);
    if (r < INT_MIN || r > INT_MAX)
        return false;
    out = int(r);
    return true;
}

bool drcToDbuFloor(double value, int& out)
{
    const double v = std::floor(value * g_dbu + 0.5);
    if (!fitsInt(v))
        return false;
    out = int(v);
    return true;
}

bool drcToDbu2(double value, double& out)
{
    const double v = value * g_dbu * g_dbu;
    if (!std::isfinite(v) || std::fabs(v) > 4.0e18)
        return false;
    out = double(std::llround(v));
    return true;
}

bool drcRefuse(const char* format, double value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    db::msgNoPrompt(format, value);
#pragma GCC diagnostic pop
    return false;
}

drcEdgeFile* drcNewCheckResult()
{
    auto* result = new drcEdgeFile(uniqueName(), efPolygons);
    g_edgeFiles.push_back(result);
    result->setMerged(false);
    return result;
}

drcEdgeFile* drcRunCheck(const drcCheckCall& call)
{
    drcOperation op(call.name, true);
    if (!call.a || (call.twoLayers && !call.b))
        return nullptr;
    if (call.inputs == drcCheckInputs::polygons &&
        (edgeLayerRefused(call.a, call.name) || edgeLayerRefused(call.b, call.name)))
        return nullptr;
    if (!drcSessionOpen())
        return nullptr;
    QCoreApplication::processEvents();
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        drcEdgeFile* result = drcNewCheckResult();
        auto out = std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr);
        if (call.values && !call.values()) {
            result->store(out.release());
            return result;
        }
        std::string generated;
        const char* rule = call.rule;
        if (!rule && g_reportMarkers && call.ruleText) {
            generated = call.ruleText();
            rule = generated.c_str();
        }
        geom_EdgeLayer la(-1, 4096, nullptr), lb(-1, 4096, nullptr);
        std::unique_ptr<geom_SegmentSet> ra, rb;
        const bool keptEdges = call.keptEdges && call.a->kind() == efPolygons &&
                               (!call.b || call.b->kind() == efPolygons) && (!call.withFlags || call.flags == 0);
        if (!(keptEdges ? loadKeptEdges(call.a, la, call.b) : loadOne(call.a, call.inputs, la, ra)))
            return result;
        if (call.b && !(keptEdges ? loadKeptEdges(call.b, lb, call.a) : loadOne(call.b, call.inputs, lb, rb)))
            return result;
        const geom_EdgeLayer* pb = call.b ? &lb : nullptr;
        if (call.withFlags && badModifiers(call.flags, call.name)) {
            result->store(out.release());
            return result;
        }
        const long long flags = call.withFlags ? call.flags : 0;
        short first = la.layer, second = pb ? lb.layer : short(-1);
        if (call.labelsBFirst && pb)
            std::swap(first, second);
        const unfinishedPieces unfinished{result};
        piecewiseReporter reporter(result, out.get(), first, second, rule, flags);
        {
            const std::jthread trim = releaseFreedHeap(la, pb);
            call.engine(&la, pb, ra.get(), rb.get(), &reporter);
        }
        if (call.withFlags || call.finishAlways)
            reporter.finish(&la, pb);
        if (call.withFlags)
            setEdgeOutput(result, flags, call.a, call.b);
        g_numshapes = int(reporter.reportedCount());
        g_numErrors += g_numshapes;
        // The result's memory goes back before the next operation takes its
        // own; the result lives on in its file.
        result->storeEnd(out.release());
        return result;
    });
}
