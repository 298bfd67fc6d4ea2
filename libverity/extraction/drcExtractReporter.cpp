#include "drcExtractReporter.h"

#include "extGraph.h"

QMutex drcExtractReporter::m_mutex;

void drcExtractReporter::operator()(unsigned partA, unsigned partB)
{
    if (m_pairs) {
        // One task feeds one buffer, from the engine's calling thread.
        m_pairs->emplace_back(partA, partB);
        return;
    }
    QMutexLocker hold(&m_mutex);
    m_graph->addNodePair(m_conductor, int(partA), m_via, int(partB));
}
