#!/bin/sh
# The threads' gain on the ten-operation deck, measured the same way on any
# machine: the one-thread case runs once pinned to each processor in turn
# and its median is taken (a single one-thread run reports the speed of
# whichever processor it landed on, and processors of one machine differ by
# a fifth), against the median of runs of the many-thread case on all the
# processors. Run it on a quiet machine.
#
#   bench/pinned_ratio.sh [benchmark program]
#
# Settings (environment):
#   SIZE     shapes of the deck's layer (10000, 100000 or 1000000; 1000000)
#   THREADS  threads of the many-thread case (a count the benchmark
#            registers: 6 or 8; 8)
#   CPUS     processors the one-thread case is pinned to in turn, as taskset
#            lists them (all online processors)
#   ALL      processors of the many-thread case (all online processors)
#   REPS     runs of the many-thread case (3)
#
# Every run's digest of the results must be the same, whatever the thread
# count; the script fails otherwise.
set -eu

BENCH=${1:-build/release/bin/bench_verity_bench}
SIZE=${SIZE:-1000000}
THREADS=${THREADS:-8}
ONLINE=$(cat /sys/devices/system/cpu/online)
CPUS=${CPUS:-$ONLINE}
ALL=${ALL:-$ONLINE}
REPS=${REPS:-3}

if [ ! -x "$BENCH" ]; then
    echo "no benchmark program at $BENCH" >&2
    exit 2
fi

# Expands a taskset list such as 0-3,6 into one processor a line.
expand() {
    echo "$1" | tr ',' '\n' | while IFS=- read -r lo hi; do
        seq "$lo" "${hi:-$lo}"
    done
}

# The median of the numbers on standard input (the mean of the middle two
# of an even count).
median() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) exit 1
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One run of the deck on `threads` threads pinned to `cpus`; prints its time
# in milliseconds and its digest (JSON: the digest in full).
run() {
    threads=$1 cpus=$2
    taskset -c "$cpus" "$BENCH" --benchmark_filter="^BM_DeckTen/$SIZE/$threads/" --benchmark_format=json \
        >"$out/run.json" 2>"$out/run.err" || { cat "$out/run.err" >&2; exit 1; }
    if ! grep -q '"name": "BM_DeckTen/' "$out/run.json"; then
        echo "BM_DeckTen/$SIZE/$threads did not run (is $threads a registered thread count?)" >&2
        exit 1
    fi
    if grep -q '"error_occurred": true' "$out/run.json"; then
        grep '"error_message"' "$out/run.json" >&2
        exit 1
    fi
    awk -F': ' '
        /"real_time"/ { t = $2 + 0 }
        /"time_unit"/ { u = $2 }
        /"digest"/ { d = $2 }
        END {
            if (u !~ /"ms"/) { print "unexpected unit " u > "/dev/stderr"; exit 1 }
            sub(/,$/, "", d)
            print t, d
        }' "$out/run.json"
}

digest=
check() {
    if [ -z "$digest" ]; then
        digest=$1
    elif [ "$digest" != "$1" ]; then
        echo "results differ between runs: digest $1 against $digest" >&2
        exit 1
    fi
}

echo "deck of $SIZE shapes; one thread on each of $CPUS; $THREADS threads on $ALL, $REPS runs"
for cpu in $(expand "$CPUS"); do
    r=$(run 1 "$cpu")
    # shellcheck disable=SC2086 # the time and the digest, split
    set -- $r
    check "$2"
    printf '1 thread on processor %s: %s ms\n' "$cpu" "$1"
    echo "$1" >>"$out/one"
done
i=0
while [ "$i" -lt "$REPS" ]; do
    r=$(run "$THREADS" "$ALL")
    # shellcheck disable=SC2086 # the time and the digest, split
    set -- $r
    check "$2"
    printf '%s threads on %s: %s ms\n' "$THREADS" "$ALL" "$1"
    echo "$1" >>"$out/many"
    i=$((i + 1))
done
one=$(median <"$out/one")
many=$(median <"$out/many")
awk -v one="$one" -v many="$many" -v t="$THREADS" \
    'BEGIN { printf "median 1 thread %.0f ms, median %d threads %.0f ms, ratio %.2f\n", one, t, many, one / many }'
