# A plain reading of the greedy attribute search, on the capacity measurement of
# ../capacity/engine_reference.py and SciPy's binomial functions. Reads a list of cases as JSON
# ({table, n_classes, k, keep, ota, oc, gen}) on standard input and prints, per case, the search's
# nine values as one JSON list.
import json
import math
import os
import sys

import numpy as np
from scipy.special import comb
from scipy.stats import binom

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "capacity"))
from engine_reference import measure  # noqa: E402


def risk_overfit(r, selected):
    n, k, acc = float(r["1"]), float(r["5"]), r["16"]
    tail = 1 - binom.cdf(math.floor(acc * n), n, 1.0 / k)
    return float(tail * comb(float(r["0"]), selected))


def predict(r, oc):
    if oc < 0:
        return r["16"] * (1.0 - r["3"] / (r["1"] - r["15"]))
    return r["19"][oc] * (1.0 - max(r["22"][oc], 1.0) / max(r["20"][oc], 1.0))


def is_best(r, b, favor_gen, ota, oc):
    if favor_gen and not ota:
        return b is None or r["7"] > b["7"] or (r["7"] == b["7"] and r["16"] > b["16"])
    if ota:
        return b is None or predict(r, oc) > predict(b, oc)
    return b is None or r["16"] > b["16"] or (r["7"] > b["7"] and r["16"] == b["16"])


def criterion(risk_to_beat, acc_to_beat, r, selected, dont_consider_risk, ota, oc):
    spurious = risk_overfit(r, selected)
    if ota:
        t = predict(r, oc)
        return 0.0, t, (t > acc_to_beat) and spurious < 0.9
    if dont_consider_risk:
        risk_to_beat = 200.0
    risk, acc, cont = r["4"], r["16"], False
    if risk < risk_to_beat:
        cont = acc > acc_to_beat if dont_consider_risk else acc >= acc_to_beat
    if acc > acc_to_beat and risk == risk_to_beat:
        cont = True
    if spurious >= 0.9:
        cont = False
    return risk, acc, cont


def search(arr, n_classes, k, keep, ota, oc, gen):
    A = arr.shape[1] - 1
    meas = lambda cols: measure(arr.copy(), n_classes, list(cols))
    risk_to_beat, acc_to_beat, baseline = 200.0, 0.0, 0.0
    sel, inc = [], []
    tried = [i for i in range(A) if len(np.unique(arr[:, i])) == 1] + list(keep)
    if keep:
        r = meas(keep)
        risk_to_beat = r["4"]
        acc_to_beat = predict(r, oc) if ota else r["16"]
        baseline = acc_to_beat
    stop, count, risks, accs = False, 0, [], []
    while not stop or count < k:
        count += 1
        best, best_i = None, None
        for c in range(A):
            if c in sel or c in inc or c in tried:
                continue
            r = meas(sel + [c] + list(keep))
            valid = gen is None or r["7"] > gen or ota
            if valid and is_best(r, best, gen is None, ota, oc):
                best, best_i = r, c
        if best is None:
            stop = True
        else:
            risk_to_beat, acc_to_beat, cont = criterion(risk_to_beat, acc_to_beat, best, len(sel) + 1,
                                                        gen is not None, ota, oc)
            if len(sel) + 1 >= arr.shape[0]:
                cont = False
            if cont or k != 0 or (not sel and not keep):
                if cont or (not sel and k == 0):
                    sel.append(best_i)
                else:
                    inc.append(best_i)
            stop = (not cont) or (k != 0 and len(sel) >= k)
        r = meas(sel + list(keep))
        if not stop or count <= k:
            risks.append(r["4"])
            accs.append([inc[-1] if inc else sel[-1], acc_to_beat if ota else r["16"]])
    return [sel, risk_to_beat, tried, inc, count, acc_to_beat, risks, accs, baseline]


out = []
for case in json.load(sys.stdin):
    arr = np.array(case["table"], dtype=np.float64)
    out.append(search(arr, case["n_classes"], case["k"], case["keep"], case["ota"], case["oc"], case["gen"]))
print(json.dumps(out))
