#pragma once

// The collector of selections: SelectAndMark tells it each related pair;
// processInteractions then picks the parts of its layer by their number k of
// distinct partners and copies the chosen parts whole (rings, ids, nets)
// into its base layer.
//
// Choice by count and modifiers: count 0 picks k >= 1; otherwise the first
// present of equals (0x200), not_equal (0x100), greaterthan (0x400),
// greaterorequal (0x400000), lessorequal (0x800000) compares k with count;
// with none of them 1 <= k < count.
//
// getBaseLayer() hands the layer over to the caller, as with
// geom_PolygonReporter.

#include "geom_Reporter.h"

#include <map>
#include <set>

class geom_EdgeLayer;

class geom_SelectionPolygonReporter : public geom_SelectionReporter {
public:
    explicit geom_SelectionPolygonReporter(const geom_EdgeLayer* selectFrom, long long modifiers = 0);
    ~geom_SelectionPolygonReporter();
    geom_SelectionPolygonReporter(const geom_SelectionPolygonReporter&) = delete;
    geom_SelectionPolygonReporter& operator=(const geom_SelectionPolygonReporter&) = delete;

    void operator()(unsigned partA, unsigned partB) override;

    const geom_EdgeLayer* selectedFrom() const { return m_from; }
    long long modifiers() const { return m_modifiers; }
    // Set by the engine: whether the selected layer is the operation's first.
    void setSubjectFirst(bool first) { m_subjectFirst = first; }

    void processInteractions(int count, long long modifiers);
    geom_EdgeLayer* getBaseLayer();
    unsigned numPolygonsCollected() const { return m_count; }
    // Distinct partners seen per part of the selected layer.
    const std::map<unsigned, std::set<unsigned>>& partners() const { return m_partners; }

private:
    const geom_EdgeLayer* m_from;
    long long m_modifiers;
    bool m_subjectFirst = false;
    std::map<unsigned, std::set<unsigned>> m_partners;
    geom_EdgeLayer* m_layer;
    bool m_owned = true;
    unsigned m_count = 0;
};
