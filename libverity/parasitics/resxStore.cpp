// Writing the networks into the extracted view: one subnet per node, one
// resistor per network resistor, one capacitor to ground per node with
// capacitance, replacing an earlier run's; and the instances whose pins the
// networks name, with their connections.

#include <cmath>
#include <map>
#include <set>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "drcEdgeFile.h"
#include "kiv_hash.h"
#include "kiv_strings.h"
#include "resxExtractor.h"

namespace resx {

namespace {

// Halves away from zero, as every position written here.
int32_t rounded(double v)
{
    // Of two neighbours equally near, the one further from zero is taken: 2.5 gives 3 and -2.5
    // gives -3, whatever the rounding mode in force. The cast does not check the range, so the
    // value has to fit 32 bits.
    return int32_t(std::lround(v));
}

// Takes every subnet off the net and destroys it with its resistors and
// capacitors, each once.
void clearSubnets(cdb::net* net)
{
    cdb::net::subnetTable* table = net->subnets();
    if (!table || table->empty())
        return;
    // The pointers are copied out before the first deleteSubnet, so that the loop calling it does
    // not walk a table that is changing under it.
    std::vector<cdb::subnet*> all;
    all.reserve(table->size());
    for (auto& entry : *table)
        all.push_back(entry.second);
    // Two stages on purpose: the subnets leave the net first and are then destroyed in one call. A
    // resistor stands in the lists of both its end subnets, so destroying subnet by subnet would
    // meet it twice.
    for (cdb::subnet* s : all)
        net->deleteSubnet(s);
    cdb::destroySubnets(all);
}

// A null list means an empty one, and the vector is made on the first append. The pointer is taken
// by reference so that the new vector lands in the subnet's own member.
template <class T>
void appendTo(std::vector<T*>*& list, T* item)
{
    if (!list)
        list = new std::vector<T*>;
    list->push_back(item);
}

// The inst:term form is also what storeInstances builds when it looks for the subnet of an
// unrouted pin; the two have to stay alike or that search misses.
std::string instPinName(const subnode& s)
{
    return s.inst + ":" + s.term;
}

} // namespace

// Works net by net: old subnets go, a subnet is made per node, then capacitors and resistors are
// hung on them. Nets of the view that are not among the extracted networks are not touched.
void extractor::storeNets(cdb::cellView* extracted, cdb::techFile*)
{
    // Layer numbers are looked up once per via and conductor, since many resistors may refer to
    // the same one; -1 stands for no layer.
    std::vector<short> viaLayer(vias.size()), conductorLayer(conductors.size());
    for (size_t i = 0; i < vias.size(); ++i)
        viaLayer[i] = vias[i].cut ? vias[i].cut->layerNum() : short(-1);
    for (size_t i = 0; i < conductors.size(); ++i)
        conductorLayer[i] = conductors[i].layer ? conductors[i].layer->layerNum() : short(-1);

    int unnamed = 0;
    for (const netNetwork& network : nets) {
        if (network.name.empty()) {
            ++unnamed;
            continue;
        }
        cdb::net* net = extracted->dbFindNetByName(network.name.c_str());
        if (!net)
            net = extracted->dbCreateNet(network.name.c_str());
        if (!net)
            continue;
        // Has to come before the new subnets are made, because a second run gives its nodes the
        // same names as the first.
        clearSubnets(net);

        std::vector<cdb::subnet*> subnetOf(network.nodes.size(), nullptr);
        // Only the first node with a subnode of pinKind gets the bare net name. The inner break
        // leaves the subnode loop and the condition on firstPinNode then ends the outer one; -1
        // remains when there is no such node.
        int firstPinNode = -1;
        for (size_t k = 0; k < network.nodes.size() && firstPinNode < 0; ++k)
            for (int32_t g : network.nodes[k].subnodes)
                if (subnodes[size_t(g)].kind == pinKind) {
                    firstPinNode = int(k);
                    break;
                }
        int shared = 0;
        for (size_t k = 0; k < network.nodes.size(); ++k) {
            const netNode& node = network.nodes[k];
            std::string name;
            // A set, so that several subnodes of one pin count once: I1:A, I1:A and I2:B make two
            // names, of which one is reported as shared.
            std::set<std::string> pinNames;
            for (int32_t g : node.subnodes) {
                const subnode& s = subnodes[size_t(g)];
                if (s.inst.empty())
                    continue;
                pinNames.insert(instPinName(s));
                if (name.empty())
                    name = instPinName(s);
            }
            if (pinNames.size() > 1)
                shared += int(pinNames.size()) - 1;
            // The net's own pin outranks an instance pin on the same node. A node with neither is
            // named by its position from 1, so the third node of net out becomes out:3.
            if (int(k) == firstPinNode)
                name = network.name;
            else if (name.empty())
                name = network.name + ":" + std::to_string(k + 1);
            // Kept at the node's index, so that the a and b of a resistor select their subnets
            // directly below.
            subnetOf[k] = net->createSubNet(name.c_str(), rounded(node.x), rounded(node.y));
        }
        if (shared)
            db::warnNoPrompt("resExtract: net %s: %d instance pins share a node with another, not stored\n",
                             network.name.c_str(), shared);

        int capacitors = 0;
        for (size_t k = 0; k < network.nodes.size(); ++k) {
            const netNode& node = network.nodes[k];
            // Written as a negation so that a NaN is skipped along with zero and negative values.
            // Skipped nodes use up no number: capacitances 0, 2 and 3 give CG1 and CG2 on the
            // second and third nodes.
            if (!(node.capacitance > 0.0))
                continue;
            auto* c = new cdb::capacitor;
            c->m_name = kivStrdup(("CG" + std::to_string(++capacitors)).c_str());
            c->m_subnet1 = subnetOf[k];
            // No second subnet: the other side is ground.
            c->m_subnet2 = nullptr;
            c->m_x = rounded(node.x);
            c->m_y = rounded(node.y);
            c->m_value = float(node.capacitance);
            c->m_extra = -1;
            appendTo(subnetOf[k]->m_capacitors, c);
            subnetOf[k]->m_capacitance += c->m_value;
        }
        // Taken from the network's own total and not summed from the capacitors, so it may differ
        // in the last digits from the sum of the subnets' float values.
        net->m_capacitance = float(network.capacitance);

        for (size_t k = 0; k < network.resistors.size(); ++k) {
            const netRes& res = network.resistors[k];
            auto* r = new cdb::resistor;
            r->m_name = kivStrdup(("RP" + std::to_string(k + 1)).c_str());
            r->m_subnet1 = subnetOf[size_t(res.a)];
            r->m_subnet2 = subnetOf[size_t(res.b)];
            r->m_x = rounded(res.x);
            r->m_y = rounded(res.y);
            r->m_width = rounded(res.width);
            r->m_length = rounded(res.length);
            r->m_value = float(res.ohms);
            // The via wins when both indexes are set. An index that is negative or past the end
            // falls through to the next choice, and finally to -1.
            if (res.via >= 0 && size_t(res.via) < viaLayer.size())
                r->m_layer = viaLayer[size_t(res.via)];
            else if (res.conductor >= 0 && size_t(res.conductor) < conductorLayer.size())
                r->m_layer = conductorLayer[size_t(res.conductor)];
            else
                r->m_layer = -1;
            r->m_visited = false;
            appendTo(r->m_subnet1->m_resistors, r);
            // A resistor with both ends on one node is listed there once; otherwise both end
            // subnets hold the same object.
            if (r->m_subnet2 != r->m_subnet1)
                appendTo(r->m_subnet2->m_resistors, r);
        }
    }
    if (unnamed)
        db::warnNoPrompt("resExtract: %d nets without names not stored\n", unnamed);
}

void extractor::storeInstances(cdb::cellView* extracted, cdb::cellView* layout, const char* netName)
{
    // Instance, then terminal, then net name. emplace leaves an existing entry alone, so the order
    // of filling is the order of precedence: extracted networks, then unrouted pins, then the
    // layout's own connections.
    std::map<std::string, std::map<std::string, std::string>> pins;
    for (const netNetwork& network : nets) {
        if (network.name.empty() || network.nodes.empty())
            continue;
        for (const netNode& node : network.nodes)
            for (int32_t g : node.subnodes) {
                const subnode& s = subnodes[size_t(g)];
                if (s.kind == instPinKind)
                    pins[s.inst].emplace(s.term, network.name);
            }
    }
    for (const unroutedPin& u : unroutedPins) {
        // A null netName lets the unrouted pins of all nets through.
        if (netName && u.net != netName)
            continue;
        pins[u.inst].emplace(u.term, u.net);
        cdb::net* net = extracted->dbFindNetByName(u.net.c_str());
        if (!net)
            net = extracted->dbCreateNet(u.net.c_str());
        if (!net)
            continue;
        // The net may still hold this subnet, from an earlier run for instance, so it is searched
        // by name first and a repeated run adds no second one.
        const std::string name = u.inst + ":" + u.term;
        bool present = false;
        if (net->subnets())
            for (auto& entry : *net->subnets())
                if (entry.second && kivStrcmp(entry.second->m_name, name.c_str()) == 0)
                    present = true;
        if (!present)
            net->createSubNet(name.c_str(), u.x, u.y);
    }

    int created = 0, conflicts = 0;
    for (auto& [instName, pinNets] : pins) {
        cdb::inst* source = layout->dbFindInstByName(instName.c_str());
        // Without a bound master and its view name there is nothing to create the instance from,
        // so its connections are left out as well.
        if (!source || !source->isBound() || !source->master() || !source->master()->viewName())
            continue;
        // Fills in terminals the extraction did not name; one it did name keeps the extracted net,
        // even where the layout says otherwise.
        if (source->instPins())
            for (cdb::instPin* ip : *source->instPins())
                if (ip->getNet() && ip->getNet()->name() && ip->name())
                    pinNets.emplace(ip->name(), ip->getNet()->name());
        cdb::inst* target = extracted->dbFindInstByName(instName.c_str());
        if (!target) {
            cdb::cellView* master = source->master();
            target = extracted->dbCreateInst(master->lib(), master->cellName(), master->viewName(), source->origin(),
                                             source->orient(), double(source->mag()), instName.c_str());
            if (!target)
                continue;
            ++created;
        }
        for (const auto& [pin, netText] : pinNets) {
            cdb::net* net = extracted->dbFindNetByName(netText.c_str());
            if (!net)
                net = extracted->dbCreateNet(netText.c_str());
            if (!net)
                continue;
            // An existing pin is not rewired. If it sits on another net it only counts as a
            // conflict; on the same net there is nothing to do, which makes repeated runs harmless
            // here.
            if (cdb::instPin* have = target->dbFindInstPinByName(pin.c_str())) {
                if (have->getNet() != net)
                    ++conflicts;
                continue;
            }
            target->dbCreateInstPin(net, pin.c_str(), false);
        }
    }
    if (created)
        db::infoNoPrompt("resExtract: %d instances written to the extracted view\n", created);
    if (conflicts)
        db::warnNoPrompt("resExtract: %d instance pins already in the extracted view on another net, kept\n",
                         conflicts);
}

} // namespace resx
