#include "db_CellViewLinks.h"

#include <ctime>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_View.h"

namespace cdb {

layerIdentity lppIdentity(library* lib, short layer)
{
    techFile* tech = lib ? lib->tech() : nullptr;
    if (!tech)
        return {"unknown", "unknown", int(uint16_t(layer))};
    return {tech->getLayerName(layer, true), tech->getLayerPurpose(layer, true),
            int(tech->getLayerOrder(layer))};
}

short lppLayerNumber(library* lib, const char* name, const char* purpose)
{
    techFile* tech = lib ? lib->tech() : nullptr;
    if (tech)
        return tech->getLayerNum(name, purpose, true);
    db::warn("Layer %s purpose %s not defined in techfile.\n", name, purpose);
    return -1;
}

const char* libraryName(const library* lib) { return lib ? lib->libName() : nullptr; }
const char* cellNameOf(const cell* c) { return c ? c->name() : nullptr; }
const char* viewNameOf(const view* v) { return v ? v->name() : nullptr; }
int viewTypeOf(const view* v) { return v ? int(v->type()) : 0; }
bool masterBoxStale(dbObj* instance)
{
    cellView* m = static_cast<inst*>(instance)->master();
    return m && (m->m_flags & cellView::flagBoxStale);
}

void setInstPinNet(instPin* ip, net* n)
{
    ip->setNet(n);
}

Point labelOrigin(dbObj* label)
{
    const Rect r = label->bBox();
    return Point(r.x1, r.y1);
}

const unsigned char* currentDateStamp()
{
    static thread_local unsigned char s_stamp[6];
    std::time_t now = std::time(nullptr);
    std::tm local;
    if (!localtime_r(&now, &local))
        return nullptr;
    const int year = local.tm_year >= 100 ? local.tm_year - 100 : local.tm_year;
    s_stamp[0] = uint8_t(year);
    s_stamp[1] = uint8_t(local.tm_mon + 1);
    s_stamp[2] = uint8_t(local.tm_mday);
    s_stamp[3] = uint8_t(local.tm_hour);
    s_stamp[4] = uint8_t(local.tm_min);
    s_stamp[5] = uint8_t(local.tm_sec);
    return s_stamp;
}

} // namespace cdb
