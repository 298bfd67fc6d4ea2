// libFuzzer entry for NLP expressions: the input, as UTF-8 text, is evaluated
// as an instance label and as a netlist format against one instance with
// parameters and connected terminals (bus terminals among them), and as the
// text of an NLP label whose parameters are listed. Every input must end in a
// normal return.

#include <QString>

#include <cstdint>
#include <cstdlib>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Label.h"
#include "db_Library.h"
#include "db_NLP.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Properties.h"
#include "db_Registry.h"
#include "db_View.h"

namespace {

void quiet(const char*) {}

cdb::cellView* makeCellView(cdb::library* lib, const char* cellName)
{
    cdb::cell* c = lib->dbCreateCell(cellName);
    cdb::view* v = lib->dbCreateView("layout", maskLayout);
    auto* cv = new cdb::cellView;
    cv->lib(lib);
    cv->setCell(c);
    cv->setView(v);
    c->addCellView(cv);
    v->addCellView(cv);
    return cv;
}

QString nodeName(cdb::instPin* pin, void*)
{
    // The host answers for some terminals only; the rest fall back to nets.
    const char* net = pin->getNet() ? pin->getNet()->name() : nullptr;
    return net && net[0] == 'D' ? QStringLiteral("D<15:0:3>") : QString();
}

struct fixture {
    cdb::library* lib = nullptr;
    cdb::cellView* master = nullptr;
    cdb::inst* instance = nullptr;
};

fixture& setUp()
{
    static fixture f;
    if (f.lib)
        return f;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static db* registry = new db;
    (void)registry;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
    f.lib = new cdb::library("nlpfuzz");
    std::atexit([] { db::deleteLib(f.lib); });
    f.master = makeCellView(f.lib, "cap");
    f.master->dbAddProp("modelName", "cmim");
    f.master->dbAddProp("c", 2.0e-15);
    f.master->dbAddProp("flag", true);
    f.master->dbAddProp("mode", "a", "[a,b]");
    f.master->dbSetPropVisible("flag", false);
    cdb::cellView* top = makeCellView(f.lib, "top");
    f.instance = top->dbCreateInst(f.lib, "cap", "layout", cdb::Point(0, 0), R0, 1.0, "CP12");
    f.instance->dbAddProp("l", 2);
    f.instance->dbAddProp("w", "1u");
    f.instance->dbSetPropVisible("w", false);
    const char* pins[][2] = {{"PLUS", "N1"}, {"MINUS", "0"}, {"A<0:3>", "D<7:4>"}, {"B<2>", "B<9:0:0>"},
                             {"C", "C<32767:0>"}};
    for (const auto& p : pins) {
        f.master->dbCreatePin(p[0], f.master->dbCreateNet(p[0]), INOUT);
        f.instance->dbCreateInstPin(top->dbCreateNet(p[1]), p[0], false);
    }
    setNLPPinNodeNames(nodeName, nullptr);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fixture& f = setUp();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    QString label = text;
    bool visible = true;
    (void)parseNLPLabel(f.instance, label, &visible);
    label = text;
    (void)parseNLPLabel(f.instance, label, nullptr);
    QString format = text;
    (void)parseNLPFormatString(f.instance, format);

    const QByteArray bytes = text.toUtf8();
    cdb::label* l = f.master->dbCreateLabel(cdb::Point(0, 0), bytes.constData(), R0, 1.0, bottomLeft, 4070);
    if (l) {
        l->labelType(1);
        cdb::deletePropList(f.master->dbGetNLPPropList());
        f.master->dbDeleteObj(l, true, true);
        // A deleted figure stays in its layer's index, marked dead, until the
        // index is rebuilt.
        f.master->update(false);
    }
    return 0;
}
