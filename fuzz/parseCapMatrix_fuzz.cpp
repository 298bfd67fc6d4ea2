// libFuzzer entry for the reader of the field solver's printed matrix: any
// text must end in capacitors or a message, and only capacitors the four
// written conductors can have: C<i>_<j> with i <= j < 4, each with a finite
// value.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db_CellView.h"
#include "db_Registry.h"
#include "db_Inst.h"
#include "db_KdTree.h"
#include "db_Lpp.h"
#include "drcApi.h"
#include "extract3Dcap.h"
#include "extractPcap.h"
#include "techFuzzSupport.h"
#include "../tests/libvault/db_testlib.h"

namespace {

cdb::cellView* s_extracted = nullptr;

void prepare()
{
    if (s_extracted)
        return;
    techFuzz::init();
    // Nothing is written: the folder is only named.
    qputenv("TORVO_FASTCAP_WORK_DIR", ".");
    auto* lib = new cdb::library("capfuzz");
    g_cv = makeLibCellView(lib, "top");
    s_extracted = lib->dbOpenCellView("top", g_exViewName, 'a');
    // The capacitor master lives as long as the library.
    ensurePcapMaster(lib, false);
    // What the last input left goes with the library, before the leak
    // checker's final look.
    std::atexit([] { db::deleteLib(s_extracted->lib()); });
}

bool capName(const char* name)
{
    int i = -1, j = -1, used = 0;
    return name && std::sscanf(name, "C%d_%d%n", &i, &j, &used) == 2 && name[used] == '\0' && i >= 0 && i <= j &&
           j < 4;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    prepare();
    s_extracted->clear();
    {
        extract3Dcap run;
        run.m_groundNet = "G";
        run.m_netNames = {"S", "A", "B", "C"};
        run.m_output = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
        run.parseCapMatrix();
    }
    s_extracted->update(false);
    int count = 0;
    if (cdb::lpp* container = s_extracted->getLpp(cdb::cellView::instLayer)) {
        cdb::kdtree::iterator it(container->m_tree);
        while (cdb::dbObj* obj = it.next()) {
            auto* capacitor = static_cast<cdb::inst*>(obj);
            if (!capName(capacitor->name()) || !capacitor->dbFindProp("c") ||
                !std::isfinite(capacitor->dbGetFloatProp("c")) || ++count > 10) {
                std::fprintf(stderr, "unexpected capacitor %s\n", capacitor->name() ? capacitor->name() : "(null)");
                std::abort();
            }
            // Property lists stay in the registry's table until the registry
            // goes; emptying them keeps millions of runs within the memory
            // limit.
            capacitor->dbDeleteProp("c");
        }
    }
    return 0;
}
