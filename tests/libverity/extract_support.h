#pragma once

// Shared pieces of the extraction tests: layers of boxes whose parts carry
// net names, the names parts carry after an operation, and the markers of a
// view with their reasons.

#include "verity_support.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "db_Lpp.h"
#include "db_KdTree.h"
#include "drcApiExtract.h"

// A part of one ring (or a ring and holes) with an optional net name.
struct namedPart {
    std::vector<std::vector<std::pair<int, int>>> rings;
    std::string net;
};

inline std::vector<std::pair<int, int>> boxRing(int x1, int y1, int x2, int y2)
{
    return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
}
inline namedPart boxPart(int x1, int y1, int x2, int y2, std::string net = "")
{
    return {{boxRing(x1, y1, x2, y2)}, std::move(net)};
}

// A layer whose part i is parts[i], named parts on nets of their names (one
// net per distinct name).
inline geom_EdgeLayer* namedLayer(const std::vector<namedPart>& parts, short layerNum)
{
    auto* layer = new geom_EdgeLayer(layerNum, 4096, nullptr);
    std::map<std::string, geom_Net*> nets;
    for (int i = 0; i < int(parts.size()); ++i) {
        for (const auto& ring : parts[i].rings) {
            layer->StartPoly(i);
            for (auto [x, y] : ring)
                layer->AddPoint(x, y);
        }
        if (parts[i].net.empty())
            continue;
        geom_Net*& net = nets[parts[i].net];
        if (!net) {
            net = new geom_Net(int(nets.size()));
            net->setName(parts[i].net.c_str());
        }
        layer->addPartToNet(i, net);
        net->addPart(i);
    }
    return layer;
}

// The net name of every part of the file's layer, by part id ("" for none).
inline std::map<int, std::string> partNames(drcEdgeFile* file)
{
    geom_EdgeLayer layer(-1, 4096, nullptr);
    EXPECT_TRUE(file->load(&layer, true));
    std::map<int, std::string> names;
    for (const auto& part : layer.parts()) {
        geom_Net* net = layer.netOf(part.id);
        names[part.id] = net && net->name ? net->name : "";
    }
    return names;
}

struct markerData {
    cdb::Rect box;
    std::string why;
};
// The markers of the view in index order.
inline std::vector<markerData> markersIn(cdb::cellView* view)
{
    std::vector<markerData> out;
    if (cdb::lpp* container = view->getLpp(short(4082))) {
        cdb::kdtree::iterator it(container->m_tree);
        while (cdb::dbObj* obj = it.next()) {
            const char* why = obj->dbGetStringProp("drcWhy");
            out.push_back({obj->bBox(), why ? why : "<null>"});
        }
    }
    return out;
}
inline std::multiset<std::string> markerReasons(cdb::cellView* view)
{
    std::multiset<std::string> out;
    for (const markerData& m : markersIn(view))
        out.insert(m.why);
    return out;
}

// A check session whose layers carry nets.
class extractFixture : public sessionFixture {
protected:
    drcEdgeFile* netFile(const std::vector<namedPart>& parts, short layerNum)
    {
        auto* file = new drcEdgeFile(uniqueName(), efPolygons);
        g_edgeFiles.push_back(file);
        file->store(namedLayer(parts, layerNum));
        return file;
    }
};
