// geomConnect: the thread budget, loading and numbering the groups' layers,
// the serial and pooled searches of touching pairs, the naming walk and the
// write-back of every connected layer with its nets.

#include "geomConnect.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <list>
#include <memory>
#include <unordered_set>

#include "db_Registry.h"
#include "drcApi.h"
#include "drcApiExtract.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "drcExtractReporter.h"
#include "extGraph.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"

QMutex geomReceiver::m_mutex;
int geomReceiver::m_numCompleted = 0;

namespace {

// Relation of the engine: the parts overlap, lie inside one another, or
// touch along a segment or at points of a segment.
constexpr unsigned kConnectRelation = 0x5f;
// Idle pool threads go soon after the call.
constexpr int kPoolExpiryMs = 30;

// One group after its checks: the cut layer and its conductors with polygons.
struct connectGroup {
    connectLayers* source = nullptr;
    geom_EdgeLayer* cut = nullptr;
    std::vector<geom_EdgeLayer*> conductors;
};

class layerLoader {
public:
    // Reloads the file's cached layer from its spill file, once per call, and
    // gives a derived layer a number of its own. False after the Python
    // error when the spill file cannot be read.
    bool reload(drcEdgeFile* file)
    {
        if (!m_loaded.insert(file).second)
            return true;
        geom_EdgeLayer* layer = file->cachedLayer();
        if (!drcLoadInput(file, *layer, "geomConnect"))
            return false;
        if (layer->layer == -1)
            layer->layer = ++geom_EdgeLayer::derivedLayer;
        // The walk names parts in the order it meets them, far from their
        // numbering: the part-to-net table takes them all in its array.
        layer->nets.reserve(layer->numPolys);
        return true;
    }

private:
    std::unordered_set<drcEdgeFile*> m_loaded;
};

// Checks, reloads and numbers every group's layers. False when the call
// must end (the message is given).
bool prepareGroups(connectLayers* groups, int nGroups, std::vector<connectGroup>& plan)
{
    layerLoader loader;
    for (int g = 0; g < nGroups; ++g) {
        connectLayers& group = groups[g];
        drcEdgeFile* cutFile = group.files && group.count > 0 ? group.files[0] : nullptr;
        if (!cutFile) {
            db::error("Invalid drcEdgeFile in geomConnect for via layer!\n");
            return false;
        }
        if (!cutFile->cachedLayer()) {
            db::error("Invalid via layer in geomConnect!\n");
            return false;
        }
        if (!loader.reload(cutFile))
            return false;
        connectGroup prepared;
        prepared.source = &group;
        prepared.cut = cutFile->cachedLayer();
        if (prepared.cut->numPolys > 0) {
            for (int i = 1; i < group.count; ++i) {
                drcEdgeFile* file = group.files[i];
                if (!file) {
                    db::error("Invalid drcEdgeFile in geomConnect for connect layer!\n");
                    return false;
                }
                if (!file->cachedLayer()) {
                    db::error("Invalid connect layer in geomConnect!\n");
                    return false;
                }
                if (!loader.reload(file))
                    return false;
                if (file->cachedLayer()->numPolys > 0)
                    prepared.conductors.push_back(file->cachedLayer());
            }
        }
        plan.push_back(std::move(prepared));
    }
    return true;
}

// A group's cut is laid out for the search once, for all its conductors.
void serialBuild(const std::vector<connectGroup>& plan, extGraph& graph)
{
    for (const connectGroup& group : plan) {
        if (group.conductors.empty())
            continue;
        const std::shared_ptr<const geom_SelectionTarget> cut = geom_Boolean::SelectionTarget(group.cut);
        for (geom_EdgeLayer* conductor : group.conductors) {
            drcExtractReporter reporter(conductor, group.cut, &graph);
            g_workspace->SelectAndMark(conductor, *cut, &reporter, kConnectRelation);
        }
    }
}

// One task per distinct (cut, conductor) pair on a private pool; the pairs
// are added on this thread in task order, the order of the serial build.
void pooledBuild(const std::vector<connectGroup>& plan, extGraph& graph, int budget)
{
    struct searchJob {
        geom_EdgeLayer* cut;
        geom_EdgeLayer* conductor;
    };
    std::vector<searchJob> jobs;
    for (const connectGroup& group : plan) {
        if (group.source->count < 2)
            continue;
        for (geom_EdgeLayer* conductor : group.conductors) {
            bool seen = std::any_of(jobs.begin(), jobs.end(), [&](const searchJob& j) {
                return j.cut == group.cut && j.conductor == conductor;
            });
            if (!seen)
                jobs.push_back({group.cut, conductor});
        }
    }
    // Each distinct cut is laid out once, by the first of its tasks to run.
    std::vector<std::unique_ptr<connectCutLayout>> layouts;
    std::vector<connectCutLayout*> layoutOf(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        for (std::size_t k = 0; k < i && !layoutOf[i]; ++k)
            if (jobs[k].cut == jobs[i].cut)
                layoutOf[i] = layoutOf[k];
        if (!layoutOf[i]) {
            layouts.push_back(std::make_unique<connectCutLayout>());
            layoutOf[i] = layouts.back().get();
        }
        layoutOf[i]->users.fetch_add(1, std::memory_order_relaxed);
    }
    std::vector<connectPairs> found(jobs.size());
    std::list<geomConnectTask*> tasks;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        auto* task = new geomConnectTask(jobs[i].cut, layoutOf[i], jobs[i].conductor, &graph, &found[i]);
        task->setAutoDelete(true);
        tasks.push_back(task);
    }
    db::infoNoPrompt("Set up tasks took %.3f seconds\n", db::getElapsed());
    const double setUp = db::getElapsed();
    db::infoNoPrompt("Building connectivity graph, %d tasks\n", int(jobs.size()));
    QCoreApplication::processEvents();

    // A pool of the call's own: the host's global pool keeps its settings
    // and its own tasks are never waited for here.
    QThreadPool pool;
    pool.setMaxThreadCount(budget);
    pool.setExpiryTimeout(kPoolExpiryMs);
    std::unique_ptr<geomReceiver> receiver(new geomReceiver(QCoreApplication::instance()));
    {
        QMutexLocker hold(&geomReceiver::m_mutex);
        geomReceiver::m_numCompleted = 0;
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (tasks.empty()) {
            db::msgNoPrompt("geomConnect can't start task %d!\n", int(i));
            break;
        }
        geomConnectTask* task = tasks.front();
        tasks.pop_front();
        QObject::connect(task, &geomConnectTask::finished, receiver.get(), &geomReceiver::taskFinished,
                         Qt::QueuedConnection);
        pool.start(task, 0);
    }
    pool.waitForDone(-1);
    for (geomConnectTask* left : tasks)
        delete left;

    // A task that never started left its entry empty.
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (found[i].done.load(std::memory_order_acquire) && found[i].error)
            std::rethrow_exception(found[i].error);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        QMutexLocker hold(&drcExtractReporter::m_mutex);
        for (const auto& [conductorPart, cutPart] : found[i].pairs)
            graph.addNodePair(jobs[i].conductor, int(conductorPart), jobs[i].cut, int(cutPart));
    }
    db::infoNoPrompt("Build connectivity took %.3f seconds\n", db::getElapsed() - setUp);
}

// Every file of a group whose cut has polygons, the cut included; a file in
// several groups is written once (the same layer each time).
void writeBack(const std::vector<connectGroup>& plan)
{
    std::unordered_set<drcEdgeFile*> written;
    for (const connectGroup& group : plan) {
        if (group.cut->numPolys == 0)
            continue;
        for (int i = 0; i < group.source->count; ++i)
            if (drcEdgeFile* file = group.source->files[i]; file && file->cachedLayer() && written.insert(file).second)
                file->store(file->cachedLayer());
    }
}

void connectRun(connectLayers* groups, int nGroups)
{
    db::startTimer();
    const int budget = connectThreadBudget();
    const bool serial = budget < 2;
    if (serial) {
        db::infoNoPrompt("Connectivity analysis will be unthreaded\n");
        QCoreApplication::processEvents();
    } else {
        QCoreApplication::processEvents();
        db::infoNoPrompt("Connectivity analysis may use %d threads\n", budget);
    }
    if (nGroups < 1 || !groups) {
        db::error("No via layer present in geomConnect!\n");
        return;
    }
    extGraph graph(g_cv);
    if (serial) {
        db::infoNoPrompt("Building connectivity graph\n");
        QCoreApplication::processEvents();
    }
    std::vector<connectGroup> plan;
    if (!prepareGroups(groups, nGroups, plan))
        return;
    for (const connectGroup& group : plan) {
        graph.reserveParts(group.cut->layer, int(std::min<unsigned>(group.cut->numPolys, INT_MAX)));
        for (geom_EdgeLayer* conductor : group.conductors)
            graph.reserveParts(conductor->layer, int(std::min<unsigned>(conductor->numPolys, INT_MAX)));
    }
    if (serial) {
        serialBuild(plan, graph);
        db::infoNoPrompt("Build connectivity took %.3f seconds\n", db::getElapsed());
    } else {
        pooledBuild(plan, graph, budget);
    }
    const double built = db::getElapsed();
    db::infoNoPrompt("Extract connectivity graph...\n");
    QCoreApplication::processEvents();
    graph.depth_first_search();
    writeBack(plan);
    db::infoNoPrompt("Graph search took %.3f seconds\n", db::getElapsed() - built);
    db::infoNoPrompt("Total geomConnect time %.3f seconds\n", db::getElapsed());
}

} // namespace

geomConnectTask::geomConnectTask(geom_EdgeLayer* via, connectCutLayout* layout, geom_EdgeLayer* conductor,
                                 extGraph* graph, connectPairs* found)
    : m_via(via), m_layout(layout), m_conductor(conductor), m_graph(graph), m_found(found)
{
}

void geomConnectTask::run()
{
    try {
        // A layout that threw is tried again by the cut's next task, which
        // then reports the same error in its own place.
        std::shared_ptr<const geom_SelectionTarget> target;
        {
            std::lock_guard<std::mutex> hold(m_layout->laying);
            if (!m_layout->target)
                m_layout->target = geom_Boolean::SelectionTarget(m_via);
            target = m_layout->target;
        }
        // The session engine is not shared between threads.
        geom_Boolean engine(nullptr, nullptr);
        drcExtractReporter reporter(m_conductor, m_via, m_graph, &m_found->pairs);
        engine.SelectAndMark(m_conductor, *target, &reporter, kConnectRelation);
    } catch (...) {
        // Nothing may leave a pool thread: the caller rethrows it.
        m_found->error = std::current_exception();
    }
    // The cut's last task frees its layout (each task holds its own
    // reference while it searches).
    if (m_layout->users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> hold(m_layout->laying);
        m_layout->target.reset();
    }
    m_found->done.store(true, std::memory_order_release);
    Q_EMIT finished();
}

void geomReceiver::taskFinished()
{
    QMutexLocker hold(&m_mutex);
    ++m_numCompleted;
}

int connectThreadBudget()
{
    const int budget = g_numThreads;
    const QByteArray value = qgetenv("TORVO_THREADED_EXTRACTION");
    if (value.isEmpty())
        return budget;
    if (qstricmp(value.constData(), "no") == 0)
        return 1;
    const char* text = value.constData();
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end == text)
        return budget;
    if (n <= 0)
        return 1;
    return int(std::min<long>(n, budget));
}

void geomConnect(connectLayers* groups, int nGroups)
{
    drcOperation op("geomConnect");
    if (!drcSessionOpen())
        return;
    DRC_GUARDED(0, [&]() {
        connectRun(groups, nGroups);
        return 0;
    });
}
