#pragma once

#include "db_Obj.h"
#include "db_ObjList.h"

// The hits of a hierarchical overlap search as the router holds them. The
// list owns its hit records: they and the list's nodes go back to the calling
// thread's free lists when the list is emptied or dies. One thread at a time.
class rtHierObjs : public dbObjList<cdb::dbHierObj> {
public:
    rtHierObjs() = default;
    ~rtHierObjs();
    rtHierObjs(const rtHierObjs&) = delete;
    rtHierObjs& operator=(const rtHierObjs&) = delete;

    // Frees every hit record and node; the list is empty afterwards.
    void release();
};
