#include <QCoreApplication>
#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

#include "db_CellView.h"
#include "db_CellViewLinks.h"
#include "db_Names.h"
#include "kiv_tsan.h"

namespace cdb {

namespace {

// The containers are handed out through one shared counter, so each index is
// built by exactly one thread.
void buildTrees(const std::vector<lpp*>& jobs, std::atomic<int64_t>& next)
{
    for (;;) {
        const int64_t i = next.fetch_add(1);
        if (i >= int64_t(jobs.size()))
            return;
        jobs[size_t(i)]->optimiseTree(true);
    }
}

class TreeWorker : public QRunnable {
public:
    TreeWorker(const std::vector<lpp*>& jobs, std::atomic<int64_t>& next, QSemaphore& done)
        : m_jobs(jobs), m_next(next), m_done(done)
    {
        setAutoDelete(true);
    }

    // The hand-over is marked on the worker itself: its address needs no
    // read of what the starter wrote, where taking the jobs' address reads
    // the reference stored in the worker before the mark.
    void run() override
    {
        KIV_HANDOFF_ACQUIRE(this);
        buildTrees(m_jobs, m_next);
        KIV_HANDOFF_RELEASE(&m_done);
        m_done.release();
    }

private:
    const std::vector<lpp*>& m_jobs;
    std::atomic<int64_t>& m_next;
    QSemaphore& m_done;
};

} // namespace

void cellView::update(bool edited)
{
    optimiseTrees();
    updateBboxAfterOptimise(this);
    if (edited) {
        ++m_editCount;
        m_flags |= flagEdited;
        modDate(db_DateTime());
    }
    modDate(db_DateTime());
}

unsigned cellView::optimiseTrees()
{
    return optimiseTrees(std::vector<cellView*>{this});
}

std::vector<lpp*> cellView::treeJobs(const std::vector<cellView*>& views, long& total)
{
    std::vector<lpp*> jobs;
    total = 0;
    for (cellView* cv : views) {
        for (const auto& entry : cv->m_lppMap) {
            jobs.push_back(entry.first);
            total += entry.first->m_count;
        }
    }
    // Largest first balances the threads; a stable sort keeps the order of
    // equal counts.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const lpp* a, const lpp* b) { return a->m_count > b->m_count; });
    return jobs;
}

unsigned cellView::optimiseTrees(const std::vector<cellView*>& views)
{
    long total = 0;
    const std::vector<lpp*> jobs = treeJobs(views, total);
    QSemaphore done(0);
    std::atomic<int64_t> next{0};

    unsigned started = 0;
    if (total > parallelTreeThreshold && jobs.size() >= 2) {
        const unsigned n = unsigned(std::min<size_t>(jobs.size(), size_t(std::max(1, QThread::idealThreadCount()))));
        for (unsigned i = 1; i < n; ++i) {
            auto* worker = new TreeWorker(jobs, next, done);
            KIV_HANDOFF_RELEASE(worker);
            if (!QThreadPool::globalInstance()->tryStart(worker)) {
                delete worker;
                break;
            }
            ++started;
        }
    }

    buildTrees(jobs, next);

    // Keep the host's event loop alive while the workers finish.
    while (started > 0 && !done.tryAcquire(int(started), 20)) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
    KIV_HANDOFF_ACQUIRE(&done);

    for (cellView* cv : views)
        cv->m_flags |= flagTreesBuilt;
    return started;
}

} // namespace cdb
