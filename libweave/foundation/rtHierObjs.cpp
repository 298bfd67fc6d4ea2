/*
 * Deletes the hit records first, while the list can still reach them.
 */
#include "rtHierObjs.h"

rtHierObjs::~rtHierObjs()
{
    release();
}

void rtHierObjs::release()
{
    for (cdb::dbHierObj* hit = first(); hit; hit = next())
        delete hit;
    clear();
}
