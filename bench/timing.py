"""Timing shared by the benchmark scripts."""

import time


def best_of(runs, action):
    """The shortest wall time of `runs` calls of `action`, in seconds."""
    best = float('inf')
    for _ in range(runs):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best
