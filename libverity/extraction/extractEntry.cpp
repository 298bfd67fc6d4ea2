/*
 * Holds the parts of the recognition entries that do not depend on the recogniser class. A
 * fixed-layer entry calls start() to load its layers and open the view, and run() only after
 * start() returned true. A list-driven entry has its records checked before anything is loaded.
 */
#include "extractEntry.h"

#include "db_CellView.h"
#include "db_Registry.h"

void extractMissingLayer(const char* op)
{
    db::error("%s: a layer it needs is missing (did an earlier operation fail?)\n", op);
}

bool extractFixedEntry::start(const char* op, const char* loadOp, std::initializer_list<drcEdgeFile*> files)
{
    if (!drcSessionOpen())
        return false;
    QCoreApplication::processEvents();
    for (drcEdgeFile* file : files) {
        // A slot is made even for a null file, so slot numbers keep matching the argument order.
        m_layers.push_back(std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr));
        m_given.push_back(file != nullptr);
        if (file && !drcLoadInput(file, *m_layers.back(), loadOp))
            return false;
    }
    m_view = extractRecogniser::openExtractedView(op);
    return m_view != nullptr;
}

void extractFixedEntry::run(geom_PartitionReporter& recogniser)
{
    g_workspace->FeedThru(m_layers[0].get(), &recogniser, true);
    m_view->update(true);
}

bool extractCheckRecords(const extractListFamily& family, drcEdgeFile* recognition, termLayers* terms, int nTerms)
{
    if (!recognition) {
        extractMissingLayer(family.op);
        return false;
    }
    if (nTerms < 1) {
        db::error(family.countText, nTerms);
        return false;
    }
    for (int i = 0; i < nTerms; ++i) {
        // A null list is reported as layer 1 missing, since no record can be looked at.
        if (!terms || !terms[i].layer) {
            db::error("%s: terminal layer %d is missing (did an earlier operation fail?)\n", family.op,
                      terms ? i + 1 : 1);
            return false;
        }
    }
    if (nTerms < family.minTerms || nTerms > family.maxTerms) {
        db::error(family.countText, nTerms);
        return false;
    }
    // The count is tested before indexing: with bulkRecord 3, a list of three records has no bulk
    // to check.
    if (family.bulkRecord >= 0 && nTerms > family.bulkRecord
        && !extractRecogniser::pinName(terms[family.bulkRecord], 0)) {
        db::error("%s: terminal layer %d (bulk) has no pin name\n", family.op, family.bulkRecord + 1);
        return false;
    }
    return true;
}
