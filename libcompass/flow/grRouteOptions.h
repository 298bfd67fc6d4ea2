#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db_Rect.h"

// The settings of one global-route run. A plain record with value semantics:
// copies carry every member, the containers and the progress callback
// included. Router layers are named by their index in the router's layer
// table (0 the lowest), -1 meaning none or all.
struct grRouteOptions {
    // Keeps m_factor of the capacity in m_area, on router layer m_layer or,
    // with m_layer -1 (or beyond the router layers), on every horizontal
    // (m_horizontal) or vertical layer.
    struct Derate {
        bool m_horizontal = true;
        cdb::Rect m_area = cdb::Rect(0, 0, 0, 0);
        double m_factor = 1.0;
        int m_layer = -1;
    };
    // A zone in which via pads count against capacity.
    struct PadBox {
        cdb::Rect m_box = cdb::Rect(0, 0, 0, 0);
    };
    // A box that blocks tracks of one router layer.
    struct Obstacle {
        int m_layer = 0;
        cdb::Rect m_box = cdb::Rect(0, 0, 0, 0);
    };

    int m_maxIterations = 30;
    int m_noGainIterations = 5;
    int m_overflowCap = -1;
    int m_overflowCapAfter = 10;
    double m_bendCost = 0.5;
    double m_historyIncrement = 1.0;
    double m_penaltyGrowth = 1.5;
    double m_viaCost = 2.0;
    double m_overflowWeight = 100.0;
    double m_layerDistanceWeight = 0.1;
    int m_runThreshold = 8;
    bool m_layerTargetOn = true;
    double m_congestionRatioWeight = 2.0;
    double m_capacityScale = 1.0;
    bool m_blockHalfGcell = false;
    int m_portGrowTracks = 0;
    bool m_portBlocksGcell = false;
    double m_borderFactor = 1.0;
    std::vector<Derate> m_derates;
    bool m_countDerated = false;
    bool m_derateByCount = false;
    double m_viaPadScale = 1.0;
    int m_threads = 0;
    std::map<std::string, int> m_viaPadTracks;
    std::map<std::string, int> m_trackSpacing;
    bool m_countViaPads = false;
    std::vector<PadBox> m_padBoxes;
    std::vector<Obstacle> m_obstacles;
    bool m_padsOnce = false;
    std::vector<double> m_layerReserve = {0.9, 0.8};
    int m_maxLayers = 0;
    bool m_localDemand = false;
    bool m_keepRunTracks = false;
    bool m_blockMacros = false;
    double m_costWeight = 0.0;
    int m_wholeNetRounds = 0;
    int m_wholeNetMargin = 10;
    int m_wholeNetBatch = 1;
    bool m_parallelWaves = true;
    bool m_parallelAssign = true;
    int m_layerFeedbackRounds = 0;
    int m_feedbackFirstLayer = 2;
    bool m_routeSpecialNets = false;
    int m_pass = 0;
    // (stage, done, total); false cancels the run.
    std::function<bool(const char*, int, int)> m_progress;
};
