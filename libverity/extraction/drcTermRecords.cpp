/*
 * Stops at the first failed check, which lets the later ones index terms without testing it again.
 */
#include "drcTermRecords.h"

#include "db_Registry.h"

bool checkTermRecords(const char* op, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      bool (*countOk)(int), int bulkIndex)
{
    if (!recognition) {
        db::error("%s: a layer it needs is missing (did an earlier operation fail?)\n", op);
        return false;
    }
    if (nTerms < 1) {
        // Called only for its error message; the result is ignored because an empty list fails
        // whatever the family accepts.
        countOk(nTerms);
        return false;
    }
    for (int i = 0; i < nTerms; ++i) {
        // A null array is reported as layer 1, as messages count layers from 1.
        if (!terms || !terms[i].layer) {
            db::error("%s: terminal layer %d is missing (did an earlier operation fail?)\n", op, terms ? i + 1 : 1);
            return false;
        }
    }
    if (!countOk(nTerms))
        return false;
    // The bulk pin takes the record's first name: without one there is
    // nothing to connect it to.
    if (bulkIndex >= 0 && bulkIndex < nTerms && !extractRecogniser::pinName(terms[bulkIndex], 0)) {
        db::error("%s: terminal layer %d (bulk) has no pin name\n", op, bulkIndex + 1);
        return false;
    }
    return true;
}
