#!/usr/bin/env python3
"""Wall time of whole processes, from spawn to reaped exit.

Usage: process_lifetime.py RUNS COMMAND [ARG...]
Prints "median_ms min_ms". Fails if any run exits non-zero.

Timing `date` before and after in the shell adds the start-up of `date`
itself to every figure (over 10 ms on a slow virtual machine); spawning
directly costs well under a millisecond.
"""
import os
import statistics
import sys
import time


def main() -> int:
    runs = int(sys.argv[1])
    command = sys.argv[2:]
    null = os.open(os.devnull, os.O_WRONLY)
    actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    times = []
    for _ in range(runs):
        start = time.perf_counter_ns()
        pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        times.append((time.perf_counter_ns() - start) / 1e6)
        if os.waitstatus_to_exitcode(status) != 0:
            print(f"failed: {' '.join(command)}", file=sys.stderr)
            return 1
    print(f"{statistics.median(times):.1f} {min(times):.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
