#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rt_gridtech.h"

// A detail router without a design over the lattice technology, with a clip
// region of `nets` nets whose base grid covers 0..3000 on all three layers and
// holds random foreign metal. Tests fill the nets' base and counted shapes.
// The router's region is the current one; the thread-locals the region code
// reads are put back to their defaults on both ends.
struct RegionFixture {
    rtGridTech t{4000};
    rtDetailRouter router{nullptr, t.tech, nullptr};
    rtDetailRouter::Region* R = nullptr;
    std::mt19937 rng;

    RegionFixture(unsigned seed, size_t nets) : rng(seed)
    {
        resetThread();
        router.m_nets.resize(nets);
        router.m_region = std::make_unique<rtDetailRouter::Region>();
        R = router.m_region.get();
        R->box = cdb::Rect(0, 0, 3000, 3000);
        for (size_t i = 0; i < nets; ++i)
            R->nets.push_back(i);
        R->baseGrid = std::make_unique<rtGrid3D>(t.tech, R->box, 0, 2, std::vector<cdb::Rect>{}, 0, false, nullptr);
        R->baseVersion = 1;
        std::uniform_int_distribution<int> pos(0, 2900), len(40, 300), lz(0, 2);
        for (int k = 0; k < 40; ++k) {
            const int z = lz(rng);
            const cdb::Rect r = wire(z, pos(rng), pos(rng), len(rng));
            R->baseGrid->addMetalObstacle(z, r, false);
        }
        R->baseShapes.resize(nets);
        R->countedShapes.resize(nets);
    }
    ~RegionFixture() { resetThread(); }
    RegionFixture(const RegionFixture&) = delete;
    RegionFixture& operator=(const RegionFixture&) = delete;

    static void resetThread()
    {
        t_RegionSlot = nullptr;
        t_ClipJob = false;
        t_TrJob = 0;
        t_GridSoft = false;
        t_GridSoftFixed = false;
        t_GridCache = rtDetailRouter::GridCache();
    }

    // A wire of layer z from (x, y) along the layer's direction.
    cdb::Rect wire(int z, int x, int y, int length) const
    {
        const rtLayer& l = t.tech.m_layers[size_t(z)];
        return l.m_horizontal ? cdb::Rect(x, y, x + length, y + l.m_width) : cdb::Rect(x, y, x + l.m_width, y + length);
    }

    // count random wires (a third with one of the flag bytes when flags), a
    // cut for every fourth and a keep-clear area for every fifth.
    rtGridShapes randomShapes(int count, bool flags) { return randomShapes(rng, count, flags); }
    rtGridShapes randomShapes(std::mt19937& rng, int count, bool flags) const
    {
        std::uniform_int_distribution<int> pos(0, 2900), len(40, 300), lz(0, 2), pick(0, 5);
        rtGridShapes s;
        for (int k = 0; k < count; ++k) {
            const int z = lz(rng);
            rtGridShapes::Metal m{z, wire(z, pos(rng), pos(rng), len(rng)), 0, 0};
            const int p = pick(rng);
            if (flags && p == 0)
                m.flag = 1;
            if (flags && p == 1)
                m.minWidth = 1;
            s.metal.push_back(m);
            if (k % 4 == 3 && z < 2)
                s.cuts.emplace_back(z, cdb::Rect(m.box.x1, m.box.y1, m.box.x1 + 20, m.box.y1 + 20));
            if (k % 5 == 4)
                s.keepClear.emplace_back(z, m.box);
        }
        return s;
    }

    // The shared grid's expected state: the base grid with each net's base
    // shapes under its first id and, when routed, its counted shapes under
    // one routed owner, installed afresh and compacted.
    std::unique_ptr<rtGrid3D> freshShared(bool routed) const
    {
        auto g = std::make_unique<rtGrid3D>(*R->baseGrid);
        const rtRoute3D::Options& so = R->searchOptions;
        for (size_t i = 0; i < R->nets.size(); ++i) {
            g->beginOwner(int(i) * 65536);
            rtRoute3D::addShapesOnly(*g, R->baseShapes[i], router.m_options.costs, so);
            g->endOwner(so.eolKeepouts, so.mergedWide);
            if (!routed)
                continue;
            g->beginOwner(int(i) * 65536 + 1);
            rtRoute3D::addShapesOnly(*g, R->countedShapes[i], router.m_options.costs, so);
            g->endOwner(so.eolKeepouts, so.mergedWide);
        }
        g->compactOwners(true);
        return g;
    }

    // Whether the region's shared grid equals the fresh one and skips net
    // ri's ids (none when ri is negative). The skip records are compared by
    // what a search reads: a copy drops them before the comparison.
    ::testing::AssertionResult sharedMatches(bool routed, int ri) const
    {
        const rtGrid3D& s = *R->sharedGrid;
        if (ri >= 0 && (!s.m_skipSet || s.m_skipLo != ri * 65536 || s.m_skipHi != ri * 65536 + 65535))
            return ::testing::AssertionFailure() << "skip range " << s.m_skipLo << ".." << s.m_skipHi;
        rtGrid3D copy(s);
        copy.clearSkipped();
        copy.compactOwners(true);
        std::string why;
        if (copy.sameAs(*freshShared(routed), &why))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "shared grid differs: " << why;
    }
};
