// geomStamp: nets copied onto a layer from the connected layer it touches,
// with markers for parts that get none or more than one.

#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db_Registry.h"
#include "drcApi.h"
#include "drcApiExtract.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "drcModifiers.h"
#include "drcPartHelpers.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "stampReporter.h"

namespace {

// Relation of the engine: the parts overlap, one lies inside the other, or
// they share a boundary segment with their interiors on one side.
constexpr unsigned kStampRelation = 0x2b;

// Makes a net numbered and named from the session counter, then advances the counter so the next
// net differs: with g_netId at 7 the net is "n7" and the counter becomes 8.
geom_Net* generatedNet()
{
    auto* net = new geom_Net(g_netId);
    char name[32];
    std::snprintf(name, sizeof name, "n%u", unsigned(g_netId));
    net->setName(name);
    ++g_netId;
    return net;
}

// Stores the loaded copy of the target, with its new nets, in a new result; the target's own file
// is not written. Returns null when either input cannot be loaded.
drcEdgeFile* stampRun(drcEdgeFile* target, drcEdgeFile* stamp, long long modifiers, const char* rule)
{
    drcEdgeFile* result = drcNewResult(efPolygons);
    std::unique_ptr<geom_EdgeLayer> t(new geom_EdgeLayer(-1, 4096, nullptr));
    geom_EdgeLayer s(-1, 4096, nullptr);
    if (!drcLoadInput(target, *t, "geomStamp") || !drcLoadInput(stamp, s, "geomStamp"))
        return nullptr;
    // Only a warning: the run goes on, and target parts that find no named net get generated ones.
    if (s.numPolys > 0 && !hasNamedNet(s))
        db::warnNoPrompt("geomStamp: the stamp layer has no nets; connect it with geomConnect first\n");
    stampReporter reporter;
    // The relation is run once with each layer in front, and setSwapped tells the reporter that
    // the second pass delivers its pairs the other way round. If either layer is empty there are
    // no pairs, and every target part counts as floating.
    if (t->numPolys > 0 && s.numPolys > 0) {
        g_workspace->SelectAndMark(t.get(), &s, &reporter, kStampRelation);
        reporter.setSwapped(true);
        g_workspace->SelectAndMark(&s, t.get(), &reporter, kStampRelation);
    }

    int markers = 0;
    auto mark = [&](const geom_EdgeLayer* layer, unsigned part, const char* message) {
        if (markPartOutline(g_cv, layer, part, rule, message))
            ++markers;
    };
    // Holds one net per name, so target parts stamped with the same name share a net instead of
    // getting namesakes.
    std::map<std::string, geom_Net*> netOfName;
    // The link is kept on both sides, layer to net and net to part; the two calls belong together.
    auto give = [&](unsigned part, geom_Net* net) {
        t->addPartToNet(int(part), net);
        net->addPart(int(part));
    };
    // A named net also uses up a counter value: if "VDD" takes 7, the next generated net is "n8".
    auto takeName = [&](unsigned part, const std::string& name) {
        geom_Net*& net = netOfName[name];
        if (!net) {
            net = new geom_Net(g_netId++);
            net->setName(name.c_str());
        }
        give(part, net);
    };
    // A stamp part can touch several target parts; this set lets it be marked only once.
    std::set<unsigned> markedStamps;
    static const std::set<unsigned> none;
    for (unsigned part : partitionsOf(t.get())) {
        auto found = reporter.pairs().find(part);
        const std::set<unsigned>& touching = found == reporter.pairs().end() ? none : found->second;
        // Groups the touching stamp parts by net name; parts without a named net are left out.
        std::map<std::string, std::vector<unsigned>> groups;
        for (unsigned sp : touching)
            if (geom_Net* net = s.netOf(int(sp)); net && net->name)
                groups[net->name].push_back(sp);
        // The part gets a generated net whatever the modifiers; floating only adds the marker.
        if (groups.empty()) {
            give(part, generatedNet());
            if (modifiers & floating)
                mark(t.get(), part, "No stamped connections.");
            continue;
        }
        // The name carried by the most touching parts wins. The strict comparison leaves a tie
        // with the first name in map order: "A" with 2 parts beats "B" with 2, but loses to "B"
        // with 3.
        auto chosen = groups.begin();
        for (auto it = groups.begin(); it != groups.end(); ++it)
            if (it->second.size() > chosen->second.size())
                chosen = it;
        if (groups.size() == 1) {
            takeName(part, chosen->first);
            continue;
        }
        if (modifiers & multStamp)
            mark(t.get(), part, "Has multiple stamped connections.");
        // Marks only the stamp parts whose names lost, not those of the chosen net.
        if (modifiers & multConnect)
            for (auto it = groups.begin(); it != groups.end(); ++it)
                if (it != chosen)
                    for (unsigned sp : it->second)
                        if (markedStamps.insert(sp).second)
                            mark(&s, sp, "Causes multiple stamped connections.");
        // Here a conflicting part gets a fresh net of its own instead of the winning name.
        if (modifiers & floatMultiStamp)
            give(part, generatedNet());
        else
            takeName(part, chosen->first);
    }
    // The shape count is replaced by this run's markers, while the error count adds up across
    // operations.
    g_numshapes = markers;
    g_numErrors += markers;
    result->store(t.release());
    return result;
}

} // namespace

drcEdgeFile* geomStamp(drcEdgeFile* target, drcEdgeFile* stamp, long long modifiers, const char* rule)
{
    drcOperation op("geomStamp");
    if (!target || !stamp)
        return nullptr;
    if (edgeLayerRefused(target, "geomStamp") || edgeLayerRefused(stamp, "geomStamp"))
        return nullptr;
    QCoreApplication::processEvents();
    if (!drcSessionOpen())
        return nullptr;
    return DRC_GUARDED(static_cast<drcEdgeFile*>(nullptr),
                       [&]() { return stampRun(target, stamp, modifiers, rule); });
}
