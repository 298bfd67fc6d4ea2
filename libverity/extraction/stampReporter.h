#pragma once

// The engine's callback of geomStamp: the stamp parts touching each target
// part. The engine may call it from several threads; the mutex guards the
// map. The first search reports (target, stamp) pairs; after setSwapped the
// second reports (stamp, target).

#include <QMutex>

#include <map>
#include <set>

#include "geom_Reporter.h"

class stampReporter : public geom_SelectionReporter {
public:
    void operator()(unsigned partA, unsigned partB) override;
    void setSwapped(bool swapped) { m_swapped = swapped; }
    // Target part to the stamp parts touching it, both ascending.
    const std::map<unsigned, std::set<unsigned>>& pairs() const { return m_pairs; }

private:
    std::map<unsigned, std::set<unsigned>> m_pairs;
    QMutex m_mutex;
    bool m_swapped = false;
};
