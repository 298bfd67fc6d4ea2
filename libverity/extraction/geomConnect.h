#pragma once

// The pooled search of connectivity extraction: one task per distinct
// (cut, conductor) pair searches the touching parts on an engine of its own,
// against the cut laid out once for all its tasks, and keeps them in its
// buffer; the receiver counts finished tasks on the calling thread. Tasks
// read layer geometry only; the calling thread adds the buffers to the graph
// once every task has ended.

#include <QObject>
#include <QMutex>
#include <QRunnable>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class extGraph;
class geom_EdgeLayer;
class geom_SelectionTarget;

// A cut laid out for the search, shared by its tasks: the first task to
// start lays it out and the last to end frees it, so that no more cuts are
// held at once than tasks run, each only while it is searched.
struct connectCutLayout {
    std::mutex laying;
    std::shared_ptr<const geom_SelectionTarget> target; // under laying
    std::atomic<int> users{0};
};

// What one task found: the pairs in the engine's order, or what it threw.
struct connectPairs {
    std::vector<std::pair<unsigned, unsigned>> pairs;
    std::exception_ptr error;
    // Set last by the task: publishes pairs and error to the caller by itself,
    // not only through the pool's own locking.
    std::atomic<bool> done{false};
};

class geomConnectTask : public QObject, public QRunnable {
    Q_OBJECT
public:
    // layout (of via, shared by the tasks of one cut, each counted in its
    // users) and found must outlive the task; the pool deletes the task
    // after run().
    geomConnectTask(geom_EdgeLayer* via, connectCutLayout* layout, geom_EdgeLayer* conductor, extGraph* graph,
                    connectPairs* found);
    void run() override;

Q_SIGNALS:
    void finished();

private:
    geom_EdgeLayer* m_via;
    connectCutLayout* m_layout;
    geom_EdgeLayer* m_conductor;
    extGraph* m_graph;
    connectPairs* m_found;
};

class geomReceiver : public QObject {
    Q_OBJECT
public:
    explicit geomReceiver(QObject* parent) : QObject(parent) {}

    static QMutex m_mutex;
    static int m_numCompleted;

public Q_SLOTS:
    void taskFinished();
};
