/*
 * Files each touching pair under its target part, dropping repeats.
 */
#include "stampReporter.h"

void stampReporter::operator()(unsigned partA, unsigned partB)
{
    QMutexLocker hold(&m_mutex);
    if (m_swapped)
        m_pairs[partB].insert(partA);
    else
        m_pairs[partA].insert(partB);
}
