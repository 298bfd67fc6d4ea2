// Seeds for the library-file reader: files written by our own writer, from a
// fresh library, one using every section, and one whose pens and brushes are
// written at the old stream version.
//   libRead_seeds <folder>

#include <QBuffer>
#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db_LibFile.h"
#include "db_Library.h"
#include "db_MppRule.h"
#include "db_SegParam.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "techFuzzSupport.h"

namespace {

// A failed open skips the write. Either failure is only reported on stderr: main goes on with the
// other seeds and still returns 0.
void save(cdb::library& lib, const std::string& path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly) || !cdb::libFile::write(f, lib))
        std::fprintf(stderr, "could not write %s\n", path.c_str());
}

// Layers are created first because the later calls refer to them by the numbers createLayer
// returns.
void fill(cdb::library& lib)
{
    cdb::techFile& t = *lib.tech();
    const short m1 = t.createLayer("metal1", "drawing", false);
    const short m2 = t.createLayer("metal2", "drawing", false);
    const short v1 = t.createLayer("via1", "drawing", false);
    t.setLayerGdsLayer(m1, 31);
    t.addLayerGDSPair(m1, 131, 4);
    // Two entries on each axis need 2 x 2 = 4 spacings in the last list.
    t.setLayerSpacingTable(m1, {0, 500}, {0, 200}, {100, 110, 120, 130});
    t.set2LayerSpacing(m1, m2, 77, false);
    t.setLayerEnc(v1, m1, 5, true);
    t.setLayerOvlp(m2, v1, 6, false);
    t.setLayerExt(m2, m1, 8, false);
    t.m_deviceMap = {{"nmos", "a", "b"}};
    // An 8 by 8 pattern at one bit per pixel takes 64 bits, which are these eight bytes.
    unsigned char bits[8] = {0xaa, 0x55, 0xaa, 0x55, 0xf0, 0x0f, 0xf0, 0x0f};
    t.addStipple("checker", STIPPLE, bits, false, 8, 8);
    // The pattern is assigned by name, so it has to be added under that name first; the same holds
    // for the line style below.
    t.setStipple(m2, "checker");
    t.addLine("longdash", 3, Qt::CustomDashLine, false, QList<double>{6, 2, 1, 2});
    t.setLine(m2, "longdash");
    cdb::connectLayer c{m1, v1, m2};
    t.addConnLayer(c);
    auto* v = new cdb::via("V12");
    v->addViaLayer(m1, cdb::Rect(-5, -6, 7, 8));
    v->addViaLayer(v1, cdb::Rect(-1, -1, 1, 1));
    // The via is allocated here and handed to the library, with no delete in this function; the
    // segment parameter below is treated the same way.
    lib.addVia(v, true);
    auto* seg = new cdb::dbSegParam;
    seg->m_layer = m2;
    seg->m_width = 140;
    lib.addSegParam(seg);
    cdb::mppLayer part;
    part.m_layer = m1;
    part.m_width = 300;
    lib.addMPPLayer("guard", part);
    lib.dbCreateView("layout", maskLayout);
    lib.dbCreateView("abstract", abstract);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    techFuzz::init();
    const std::string dir = argv[1];
    auto* fresh = new cdb::library("seedFresh");
    save(*fresh, dir + "/fresh.lib");
    db::deleteLib(fresh);
    auto* rich = new cdb::library("seedRich");
    fill(*rich);
    save(*rich, dir + "/rich.lib");
    // The variable is set only around this save. The same library has just gone to rich.lib
    // without it, so the two files hold the same content in two encodings. Setting it earlier
    // would change the other seeds as well.
    qputenv("TORVO_WRITE_48_LIBS", "1");
    save(*rich, dir + "/rich48.lib");
    qunsetenv("TORVO_WRITE_48_LIBS");
    // The library is deleted only after its second save, since both files are written from it.
    db::deleteLib(rich);
    return 0;
}
