// Seed files for the cell-view file reader's fuzz target, made by our own
// writer: a view of every object kind (figures on nets and pins, instances
// with instance pins, arrays, unbound instances, via instances, segments,
// groups, properties of every type), a master with pins, and a view without
// objects.
//   cvRead_seeds <folder>

#include <QFile>

#include <cstdio>
#include <string>

#include "db_CellViewFile.h"
#include "techFuzzSupport.h"
#include "../tests/libvault/db_cvfixture.h"

namespace {

bool save(cdb::cellView* cv, const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && cdb::cellViewFile::write(f, *cv);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    techFuzz::init();
    auto* lib = new cdb::library("seedlib");
    const cvfixture::layers l = cvfixture::prepare(lib);
    const std::string dir = argv[1];
    bool ok = save(cvfixture::makeLeaf(lib, l), dir + "/leaf.cv");
    // Without the 32767-vertex polygon: small seeds mutate faster.
    ok = save(cvfixture::makeTop(lib, l, false), dir + "/top.cv") && ok;
    ok = save(cvfixture::makeView(lib, "empty"), dir + "/empty.cv") && ok;
    cdb::cellView* pcell = cvfixture::makeView(lib, "pc", "symbol");
    pcell->m_flags |= cdb::cellView::flagVariant;
    pcell->pcellName("pc");
    ok = save(pcell, dir + "/pcell.cv") && ok;
    db::deleteLib(lib);
    return ok ? 0 : 1;
}
