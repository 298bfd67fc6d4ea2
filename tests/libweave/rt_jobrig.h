#pragma once

// A router without a design for the thread runners' tests, and synthetic job
// sets: random footprints and group keys that tests compare with brute force.

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include "db_Rect.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtRouteDB.h"
#include "rtTech.h"

struct rtJobRig {
    rtTech tech;
    rtRouteDB routeDb;
    rtDetailRouter router{nullptr, tech, &routeDb};

    explicit rtJobRig(int threads = 1) { router.m_options.threads = threads; }
};

// n jobs of one to three boxes in a square of side span, each box up to size
// on a side; about one job in four carries one or two keys of keyCount. The
// first bigJobs jobs get 120 boxes more, spread like the others, as the
// footprint of a net of many pins.
struct rtJobSet {
    std::vector<std::vector<cdb::Rect>> boxes;
    std::vector<std::vector<size_t>> keys;

    rtJobSet(size_t n, int span, int size, size_t keyCount, uint32_t seed, size_t bigJobs = 0)
    {
        std::mt19937 rng(seed);
        boxes.resize(n);
        keys.resize(n);
        for (size_t j = 0; j < n; ++j) {
            const int count = 1 + int(rng() % 3);
            for (int k = 0; k < count; ++k) {
                const int x = int(rng() % uint32_t(span)), y = int(rng() % uint32_t(span));
                boxes[j].emplace_back(x, y, x + int(rng() % uint32_t(size)), y + int(rng() % uint32_t(size)));
            }
            if (keyCount && rng() % 4 == 0)
                for (int k = 1 + int(rng() % 2); k > 0; --k)
                    keys[j].push_back(rng() % keyCount);
        }
        for (size_t j = 0; j < bigJobs && j < n; ++j)
            for (int k = 0; k < 120; ++k) {
                const int x = int(rng() % uint32_t(span)), y = int(rng() % uint32_t(span));
                boxes[j].emplace_back(x, y, x + int(rng() % uint32_t(size)), y + int(rng() % uint32_t(size)));
            }
    }
    rtDetailRouter::FootprintFn footprint() const
    {
        return [this](size_t j, std::vector<cdb::Rect>& out) {
            out.insert(out.end(), boxes[j].begin(), boxes[j].end());
        };
    }
    rtDetailRouter::KeysFn group() const
    {
        return [this](size_t j, std::vector<size_t>& out) { out.insert(out.end(), keys[j].begin(), keys[j].end()); };
    }
    // Whether jobs a and b come nearer than g (boxes grown by g overlap).
    bool near(size_t a, size_t b, int64_t g) const
    {
        for (const cdb::Rect& r : boxes[a])
            for (const cdb::Rect& s : boxes[b])
                if (int64_t(r.x1) - g < int64_t(s.x2) + g && int64_t(s.x1) - g < int64_t(r.x2) + g
                    && int64_t(r.y1) - g < int64_t(s.y2) + g && int64_t(s.y1) - g < int64_t(r.y2) + g)
                    return true;
        return false;
    }
    bool keyed(size_t a, size_t b) const
    {
        for (size_t k : keys[a])
            for (size_t l : keys[b])
                if (k == l)
                    return true;
        return false;
    }
};

// A global event clock: every event of a test takes the next tick.
inline uint64_t rtJobTick()
{
    static std::atomic<uint64_t> s_clock{0};
    return ++s_clock;
}
