#include "db_CellViewLinks.h"

#include <ctime>

#include "db_Registry.h"

namespace cdb {

layerIdentity lppIdentity(library*, short layer)
{
    return {"unknown", "unknown", int(uint16_t(layer))};
}

short lppLayerNumber(library*, const char* name, const char* purpose)
{
    db::warn("Layer %s purpose %s not defined in techfile.\n", name, purpose);
    return -1;
}

const char* libraryName(const library*) { return nullptr; }
const char* cellNameOf(const cell*) { return nullptr; }
const char* viewNameOf(const view*) { return nullptr; }
int viewTypeOf(const view*) { return 0; }
bool masterBoxStale(dbObj*) { return false; }

void setInstPinNet(instPin*, net*) {}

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
