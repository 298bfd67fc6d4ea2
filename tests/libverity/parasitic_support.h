#pragma once

// Shared pieces of the capacitance tests: the "pcap" instances of a view
// with their nets and values.

#include <map>
#include <string>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_Net.h"

struct capData {
    std::string plus;
    std::string minus;
    double farads = 0;
    cdb::Point at;
    std::string master;
};

// Every instance of the view by name.
inline std::map<std::string, capData> capsIn(cdb::cellView* view)
{
    std::map<std::string, capData> out;
    cdb::lpp* container = view ? view->getLpp(cdb::cellView::instLayer) : nullptr;
    if (!container)
        return out;
    cdb::kdtree::iterator it(container->m_tree);
    while (cdb::dbObj* obj = it.next()) {
        auto* i = static_cast<cdb::inst*>(obj);
        capData d;
        d.farads = i->dbGetFloatProp("c");
        d.at = i->origin();
        d.master = i->cellName() ? i->cellName() : "";
        for (const char* term : {"PLUS", "MINUS"}) {
            cdb::instPin* ip = i->dbFindInstPinByName(term);
            std::string net = ip && ip->getNet() && ip->getNet()->name() ? ip->getNet()->name() : "<none>";
            (term[0] == 'P' ? d.plus : d.minus) = net;
        }
        out[i->name() ? i->name() : ""] = d;
    }
    return out;
}

// The caps of after whose names before does not hold.
inline std::map<std::string, capData> newCaps(const std::map<std::string, capData>& before,
                                              const std::map<std::string, capData>& after)
{
    std::map<std::string, capData> out;
    for (const auto& [name, d] : after)
        if (!before.count(name))
            out[name] = d;
    return out;
}

// Summed farads per (plus, minus) pair.
inline std::map<std::pair<std::string, std::string>, double> perPair(const std::map<std::string, capData>& caps)
{
    std::map<std::pair<std::string, std::string>, double> out;
    for (const auto& [name, d] : caps)
        out[{d.plus, d.minus}] += d.farads;
    return out;
}
