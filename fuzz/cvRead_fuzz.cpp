// libFuzzer entry for the cell-view file reader: any input must end in a
// cell view or a message, within bounded memory and time; what the reader
// made must then be written back without fault.

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db_CellViewFile.h"
#include "db_Registry.h"
#include "techFuzzSupport.h"
#include "../tests/libvault/db_cvfixture.h"

namespace {

// A library with the technology, vias and rule the seeds use and a master
// for their instances to bind to. Building one takes long next to a run, so
// it serves many inputs; segment parameters that reading adds pile up in
// it, so it is built again now and then.
cdb::library* s_lib = nullptr;
cdb::cell* s_leaf = nullptr;
unsigned s_runs = 0;

void rebuild()
{
    if (s_lib)
        db::deleteLib(s_lib);
    s_lib = new cdb::library("cvfuzz");
    const cvfixture::layers l = cvfixture::prepare(s_lib);
    s_leaf = cvfixture::makeLeaf(s_lib, l)->getCell();
}

// Takes the view read from the library again.
void drop(cdb::cellView* cv)
{
    cdb::cell* c = cv->getCell();
    cdb::view* v = cv->getView();
    c->m_cellViews->remove(cv);
    v->m_cellViews->remove(cv);
    delete cv;
    if (c != s_leaf && c->m_cellViews->empty()) {
        s_lib->cellTable()->DetachEntry(c->m_name, c);
        delete c;
    }
    if (v->m_cellViews->empty() && std::strcmp(v->name(), "layout") != 0) {
        s_lib->viewTable()->DetachEntry(v->m_name, v);
        delete v;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    techFuzz::init();
    if (!s_lib || ++s_runs % 2000 == 0) {
        rebuild();
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] { db::deleteLib(s_lib); });
        }
    }
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    cdb::cellView* cv = nullptr;
    try {
        cv = cdb::cellViewFile::read(in, *s_lib, size % 2 == 1, "fuzz");
        if (cv) {
            QByteArray out;
            QBuffer buf(&out);
            buf.open(QIODevice::WriteOnly);
            cdb::cellViewFile::write(buf, *cv);
        }
    } catch (kivException* e) {
        // A full segment-parameter table is the one exception reading may
        // pass on; anything else is a value the reader should have refused.
        const bool expected = std::strstr(e->what(), "Seg table size overflow") != nullptr;
        if (!expected) {
            std::fprintf(stderr, "unexpected exception: %s\n", e->what());
            std::abort();
        }
        delete e;
    }
    if (cv)
        drop(cv);
    db::m_CellView = nullptr;
    return 0;
}
