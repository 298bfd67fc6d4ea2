/*
 * Creates the shared capacitor cell on demand and places instances of it. placePcap names the
 * master in the view's own library, so ensurePcapMaster has to succeed for that library first.
 * Once the cell exists, further calls return before building anything.
 */
#include "extractPcap.h"

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Library.h"
#include "db_Pin.h"
#include "db_Registry.h"

namespace {

constexpr short kPcapOutlineLayer = 4059;

} // namespace

bool ensurePcapMaster(cdb::library* lib, bool report, bool updateAgain)
{
    if (!lib)
        return false;
    // Any cell of this name is accepted; its views and pins are not examined.
    if (lib->dbFindCellByName("pcap"))
        return true;
    cdb::cellView* master = lib->dbOpenCellView("pcap", "extracted", 'w');
    if (!master) {
        if (report)
            db::error("Failed to create master for %s\n", "pcap");
        return false;
    }
    if (report)
        db::info("Created cell %s view layout\n", "pcap");
    master->dbCreateRect(cdb::Rect(-100, -100, 100, 100), kPcapOutlineLayer, false);
    // These names must match the ones placePcap connects and the ones in NLPDeviceFormat.
    for (const char* name : {"PLUS", "MINUS"})
        master->dbCreatePin(name, master->dbCreateNet(name), INPUT);
    master->update(true);
    // The box is fresh after update(); instances of the master read it.
    master->m_flags &= uint8_t(~cdb::cellView::flagBoxStale);
    master->dbAddProp("type", "pcap", true);
    master->dbAddProp("NLPDeviceFormat", "CP[@elementNum] [|PLUS:%] [|MINUS:%] [@c:C=%]", true);
    if (updateAgain)
        master->update(true);
    return true;
}

cdb::inst* placePcap(cdb::cellView* view, const char* name, cdb::net* plus, cdb::net* minus, double farads,
                     const cdb::Point& at)
{
    cdb::inst* capacitor = view->dbCreateInst(view->lib(), "pcap", "extracted", at, R0, 1.0, name);
    // Nothing has been connected yet, so callers can take null as "not placed" and keep their
    // number.
    if (!capacitor)
        return nullptr;
    capacitor->dbCreateInstPin(plus, "PLUS", true);
    capacitor->dbCreateInstPin(minus, "MINUS", true);
    capacitor->dbAddProp("c", farads, true);
    return capacitor;
}
