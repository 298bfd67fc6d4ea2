// The via choice of every adjacent pair of routing layers, its quarter-turned
// copy and its variants.

#include <algorithm>
#include <climits>

#include "db_Library.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "kiv_strings.h"
#include "rtMessages.h"
#include "rtTech.h"

namespace {

// A via's entries seen from one pair of routing layers.
struct viaShape {
    bool valid = true;
    int padsLow = 0;
    int padsHigh = 0;
    int cuts = 0;
    short cutLayer = -1;
    cdb::Rect padLow;
    cdb::Rect padHigh;
    cdb::Rect cut;

    bool qualifies() const { return valid && padsLow > 0 && padsHigh > 0 && cuts > 0; }
};

// Present, without a rule text, with a layer list.
bool usableVia(const cdb::via* v)
{
    return v && (!v->m_attrStrings[1] || !*v->m_attrStrings[1]) && v->m_layers;
}

viaShape classify(const cdb::via* v, const rtLayer& low, const rtLayer& high, cdb::techFile* tech)
{
    viaShape s;
    for (const cdb::via::layerEntry* e = v->m_layers; e; e = e->m_next) {
        if (e->m_layer == low.m_num) {
            ++s.padsLow;
            s.padLow.unionWith(e->m_rect);
        } else if (e->m_layer == high.m_num) {
            ++s.padsHigh;
            s.padHigh.unionWith(e->m_rect);
        } else if (tech->getLayerType(e->m_layer) == CUT && (s.cutLayer < 0 || s.cutLayer == e->m_layer)) {
            s.cutLayer = e->m_layer;
            ++s.cuts;
            s.cut.unionWith(e->m_rect);
        } else {
            s.valid = false;
        }
    }
    return s;
}

int64_t viaArea(const cdb::Rect& r)
{
    if (r.isEmpty())
        return 0;
    return (int64_t(r.x2) - r.x1) * (int64_t(r.y2) - r.y1);
}

// A pad lies along its layer when it is centred on the origin and not
// narrower along the layer's direction than across it.
bool alongLayer(const cdb::Rect& pad, const rtLayer& layer)
{
    if (pad.isEmpty())
        return false;
    if (int64_t(pad.x1) != -int64_t(pad.x2) || int64_t(pad.y1) != -int64_t(pad.y2))
        return false;
    int64_t w = int64_t(pad.x2) - pad.x1;
    int64_t h = int64_t(pad.y2) - pad.y1;
    return layer.m_horizontal ? w >= h : h >= w;
}

int score(const viaShape& s, const rtLayer& low, const rtLayer& high)
{
    return int(alongLayer(s.padLow, low)) + int(alongLayer(s.padHigh, high));
}

// A pad fits its layer's wires when it is no narrower across the layer than
// a wire (a wire ending on it leaves no narrow tab) and encloses the cut.
bool padFits(const cdb::Rect& pad, const rtLayer& layer, const cdb::Rect& cut)
{
    if (pad.isEmpty())
        return false;
    const int64_t across = layer.m_horizontal ? int64_t(pad.y2) - pad.y1 : int64_t(pad.x2) - pad.x1;
    return across >= layer.m_width && pad.x1 <= cut.x1 && pad.y1 <= cut.y1 && pad.x2 >= cut.x2 && pad.y2 >= cut.y2;
}

bool padsFit(const viaShape& s, const rtLayer& low, const rtLayer& high)
{
    return padFits(s.padLow, low, s.cut) && padFits(s.padHigh, high, s.cut);
}

// True when candidate c beats best b.
bool better(const cdb::via* c, const viaShape& cs, int cScore, const cdb::via* b, const viaShape& bs, int bScore,
            const rtLayer& low, const rtLayer& high)
{
    if (c->getViaDefault() != b->getViaDefault())
        return c->getViaDefault();
    if ((cs.cuts == 1) != (bs.cuts == 1))
        return cs.cuts == 1;
    if (cScore != bScore)
        return cScore > bScore;
    const int64_t cBox = viaArea(c->bBox()), bBox = viaArea(b->bBox());
    if (cBox != bBox)
        return cBox < bBox;
    // Equal boxes (pads along each layer make the same box whether the pads
    // are the wires' width or square): pads that fit the wires, then the
    // smaller pads, which take less room beside the via.
    const bool cFits = padsFit(cs, low, high), bFits = padsFit(bs, low, high);
    if (cFits != bFits)
        return cFits;
    return viaArea(cs.padLow) + viaArea(cs.padHigh) < viaArea(bs.padLow) + viaArea(bs.padHigh);
}

int negated(int v) { return v == INT_MIN ? INT_MAX : -v; }

// The rectangle turned a quarter counter-clockwise about the origin.
cdb::Rect quarterTurn(const cdb::Rect& r) { return cdb::Rect(negated(r.y2), r.x1, negated(r.y1), r.x2); }

bool sameEntries(const cdb::via* a, const cdb::via* turnedFrom)
{
    const cdb::via::layerEntry* e = a->m_layers;
    for (const cdb::via::layerEntry* f = turnedFrom->m_layers; f; f = f->m_next, e = e->m_next)
        if (!e || e->m_layer != f->m_layer || e->m_rect != quarterTurn(f->m_rect))
            return false;
    return e == nullptr;
}

// The quarter-turned copy of v named name, made and added to the library
// when it has no via of that name. An existing via of that name is taken
// only when it is that copy; otherwise null, with a warning.
cdb::via* turnedCopy(cdb::library* lib, const cdb::via* v, const std::string& name)
{
    if (cdb::via* existing = lib->getViaByName(name.c_str())) {
        if (sameEntries(existing, v))
            return existing;
        rtWarn("Routing tech: via %s exists and is not %s turned a quarter; keeping %s\n", name.c_str(),
               v->getViaName(), v->getViaName());
        return nullptr;
    }
    auto* copy = new cdb::via(name.c_str());
    for (const cdb::via::layerEntry* e = v->m_layers; e; e = e->m_next)
        copy->addViaLayer(e->m_layer, quarterTurn(e->m_rect));
    copy->setViaDefault(false);
    copy->lib(lib);
    try {
        lib->addVia(copy, true);
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}

} // namespace

void rtTech::findCuts(cdb::library* lib)
{
    m_cuts.assign(m_layers.size() > 1 ? m_layers.size() - 1 : 0, rtCut());
    cdb::techFile* tech = lib ? lib->tech() : nullptr;
    if (!tech)
        return;
    for (size_t i = 0; i < m_cuts.size(); ++i) {
        rtCut& entry = m_cuts[i];
        const rtLayer& low = m_layers[i];
        const rtLayer& high = m_layers[i + 1];
        viaShape best;
        int bestScore = 0;
        for (unsigned n = 0; n < lib->m_numVias; ++n) {
            cdb::via* v = lib->getVia((unsigned short)n);
            if (!usableVia(v))
                continue;
            viaShape s = classify(v, low, high, tech);
            if (!s.qualifies())
                continue;
            ++entry.count;
            int sc = m_padsAlong ? score(s, low, high) : 0;
            if (entry.via && !better(v, s, sc, entry.via, best, bestScore, low, high))
                continue;
            entry.via = v;
            entry.layer = s.cutLayer;
            entry.name = tech->getLayerName(s.cutLayer, false);
            entry.spacing = tech->getLayerSpacing(s.cutLayer);
            best = s;
            bestScore = sc;
        }
        if (!entry.via) {
            rtWarn("Routing tech: no via found between %s and %s\n", low.m_name.c_str(), high.m_name.c_str());
            continue;
        }

        // A chosen via with a pad across its layer may do better turned.
        if (m_turnVias && best.cuts == 1 && bestScore < 2) {
            cdb::via* chosen = entry.via;
            std::string name = entry.name + "_FR";
            if (cdb::via* copy = turnedCopy(lib, chosen, name)) {
                viaShape cs = classify(copy, low, high, tech);
                if (score(cs, low, high) > score(best, low, high)) {
                    entry.via = copy;
                    best = cs;
                    rtNote("Routing tech: %s's default via %s has a pad across its layer; using %s, turned a "
                           "quarter\n",
                           entry.name.c_str(), chosen->getViaName(), copy->getViaName());
                }
            }
        }

        // Variants: single-cut vias on the same cut with no larger pads.
        entry.vias.push_back(entry.via);
        if (best.cuts != 1)
            continue;
        std::vector<cdb::via*> variants;
        for (unsigned n = 0; n < lib->m_numVias; ++n) {
            cdb::via* v = lib->getVia((unsigned short)n);
            if (v == entry.via || !usableVia(v))
                continue;
            viaShape s = classify(v, low, high, tech);
            if (!s.qualifies() || s.cuts != 1 || s.cutLayer != entry.layer || s.cut != best.cut
                || viaArea(s.padLow) > viaArea(best.padLow) || viaArea(s.padHigh) > viaArea(best.padHigh))
                continue;
            variants.push_back(v);
        }
        std::stable_sort(variants.begin(), variants.end(),
                         [](const cdb::via* a, const cdb::via* b) { return a->getViaDefault() && !b->getViaDefault(); });
        for (size_t k = 0; k < variants.size() && entry.vias.size() < 4; ++k)
            entry.vias.push_back(variants[k]);
    }
}
