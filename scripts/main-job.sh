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
