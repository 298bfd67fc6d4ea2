#pragma once

#include <cstdint>
#include <vector>

// Qt's "slots" keyword macro would empty the runs' slot lists; Qt's own
// headers use Q_SLOTS, and nothing here declares Qt slots.
#undef slots

// The tracks of one layer on one clip-edge line inside one gcell.
struct rtEdgeSlot {
    // Ascending track coordinates.
    std::vector<int> tracks;
    // Per track: -1 free, -2 blocked, else the net using it.
    std::vector<int> owners;
};

// One straight run of a net crossing at least one clip-edge line.
struct rtCrossRun {
    int net = 0;
    // The track coordinate the run would like.
    int wanted = 0;
    // Between the centres of the run's first and last gcell.
    int64_t length = 0;
    // The edge slot of each crossing, by increasing edge index.
    std::vector<int> slots;
};

// Gives each run's crossings tracks, longest runs first: one track common to
// all of a run's slots when one is free there, else each crossing its
// nearest free track; placed[r][k] is the track index in crossing k's slot,
// or -1. Taken tracks' owners become the run's net. Returns the runs of two
// crossings or more placed on one common track.
int rtPlaceCrossings(std::vector<rtEdgeSlot>& slots, const std::vector<rtCrossRun>& runs,
                     std::vector<std::vector<int>>& placed);

// Index of the track of slot nearest wanted whose owner is free or net (the
// lower one on ties), -1 when none.
int rtNearestFreeTrack(const rtEdgeSlot& slot, int wanted, int net);
