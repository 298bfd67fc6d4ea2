#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtDetailRouter.h"

// The state of one connection search while it runs: its inputs, the
// destination, the attempt and its flags, and what the options of the
// attempt kept back for the search. Lives on the calling thread's stack.
struct rtDetailRouter::ConnectCall {
    NetState& net;
    const Terminal& from;
    std::vector<rtTarget>& targets;
    Destination dest;
    // 0 the normal attempt (and its grid-again repeat), 1 the wide attempt.
    int attempt = 0;
    bool triedAgain = false;
    bool gridAgain = false;
    bool blockedNoRetry = false;
    bool crossed = false;
    // The net's index in the current region for this attempt, or -1.
    int ri = -1;
    bool fallback = false;
    // The thread runs a clip job.
    bool onClip = false;
    // The halo the options chose, and whether the wide attempt is a soft
    // retry of a clip job.
    int halo = 0;
    bool softRetry = false;
    // The pin-access box of a region connection, reserved only when the
    // search runs on a grid of its own.
    bool pinBoxKept = false;
    cdb::Rect pinBox;
    // Whether the options built the other nets' shape list, and the list.
    bool othersBuilt = false;
    std::unique_ptr<rtGridShapes> others;
    // The search runs on a region grid: 0 no, 1 shared, 2 private copy.
    int regionGridKind = 0;
    // The normal attempt's failure, for the wrong-way lines.
    std::string firstTry;
    // The run's index of the tree and targets (a net of many pins), in step
    // with them; null: the lists are scanned.
    rtRunIndex* index = nullptr;

    ConnectCall(NetState& n, const Terminal& f, std::vector<rtTarget>& t) : net(n), from(f), targets(t) {}
};

// The first pass's tally of searches starting in the JOGSTATS box: all,
// crossing, with a wrong-way segment on the box's layer, both, soft or in a
// region, wide attempts, wide with a wrong-way segment.
extern std::atomic<int64_t> s_JogStats[7];

// The connection search's environment switches, each read once per process.
struct rtConnectSwitches {
    bool jog = false;
    int jogX0 = 0, jogY0 = 0, jogX1 = 0, jogY1 = 0, jogZ = 0;
    bool clipDebug = false;
    int clipX = 0, clipY = 0;
    bool rowDump = false;
    std::string rowNet;
    int rowX0 = 0, rowX1 = 0, rowY = 0, rowZ = 0;
    bool wrongWay = false;
    int retryWhy = 0;
};
// Parses the switches from the given values (null: unset); a value that does
// not parse leaves its switch off.
rtConnectSwitches rtParseConnectSwitches(const char* jog, const char* clipDebug, const char* rowDump,
                                         const char* wrongWay, const char* retryWhy);
// The process's switches, from the environment on first use.
const rtConnectSwitches& rtConnectEnv();
// The text of a failure reason code, long or short; "none" outside 0..11.
const char* rtFailReasonText(int code, bool shortText);
