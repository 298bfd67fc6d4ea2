#pragma once

// The list-driven form of a recogniser family: the family's recognition
// (Base::recognise) over terminal layers and pin names taken from the
// caller's records, with the call's measurement lists evaluated on every
// device. Name gives the class named by assertions (Name::value) and makes
// each family's instance counter its own: it starts at 0 when the library
// is loaded and is never reset, apart from the fixed-layer class's.
//
// Threads: as extractRecogniser. The records are the caller's.

#include "extractRecogniser.h"
#include "geom_EdgeLayer.h"

struct deviceMeasures;

template <class Base, class Name>
class extractListDriven : public Base {
public:
    extractListDriven(cdb::cellView* view, geom_EdgeLayer* recognition, termLayers* terms, int nTerms,
                      const char* deviceName)
        : Base(view, deviceName), m_recLayer(recognition ? recognition->layer : short(-1)), m_terms(terms),
          m_nTerms(nTerms)
    {
    }

    void operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*) override
    {
        terminalSource terms;
        terms.terms = m_terms;
        terms.nTerms = m_nTerms;
        terms.source = Name::value;
        this->recognise(x, y, n, isHole, terms, m_count, m_measures);
    }

    // The call's measurement lists; null when they are empty.
    const deviceMeasures* m_measures = nullptr;

    static inline int m_count = 0;

private:
    short m_recLayer;
    termLayers* m_terms;
    int m_nTerms;
};
