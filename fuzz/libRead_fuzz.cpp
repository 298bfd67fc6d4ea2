// libFuzzer entry for the library-file reader: any input must end in a read
// library or a message, within bounded memory and time (the old-format
// retries included); a library that was read must write itself back.

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db_LibFile.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "techFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    techFuzz::init();
    // Reading starts from a fresh technology; the vias and rules of the last
    // input go here, and the library is made anew now and then, before
    // segment parameters and views pile up (a library for every input
    // would halve the rate of runs).
    static cdb::library* lib = nullptr;
    static unsigned runs = 0;
    if (!lib || ++runs % 500 == 0) {
        if (lib)
            db::deleteLib(lib);
        lib = new cdb::library("libfuzz");
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] { db::deleteLib(lib); });
        }
    }
    lib->dbDeleteVias();
    lib->dbDeleteMPPs();
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    try {
        if (cdb::libFile::read(in, *lib, size % 2 == 1, "fuzz")) {
            QByteArray out;
            QBuffer buf(&out);
            buf.open(QIODevice::WriteOnly);
            cdb::libFile::write(buf, *lib);
        }
    } catch (kivException* e) {
        // A full segment-parameter table or layer table may pass on;
        // anything else is a value the reader should have refused.
        const bool expected = std::strstr(e->what(), "Seg table size overflow")
            || std::strstr(e->what(), "No more layers are available");
        if (!expected) {
            std::fprintf(stderr, "unexpected exception: %s\n", e->what());
            std::abort();
        }
        delete e;
    }
    return 0;
}
