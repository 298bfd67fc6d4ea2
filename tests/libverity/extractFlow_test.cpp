// End to end: a random layout labelled, connected and saved; the extracted
// view's nets are Boost.Polygon's components, named by the labels.

#include "extract_layouts.h"

#include "db_Label.h"
#include "db_Net.h"
#include "db_Shape.h"

namespace {

// Takes random three-layer layouts through the whole flow and compares the nets in the saved view
// with the components randomLayout worked out separately. Labels must be drawn before geomLabel
// reads them, the files are labelled before geomConnect joins them, and saveInterconnect writes
// the result to the view chosen by setExtViewName. The comparison runs through two maps, from
// component to net name and back, so it needs no knowledge of the names given to unlabelled nets.
class extractFlowTest : public extractFixture {};

TEST_F(extractFlowTest, labelConnectSave)
{
    const char* layerNames[3] = {"metal1", "via1", "metal2"};
    short layerNums[3];
    for (int l = 0; l < 3; ++l)
        layerNums[l] = lib->tech()->createLayer(layerNames[l], "drawing", false);
    for (unsigned seed : {3u, 4u}) {
        SCOPED_TRACE(seed);
        // Text layers of this layout alone, one per layer.
        std::string textNames[3];
        short textNums[3];
        for (int l = 0; l < 3; ++l) {
            // The cell view cv is not emptied between the seeds, so the labels of seed 3 are still
            // there when seed 4 runs. On layers of their own they cannot name its polygons.
            textNames[l] = "text" + std::to_string(seed) + "_" + std::to_string(l);
            textNums[l] = lib->tech()->createLayer(textNames[l].c_str(), "drawing", false);
        }
        randomLayout layout(seed);
        // One label per labelled component, on the text layer of its box's layer.
        std::set<std::size_t> done;
        for (int l = 0; l < 3; ++l)
            for (std::size_t i = 0; i < layout.layers[l].size(); ++i) {
                // The boxes of the three layers share one numbering: box i of layer l is entry
                // offset[l] + i of component.
                auto label = layout.labelled.find(layout.component[layout.offset[l] + i]);
                // The insert fails once a component has its label, so a component that spans
                // several boxes or layers is labelled just once.
                if (label == layout.labelled.end() || !done.insert(label->first).second)
                    continue;
                const rect& r = layout.layers[l][i];
                // One unit inside the lower left corner, so that the label lies within the box and
                // not on its edge.
                cv->dbCreateLabel(cdb::Point(r.x1 + 1, r.y1 + 1), label->second.c_str(), R0, 1.0, centreCentre,
                                  textNums[l]);
            }
        drcEdgeFile* files[3];
        for (int l = 0; l < 3; ++l) {
            files[l] = new drcEdgeFile(uniqueName(), efPolygons);
            g_edgeFiles.push_back(files[l]);
            files[l]->store(mergedLayer(layout.layers[l], layerNums[l]));
            geomLabel(files[l], textNames[l].c_str(), "drawing", false);
        }
        // The cut first, then the conductors it joins.
        drcEdgeFile* cutFirst[] = {files[1], files[0], files[2]};
        connectLayers group{cutFirst, 3};
        geomConnect(&group, 1);
        setExtViewName(("ext" + std::to_string(seed)).c_str());
        saveLayers records[3];
        for (int l = 0; l < 3; ++l)
            records[l] = {files[l], layerNames[l], nullptr};
        saveInterconnect(records, 3);
        cdb::cellView* ext = lib->dbFindCellViewByName("top", ("ext" + std::to_string(seed)).c_str());
        ASSERT_NE(ext, nullptr);

        // Every box's net in the view: the net of the shape that holds it.
        std::map<std::size_t, std::string> nameOf;
        std::map<std::string, std::size_t> componentOf;
        for (int l = 0; l < 3; ++l) {
            std::vector<cdb::shape*> shapes;
            // The container may be null, in which case the list stays empty and the holder check
            // below fails for the first box of that layer.
            if (cdb::lpp* container = ext->getLpp(layerNums[l])) {
                cdb::kdtree::iterator it(container->m_tree);
                while (cdb::dbObj* obj = it.next())
                    shapes.push_back(static_cast<cdb::shape*>(obj));
            }
            for (std::size_t i = 0; i < layout.layers[l].size(); ++i) {
                const rect& r = layout.layers[l][i];
                const std::size_t c = layout.component[layout.offset[l] + i];
                // Merging has joined overlapping boxes, so a box may have no shape of its own. It
                // is looked up by the same point that the labels use.
                cdb::shape* holder = nullptr;
                for (cdb::shape* s : shapes)
                    if (s->ptInPoly(cdb::Point(r.x1 + 1, r.y1 + 1)))
                        holder = s;
                ASSERT_NE(holder, nullptr);
                ASSERT_NE(holder->getNet(), nullptr);
                const std::string name = holder->getNet()->name();
                // For a component not marked as connected it is enough that the shape has some
                // net; its name is not compared.
                if (!layout.connected.at(c))
                    continue;
                // emplace keeps an existing entry and returns it, so the first box of a component
                // records the name and each later box is compared with it. The next line does the
                // same in the other direction, which catches two components merged into one net.
                EXPECT_EQ(nameOf.emplace(c, name).first->second, name) << "one component, two nets";
                EXPECT_EQ(componentOf.emplace(name, c).first->second, c) << "one net, two components";
                if (auto label = layout.labelled.find(c); label != layout.labelled.end()) {
                    EXPECT_EQ(name, label->second);
                }
            }
        }
        // Guards against an empty pass: if every box had been skipped above, no name would have
        // been compared.
        EXPECT_FALSE(nameOf.empty());
        // The view name is a setting that outlasts the call, so it is put back to the name that
        // the other tests open.
        setExtViewName("extracted");
    }
}

} // namespace
