#pragma once

// The switches and the two decisions of a search-and-repair clip's work that
// stand alone: the dense rule and the put-back rule.

#include <vector>

#include "db_Rect.h"
#include "rtDetailRouter.h"

// The clip work's switches; fromEnv reads them once per process.
struct rtTrWorkSettings {
    bool earlySkip = true;
    int denseAt = 20;
    bool as1 = true;
    bool openWhole = true;
    bool gapAllPins = false;
    bool allAps = false;
    bool apVia = true;
    bool noEdgeRuns = false;
    bool blockSupply = true;
    bool reserveOut = true;
    bool pinAreaFree = true;
    bool exactGuides = false;
    bool gapGuideHard = true;
    int gapGuideGrow = 2;
    bool giveUpOn = true;
    int progressEvery = 100;
    bool progressLog = false;
    bool keepBest = true;
    int keepBestOver = 20;
    bool keepAll = false;
    int raKeep = 5;
    bool clipLog = false;

    static const rtTrWorkSettings& fromEnv();
};

// A clip of the first passes (or a rip-up-all one) from iteration 3 with
// denseAt repair areas near it: a rip-up-all clip is worked by markers, any
// other becomes dense and ripped up whole (with as1, as in iteration 1).
// True when the rule changed the clip.
bool trDenseRule(rtDetailRouter::TrClip& clip, const std::vector<cdb::Rect>& repairAreas, const rtTrWorkSettings& s);
// Whether a worked clip's result is worse than what the design holds.
bool trPutBack(const rtDetailRouter::TrClip& clip, const rtTrWorkSettings& s);
