"""Timing shared by the benchmark scripts."""

import subprocess
import time


def load():
    """The machine's load (`uptime`), printed beside every figure: these machines are shared."""
    return subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()


def best_of(runs, action):
    """The shortest wall time of `runs` calls of `action`, in seconds."""
    best = float('inf')
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best
