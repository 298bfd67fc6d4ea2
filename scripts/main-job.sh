#!/usr/bin/env bash
# The main job on the bundled example data, run from a finished build folder.
set -euo pipefail
build=${1:?usage: scripts/main-job.sh <build folder>}
cd "$(dirname "$0")/.."

# Until the netlist flattener exists, prove that every built library loads.
python3 - "$build/lib" <<'PY'
import ctypes, glob, os, sys
for lib in sorted(glob.glob(os.path.join(sys.argv[1], "lib*.so"))):
    ctypes.CDLL(lib, mode=ctypes.RTLD_GLOBAL)
    print("loaded", os.path.basename(lib))
PY
