#pragma once

// Shared pieces of the device recognition tests: a session whose terminal
// layers are technology layers, terminal shapes saved with their nets into
// the extracted view as saveInterconnect writes them, recognition layers,
// and the instances recognition wrote with their pins and properties.

#include "extract_support.h"

#include <QFile>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Properties.h"
#include "db_Shape.h"
#include "drcApiDevices.h"

// One instance as recognition left it.
struct deviceData {
    std::string name;
    std::string master;
    cdb::Point origin;
    // Terminal -> net name, in the instance's pin order.
    std::map<std::string, std::string> pins;
    // Every property as text: ints as themselves, doubles with %.9g.
    std::map<std::string, std::string> props;

    // The net of a terminal, or "<none>".
    std::string pin(const std::string& terminal) const
    {
        auto it = pins.find(terminal);
        return it == pins.end() ? "<none>" : it->second;
    }
    // A property's text, or "<none>".
    std::string prop(const std::string& name) const
    {
        auto it = props.find(name);
        return it == props.end() ? "<none>" : it->second;
    }
};

inline std::string propText(const cdb::pListItem* p)
{
    char text[64];
    switch (p->m_type) {
    case cdb::pListItem::Int:
        return std::to_string(p->m_value.i);
    case cdb::pListItem::Double:
        std::snprintf(text, sizeof text, "%.9g", p->m_value.d);
        return text;
    case cdb::pListItem::Bool:
        return p->m_value.b ? "true" : "false";
    default:
        return p->m_value.s ? p->m_value.s : "";
    }
}

class deviceFixture : public extractFixture {
protected:
    deviceFixture()
    {
        poly = lib->tech()->createLayer("poly", "drawing", false);
        diff = lib->tech()->createLayer("diff", "drawing", false);
        well = lib->tech()->createLayer("well", "drawing", false);
        iso = lib->tech()->createLayer("iso", "drawing", false);
        metal = lib->tech()->createLayer("metal1", "drawing", false);
    }

    // The parts, with their nets, saved into the extracted view on layer;
    // the layer's file is returned for terminal records.
    drcEdgeFile* save(const std::vector<namedPart>& parts, short layer)
    {
        drcEdgeFile* file = netFile(parts, layer);
        saveLayers record{file, nullptr, nullptr};
        saveInterconnect(&record, 1);
        return file;
    }
    // A recognition layer of rings (no nets).
    drcEdgeFile* recognition(const std::vector<std::vector<std::pair<int, int>>>& rings)
    {
        std::vector<namedPart> parts;
        for (const auto& r : rings)
            parts.push_back({{r}, ""});
        return netFile(parts, -1);
    }
    cdb::cellView* ex() const { return lib->dbFindCellViewByName("top", "extracted"); }
    // A polygon written into the extracted view exactly as given (repeated
    // and collinear vertices, coordinates beyond the engine's range), with
    // its net.
    cdb::shape* drawn(const std::vector<std::pair<int, int>>& ring, short layer, const char* net)
    {
        cdb::cellView* view = lib->dbOpenCellView("top", "extracted", 'a');
        std::vector<int> xs, ys;
        for (auto [px, py] : ring) {
            xs.push_back(px);
            ys.push_back(py);
        }
        cdb::shape* figure = view->dbCreatePolygon(xs.data(), ys.data(), unsigned(xs.size()), layer, true);
        if (figure)
            figure->setNet(view->dbCreateNet(net), false);
        return figure;
    }

    // The instances of the extracted view, by name.
    std::map<std::string, deviceData> devices() const
    {
        std::map<std::string, deviceData> out;
        cdb::cellView* view = ex();
        cdb::lpp* container = view ? view->getLpp(short(4094)) : nullptr;
        if (!container)
            return out;
        cdb::kdtree::iterator it(container->m_tree);
        while (cdb::dbObj* obj = it.next()) {
            auto* i = static_cast<cdb::inst*>(obj);
            deviceData d;
            d.name = i->name() ? i->name() : "";
            d.master = i->cellName() ? i->cellName() : "";
            d.origin = i->origin();
            if (dbObjList<cdb::instPin>* pins = i->instPins())
                for (cdb::instPin* p : *pins)
                    d.pins[p->name() ? p->name() : ""] = p->getNet() && p->getNet()->name() ? p->getNet()->name() : "";
            for (const cdb::pListItem* p = i->dbGetPropList(); p; p = p->m_next)
                d.props[p->m_name ? p->m_name : ""] = propText(p);
            out[d.name] = d;
        }
        return out;
    }
    // Files standing for fixed terminal layers (only their numbers matter).
    drcEdgeFile* layerFile(short layer) { return netFile({boxPart(0, 0, 1, 1, "x")}, layer); }
    // A spill file cut short: its load fails.
    drcEdgeFile* unloadable()
    {
        drcEdgeFile* file = netFile({boxPart(0, 0, 10, 10, "x"), boxPart(20, 20, 30, 30, "y")}, metal);
        QFile::resize(QFile::decodeName(file->fileName()), 30);
        return file;
    }
    // A layout master of that name in the library with those terminals.
    void makeMaster(const char* name, std::initializer_list<const char*> terminals)
    {
        cdb::cellView* master = lib->dbOpenCellView(name, "layout", 'w');
        ASSERT_NE(master, nullptr);
        master->dbCreateRect(cdb::Rect(0, 0, 100, 100), short(4055), true);
        for (const char* t : terminals)
            master->dbCreatePin(t, master->dbCreateNet(t), INPUT);
        master->update(true);
    }
    // The one instance written.
    deviceData only() const
    {
        const auto found = devices();
        EXPECT_EQ(found.size(), 1u) << allMessages();
        return found.empty() ? deviceData{} : found.begin()->second;
    }
    std::string allMessages() const { return log.all(); }
    bool logged(const std::string& text) const { return log.all().find(text) != std::string::npos; }
    size_t countLogged(const std::string& text) const
    {
        size_t n = 0;
        const std::string all = log.all();
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }

    short poly = -1, diff = -1, well = -1, iso = -1, metal = -1;

    // A fresh engine run and an empty extracted view and log, for the next
    // row of a table.
    void restart()
    {
        geomEnd();
        if (ex())
            lib->dbDeleteCellView("top", "extracted", false, true);
        geomBegin(cv);
        log.clear();
    }
};
