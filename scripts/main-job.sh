#!/usr/bin/env bash
# The main job on the bundled example data, run from a finished build folder.
set -euo pipefail
build=${1:?usage: scripts/main-job.sh <build folder>}
cd "$(dirname "$0")/.."

# Flatten the example adder's top cell and show the flat netlist.
out="$build/adder2_flat.cdl"
"$build/bin/netunroll" -topcell ADDER2 -infile examples/adder2.cdl -outfile "$out"
echo
cat "$out"

# One line to check: the devices of the flat netlist and the distinct nets
# they connect. A device line is its name, two blanks, its nets (and for most
# kinds its master), two blanks, its parameters; the kind letter gives the
# number of nets (M 4, Q 3, R C L D 2, an instance of a model all but its
# master).
awk -F '  ' '
  /^[*.+]/ || NF < 2 { next }
  {
    devices++
    n = split($2, word, " ")
    kind = toupper(substr($1, 1, 1))
    nets = kind == "M" ? 4 : kind == "Q" ? 3 : kind ~ /[RCLD]/ ? 2 : n - 1
    for (i = 1; i <= nets && i <= n; i++)
      seen[word[i]] = 1
  }
  END {
    count = 0
    for (name in seen)
      count++
    printf "Flat netlist %s: %d devices, %d nets\n", FILENAME, devices, count
  }' "$out"

# Route a generated design (rows of standard cells, a macro, 300 nets, four
# routing layers) globally: the router's report ends with one line (gcells,
# the overflow left in two dimensions and on the layers, wire length, vias).
# Then route it whole, globally and in detail, and print the routing
# request's record: nets routed, violations left, wire length, vias, time.
echo
TORVO_ROUTE_VERBOSE=${TORVO_ROUTE_VERBOSE:-0} "$build/bin/compass_route" 300

# Check a generated three-level layout (rows of cells holding metal1 rectangles
# and vias) against metal1 space and width and via enclosure. The report gives
# the violations per rule and the markers made in the top view; spill files
# go to the build folder and are removed when the check ends.
echo
TORVO_DRC_WORK_DIR="$build" "$build/bin/verity_check" 40

# Extract the MOS transistors of a generated layout (rows of poly gates over
# diffusion, metal1 and contacts to the gnd, g and d nets). The report ends
# with one line: devices found, their w and l, and the nets they use.
echo
TORVO_DRC_WORK_DIR="$build" "$build/bin/verity_extract" 20
