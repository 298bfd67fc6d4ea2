#pragma once

// The steps every recognition entry function shares. A fixed-layer entry
// loads its recognition and terminal layers into edge layers; a list-driven
// entry checks its terminal records and measurement lists, loads only the
// recognition layer (terminal shapes are searched by layer number in the
// extracted view) and hands the lists to its recogniser. Both then run the
// recogniser over every ring of the recognition layer and update the
// extracted view. Everything here runs on the host's thread inside a check
// session.

#include <QCoreApplication>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "db_CellView.h"
#include "deviceMeasures.h"
#include "drcApi.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "extractRecogniser.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"

// The error of an entry called without a layer it needs.
void extractMissingLayer(const char* op);

// The edge layers of a fixed-layer entry, one per slot in argument order
// (the recognition layer first); a slot without a file keeps layer number -1.
class extractFixedEntry {
public:
    // Session, events, the loads (the load error names loadOp) and the
    // extracted view (its error names op); false when one of them failed.
    bool start(const char* op, const char* loadOp, std::initializer_list<drcEdgeFile*> files);
    geom_EdgeLayer* layer(size_t k) const { return m_layers[k].get(); }
    // The layer of slot k, or null when that slot had no file.
    geom_EdgeLayer* given(size_t k) const { return m_given[k] ? m_layers[k].get() : nullptr; }
    cdb::cellView* view() const { return m_view; }
    // Every ring of the recognition layer through the recogniser, then the
    // view's update.
    void run(geom_PartitionReporter& recogniser);

private:
    std::vector<std::unique_ptr<geom_EdgeLayer>> m_layers;
    std::vector<bool> m_given;
    cdb::cellView* m_view = nullptr;
};

// The whole fixed-layer entry for a recogniser class constructed as (view,
// one edge layer per file, null for a file not given, deviceName): the
// first nRequired files must be given; the load error names op.
template <class Recogniser, class... Files, size_t... I>
void extractRunFixedEntry(const char* op, size_t nRequired, const char* deviceName, std::index_sequence<I...>,
                          Files*... files)
{
    drcEdgeFile* list[] = {files...};
    for (size_t k = 0; k < nRequired; ++k) {
        if (!list[k]) {
            extractMissingLayer(op);
            return;
        }
    }
    extractFixedEntry entry;
    if (!entry.start(op, op, {files...}))
        return;
    Recogniser recogniser(entry.view(), entry.given(I)..., deviceName ? deviceName : "");
    entry.run(recogniser);
}
template <class Recogniser, class... Files>
void extractRunFixedEntry(const char* op, size_t nRequired, const char* deviceName, Files*... files)
{
    extractRunFixedEntry<Recogniser>(op, nRequired, deviceName, std::index_sequence_for<Files...>(), files...);
}

// What a list-driven family's entry checks and says.
struct extractListFamily {
    const char* op;        // the entry's name
    const char* loadOp;    // the name in the load error
    const char* countText; // the terminal count error, with the count
    int minTerms;
    int maxTerms;
    // The record whose first pin name names the bulk pin; -1 for none.
    int bulkRecord;
};

// The record checks in order: the recognition layer, at least one record,
// each record's layer, the family's count, and a bulk record's pin name
// (without one the bulk terminal could not be connected). False after the
// error.
bool extractCheckRecords(const extractListFamily& family, drcEdgeFile* recognition, termLayers* terms,
                         int nTerms);

// The whole list-driven entry for a recogniser class constructed as
// (view, recognition, terms, nTerms, deviceName) with a m_measures member.
template <class Recogniser>
void extractRunListEntry(const extractListFamily& family, const char* deviceName, drcEdgeFile* recognition,
                         termLayers* terms, int nTerms, measureParam* params, int nParams, measureParam* params2,
                         int nParams2)
{
    deviceMeasures measures;
    if (!checkMeasures(family.op, params, nParams, params2, nParams2, measures))
        return;
    if (!extractCheckRecords(family, recognition, terms, nTerms) || !drcSessionOpen())
        return;
    QCoreApplication::processEvents();
    geom_EdgeLayer recLayer(-1, 4096, nullptr);
    if (!drcLoadInput(recognition, recLayer, family.loadOp))
        return;
    cdb::cellView* view = extractRecogniser::openExtractedView(family.op);
    if (!view || !loadMeasures(family.op, measures))
        return;
    Recogniser recogniser(view, &recLayer, terms, nTerms, deviceName ? deviceName : "");
    recogniser.m_measures = measures.list.empty() ? nullptr : &measures;
    g_workspace->FeedThru(&recLayer, &recogniser, true);
    view->update(true);
}
