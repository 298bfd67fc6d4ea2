#pragma once

// What the two DMOS recognisers share beyond MOS recognition: source and
// drain come from layers of their own, and every source (drain) figure
// touching the gate region gives a pin and sets the source (drain) area,
// perimeter and squares again, so that the last one's stand. There is no
// source/drain ordering and no "sa", "sb" or "sc".
//
// The library offers no entry function for DMOS: the host opens the
// extracted view, loads the layers, sets m_recMeasure, constructs the
// recogniser and runs the engine over the recognition layer itself, and
// catches what the recogniser throws. Threads: as extractRecogniser.

#include "extractMOSBase.h"

class extractDMOSBase : public extractMOSBase {
public:
    using extractMOSBase::extractMOSBase;

protected:
    // The source (source true) or drain figures on layer touching the
    // region: pin "S" or "D", or with a record its names in order (a warning
    // once they are used up), only for a figure with a net; the properties
    // with the figure's adjacent gates and the channel width. Returns the
    // number of figures meeting the search box.
    int terminalStep(const gateRegion& r, short layer, short gateLayer, bool source, const termLayers* record,
                     int width);
};
