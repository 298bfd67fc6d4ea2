#!/usr/bin/env python3
"""The share of a run's processor time that the calling thread spends alone.

A many-thread run can be no faster than its calling thread's work outside
the pool; that share, not the one-thread time, bounds the threads' gain. It is
counted from processor-time samples, so a loaded machine changes it little:

    perf record -D 9000 -F 499 --call-graph dwarf,8192 -o deck.data \\
        build/release/bin/bench_verity_bench --benchmark_filter='^BM_DeckTen/1000000/8/'
    perf script -i deck.data -F pid,tid,period,ip,sym | bench/serial_share.py

(-D skips the layout's making.) A sample of the process's first thread with
no pool frame on its stack is serial; one under ThreadPool::run is that
thread's share of a parallel call; any other thread's is a worker's. Samples
under the benchmark's own fingerprints and the session's end are left out.
The serial samples are listed by the first frame of our own code on their
stack.
"""
import collections
import sys

OUTSIDE = ('fingerprint', 'geomEnd', 'lpp::clear', 'deckOf')
POOL = ('ThreadPool::run', 'ThreadPool::work')
OWN = ('geom', 'drc', 'prism', 'cdb', 'Region', 'Shapes')


def samples(lines):
    """(pid, tid, period, frames) for each sample of `perf script` output."""
    head, frames = None, []
    for line in lines:
        if not line.strip():
            if head:
                yield (*head, frames)
            head, frames = None, []
        elif not line.startswith('\t'):
            if head:
                yield (*head, frames)
            fields = line.split()
            pid, _, tid = fields[0].partition('/')
            head, frames = (int(pid), int(tid or pid), int(fields[1]) if len(fields) > 1 else 1), []
        else:
            parts = line.strip().split(None, 1)
            frames.append(parts[1] if len(parts) > 1 else parts[0])
    if head:
        yield (*head, frames)


def main():
    share = collections.Counter()
    serial = collections.Counter()
    for pid, tid, period, frames in samples(sys.stdin):
        if tid != pid:
            share['workers'] += period
        elif any(o in f for f in frames for o in OUTSIDE):
            continue
        elif any(p in f for f in frames for p in POOL):
            share['host in pool calls'] += period
        else:
            share['host alone'] += period
            own = next((f for f in frames if any(o in f for o in OWN)), frames[0] if frames else '?')
            serial[own[:120]] += period
    total = sum(share.values())
    if not total:
        sys.exit('no samples')
    print('processor time %.2f s' % (total / 1e9))
    for name in ('host alone', 'host in pool calls', 'workers'):
        print('%-20s %6.2f %%  %.2f s' % (name, 100 * share[name] / total, share[name] / 1e9))
    print('host alone, by first frame of our own:')
    for name, period in serial.most_common(25):
        print('%6.2f %%  %s' % (100 * period / total, name))


if __name__ == '__main__':
    main()
