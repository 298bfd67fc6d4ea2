// Database units to microns for the router's reports.

#include "rtMicrons.h"

#include "db_CellView.h"

int64_t rtDbuPerMicron(const cdb::cellView* view)
{
    if (!view || view->m_dbuPerUU < 1)
        return 1000;
    return view->m_dbuPerUU;
}

int64_t rtMicrons(int64_t dbu, const cdb::cellView* view) { return dbu / rtDbuPerMicron(view); }
