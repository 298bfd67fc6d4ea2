#pragma once

// Shared pieces of the resistance extraction tests: a session whose
// technology has two metals, a via and a device terminal layer, with layers
// of named boxes and polygons on them, and the extractor reset around each
// test.

#include "extract_support.h"
#include "resApi.h"
#include "resxExtractor.h"

inline namedPart polyPart(std::vector<std::pair<int, int>> ring, std::string net = "")
{
    return {{std::move(ring)}, std::move(net)};
}

class resFixture : public extractFixture {
protected:
    resFixture()
    {
        resReset();
        cdb::techFile* tech = lib->tech();
        m1 = tech->createLayer("M1", "drawing", false);
        m2 = tech->createLayer("M2", "drawing", false);
        v1 = tech->createLayer("V1", "drawing", false);
        dev = tech->createLayer("DEV", "drawing", false);
    }
    ~resFixture() override
    {
        resReset();
        resx::progressHook::set(nullptr);
    }

    resx::extractor& ex = resx::extractor::get();
    short m1 = -1, m2 = -1, v1 = -1, dev = -1;
};

// Device terminals across both ends of a horizontal bar (x0..x1, y0..y1).
inline std::vector<namedPart> endTerminals(int x0, int y0, int x1, int y1)
{
    return {boxPart(x0 - 1000, y0, x0, y1), boxPart(x1, y0, x1 + 1000, y1)};
}
