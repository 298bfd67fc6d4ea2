#!/usr/bin/env bash
# Installs the Debian packages the project needs, asking apt only for those
# that are missing. Usage: scripts/install-deps.sh [build|test]
set -euo pipefail

packages=(g++ cmake ninja-build ccache qt6-base-dev python3-dev swig zlib1g-dev
          libgtest-dev libgmock-dev libbenchmark-dev libboost-dev libeigen3-dev gzip)
if [ "${1:-build}" = test ]; then
  # A peer that reads and writes OASIS and writes layer-properties files,
  # used by the stream-format and layer-properties tests.
  packages+=(klayout)
  # A circuit simulator that reads the netlist lines of the NLP tests.
  packages+=(ngspice)
  # A faster linker for the instrumented libraries and test programs (CMake uses it when present).
  packages+=(lld)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# apt shows its own progress (downloads, unpacking, setting up), so a slow
# installation is never a silent wait.
echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
echo "Updating the package lists..."
"${sudo_cmd[@]}" apt-get update
echo "Installing ${#missing[@]} packages..."
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
echo "Packages installed."
