#!/usr/bin/env bash
# Builds one fuzz target, makes its seeds (when it has a seed program) and runs
# it for the given number of seconds under the project's memory limits.
#   fuzz/run.sh <name> <seconds> [jobs]     e.g. fuzz/run.sh oaRead 3600 2
# The corpus grows in build/fuzz/corpus/<name>, crashes land in
# build/fuzz/crash/<name>, parallel workers' logs in build/fuzz/logs/<name>.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1; seconds=$2; jobs=${3:-1}
targets=("${name}_fuzz")
[ -f "fuzz/${name}_seeds.cpp" ] && targets+=("${name}_seeds")
fuzz/build.sh "${targets[@]}"
root=$PWD/build/fuzz
corpus=$root/corpus/$name; crash=$root/crash/$name; logs=$root/logs/$name
mkdir -p "$corpus" "$crash" "$logs"
[ -x "$root/bin/${name}_seeds" ] && "$root/bin/${name}_seeds" "$corpus"
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
cd "$logs"
exec "$root/bin/${name}_fuzz" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
     -max_total_time="$seconds" "${parallel[@]}" -artifact_prefix="$crash/" "$corpus"
