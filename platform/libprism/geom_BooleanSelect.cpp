#include "geom_Boolean.h"

#include "geom_Attribution.h"
#include "geom_BoxGrid.h"
#include "geom_Deliver.h"
#include "geom_Parallel.h"
#include "geom_Relation.h"
#include "geom_SelectionPolygonReporter.h"

#include <algorithm>

using namespace prism_detail;

namespace {

using PairList = std::vector<std::pair<unsigned, unsigned>>;

// Every part of the layer as the relation sees it, made on the threads.
// A large array in large pages: a first write to a small page costs more
// than the write (the parts are built on the calling thread first, then
// assigned on the threads).
FillVector<RelationPart> relationParts(const geom_EdgeLayer& layer, int threads)
{
    FillVector<RelationPart> parts(layer.parts().size());
    parallelFor(parts.size(), threads, [&](std::size_t i) { parts[i] = relationPart(layer, layer.parts()[i]); });
    return parts;
}

// The boxes of the parts that have points, and the part of each box.
GridBoxes partBoxes(const FillVector<RelationPart>& parts, std::vector<unsigned>& partOfBox)
{
    GridBoxes boxes;
    boxes.reserve(parts.size());
    partOfBox.reserve(parts.size());
    for (unsigned j = 0; j < parts.size(); ++j)
        if (parts[j].box.x1 <= parts[j].box.x2) {
            boxes.push_back(GridBox{parts[j].box.x1, parts[j].box.y1, parts[j].box.x2, parts[j].box.y2});
            partOfBox.push_back(j);
        }
    return boxes;
}

} // namespace

// Only the searched layer's parts are kept (the grid's boxes); the parts of
// a layer searched against them are made one at a time where they are
// searched, so no array of them is ever paged in. The boxes are in a grid:
// built in one pass, and a search reads a few cells instead of walking a
// tree that outgrew the cache.
class geom_SelectionTarget {
public:
    geom_SelectionTarget(const geom_EdgeLayer& b, int threads)
        : layer(b), parts(relationParts(b, threads)), grid(partBoxes(parts, partOfBox), 0, threads)
    {
    }

    const geom_EdgeLayer& layer;
    FillVector<RelationPart> parts;
    std::vector<unsigned> partOfBox;
    BoxGrid grid;
};

namespace {

// Every pair (part of a, part of the target's layer b), by id, whose
// relation seen from the subject has a bit of `relation`: sorted, each once,
// in lists that follow one another.
std::vector<PairList> relatedPairs(const geom_EdgeLayer& a, const geom_SelectionTarget& b, unsigned relation,
                                   bool subjectIsA, int threads)
{
    // Parts are searched in blocks, each with one list of its pairs and one
    // buffer of hits: a list per part cost an allocation per part. The
    // pairs are sorted below, so the blocks' order does not matter.
    constexpr std::size_t kBlock = 256;
    const std::size_t partsA = a.parts().size();
    const std::size_t blocks = (partsA + kBlock - 1) / kBlock;
    std::vector<PairList> found(blocks);
    parallelFor(blocks, threads, [&](std::size_t block) {
        std::vector<unsigned> hits;
        const std::size_t end = std::min(partsA, (block + 1) * kBlock);
        for (std::size_t i = block * kBlock; i < end; ++i) {
            const RelationPart part = relationPart(a, a.parts()[i]);
            if (part.box.x1 > part.box.x2)
                continue;
            hits.clear();
            b.grid.query(part.box.x1, part.box.y1, part.box.x2, part.box.y2, hits);
            for (unsigned hit : hits) {
                const RelationPart& other = b.parts[b.partOfBox[hit]];
                Relation rel = subjectIsA ? relate(part, other) : relate(other, part);
                if (rel.bits() & relation)
                    found[block].emplace_back(unsigned(part.id), unsigned(other.id));
            }
        }
        std::sort(found[block].begin(), found[block].end());
        found[block].erase(std::unique(found[block].begin(), found[block].end()), found[block].end());
    }, 1);
    // Parts numbered in their order (as a layer numbers them) give blocks
    // whose pairs follow one another: sorted each, they are sorted all,
    // without one more list of every pair written to fresh memory.
    bool ascending = true;
    for (std::size_t i = 1; i < partsA && ascending; ++i)
        ascending = a.parts()[i - 1].id < a.parts()[i].id;
    if (ascending)
        return found;
    std::size_t total = 0;
    for (const auto& list : found)
        total += list.size();
    PairList pairs;
    pairs.reserve(total);
    for (auto& list : found) {
        pairs.insert(pairs.end(), list.begin(), list.end());
        PairList().swap(list);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<PairList> one;
    one.push_back(std::move(pairs));
    return one;
}

std::vector<PairList> relatedPairs(const geom_EdgeLayer& a, const geom_EdgeLayer& b, unsigned relation,
                                   bool subjectIsA, int threads)
{
    const geom_SelectionTarget target(b, threads);
    return relatedPairs(a, target, relation, subjectIsA, threads);
}

} // namespace

void geom_Boolean::SelectAndMark(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_SelectionReporter* reporter,
                                 unsigned relation)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    checkCoordinates(*a);
    checkCoordinates(*b);
    bool subjectIsA = true;
    auto* selection = dynamic_cast<geom_SelectionPolygonReporter*>(reporter);
    if (selection) {
        subjectIsA = selection->selectedFrom() != b;
        selection->setSubjectFirst(subjectIsA);
    }
    for (const PairList& list : relatedPairs(*a, *b, relation, subjectIsA, checkThreads()))
        for (const auto& [pa, pb] : list)
            (*reporter)(pa, pb);
}

std::shared_ptr<const geom_SelectionTarget> geom_Boolean::SelectionTarget(const geom_EdgeLayer* b)
{
    needs(b, "layer");
    checkCoordinates(*b);
    return std::make_shared<const geom_SelectionTarget>(*b, checkThreads());
}

void geom_Boolean::SelectAndMark(const geom_EdgeLayer* a, const geom_SelectionTarget& b,
                                 geom_SelectionReporter* reporter, unsigned relation)
{
    needs(a, "layer"), needs(reporter, "reporter");
    checkCoordinates(*a);
    bool subjectIsA = true;
    auto* selection = dynamic_cast<geom_SelectionPolygonReporter*>(reporter);
    if (selection) {
        subjectIsA = selection->selectedFrom() != &b.layer;
        selection->setSubjectFirst(subjectIsA);
    }
    for (const PairList& list : relatedPairs(*a, b, relation, subjectIsA, checkThreads()))
        for (const auto& [pa, pb] : list)
            (*reporter)(pa, pb);
}

void geom_Boolean::SelectAndUnion(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    checkCoordinates(*a);
    checkCoordinates(*b);
    constexpr unsigned interacting = 0x9b;
    std::vector<unsigned> idsA, idsB;
    for (const PairList& list : relatedPairs(*a, *b, interacting, true, checkThreads()))
        for (const auto& [pa, pb] : list)
            idsA.push_back(pa), idsB.push_back(pb);
    std::sort(idsA.begin(), idsA.end());
    std::sort(idsB.begin(), idsB.end());
    auto chosen = [](const std::vector<unsigned>& ids, int id) {
        return std::binary_search(ids.begin(), ids.end(), unsigned(id));
    };
    Parts pa = partsOf(*a, 0), pb = partsOf(*b, 1);
    pa.erase(std::remove_if(pa.begin(), pa.end(), [&](const PartInfo& p) { return !chosen(idsA, p.id); }), pa.end());
    pb.erase(std::remove_if(pb.begin(), pb.end(), [&](const PartInfo& p) { return !chosen(idsB, p.id); }), pb.end());
    bool manhattan = isManhattan(*a) && isManhattan(*b);
    Shapes s(manhattan);
    for (const Parts* parts : {&pa, &pb})
        for (const auto& p : *parts)
            s.addPart(p.rings);
    Region out = s.region();
    attributeByParts(out, {&pa, &pb}, checkThreads());
    deliver(out, *reporter, true);
}
