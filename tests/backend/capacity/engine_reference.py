# A plain reading of the capacity measurement (dense run-by-class counter, numpy's unique,
# argmax and sums) that the C++ engine is checked against, on cases generated here with
# numpy's RandomState. Run as a program it prints one JSON document: a list of {table,
# numclasses, collist, expected} where expected holds positions 0-22 and 32 and the label
# column after the call. Other oracles import `measure`.
import json
import math

import numpy as np


def log2(x):
    return math.log(x) / math.log(2.0)


def count_collisions(counter, num_of_each_class):
    incorrect = counter.copy()
    majority = np.argmax(counter, axis=1)
    incorrect[np.arange(counter.shape[0]), majority] = 0.0
    num_corrects = num_of_each_class - incorrect.sum(axis=0)
    tpr = num_corrects / num_of_each_class
    n = counter.sum(axis=1)
    m = counter.max(axis=1)
    mixed = (counter > 0).sum(axis=1) > 1
    return float(n[mixed].sum()), float((n[mixed] - m[mixed]).sum()), tpr, num_corrects


def measure(arr, numclasses, collist=None):
    if collist is None:
        collist = list(range(arr.shape[1] - 1))
    unique_classes, num_of_each_class = np.unique(arr[:, -1], return_counts=True)
    if [float(u) for u in unique_classes] != list(range(numclasses)):
        arr[:, -1] = np.searchsorted(unique_classes, arr[:, -1])
    numpoints = arr.shape[0]
    numfeats = arr.shape[1] - 1
    classbalance = num_of_each_class / numpoints
    H = -1.0 * np.sum(np.array([p * (math.log(p) / math.log(2.0)) for p in classbalance]))
    energies = []
    for row in arr:
        e = 0.0
        for c in collist:
            e += float(row[c])
        energies.append(e)
    order = sorted(range(numpoints), key=lambda i: -energies[i])
    runs = []
    for i in order:
        if runs and energies[runs[-1][0]] == energies[i]:
            runs[-1].append(i)
        else:
            runs.append([i])
    counter = np.zeros((len(runs), numclasses))
    param_count = np.zeros(numclasses)
    changes = 0
    previous = None
    for r, run in enumerate(runs):
        for i in run:
            counter[r, int(arr[i, -1])] += 1
        majority = int(np.argmax(counter[r]))
        if previous is not None and previous != majority:
            changes += 1
            param_count[majority] += 1
        previous = majority
    collisions, nmc, tpr, num_corrects = count_collisions(counter, num_of_each_class)
    ncorrect = numpoints - nmc
    accuracy = float(ncorrect) / float(numpoints)
    G_chance = 1.0 / np.sum(np.array([p * (1.0 - p) for p in classbalance]))
    clusters = changes + 1
    maxclusters = numpoints / G_chance
    expcuts = math.ceil(log2(clusters + nmc))
    absmaxcuts = math.ceil(log2(maxclusters))
    bestguess = (max(num_of_each_class) / numpoints) * 100.0
    if numclasses > 2:
        capacity = (numfeats + 1) * numclasses if expcuts == 1 else expcuts * (numfeats + 1) + (expcuts + 1) * numclasses
        worstcap = absmaxcuts * (numfeats + 1) + (absmaxcuts + 1) * numclasses
    else:
        capacity = numfeats + 1 if expcuts == 1 else expcuts * (numfeats + 1) + expcuts + 1
        worstcap = absmaxcuts * (numfeats + 1) + absmaxcuts + 1
    G_best_NN = (numpoints / math.ceil(capacity)) * H
    G_worst_NN = (numpoints / math.ceil(worstcap)) * H
    risk_NN = min((100.0 * G_worst_NN) / G_best_NN, 100.0)
    G_clustering = ((numpoints - nmc) / max(changes, 1.0)) * H
    risk_clustering = (100.0 * (G_chance * H)) / G_clustering
    try:
        chancetoguess = 100.0 / ((2 * expcuts / absmaxcuts) ** math.ceil(0.95 * math.ceil(capacity)))
    except (ZeroDivisionError, OverflowError):
        chancetoguess = 0.0
    f = float
    return {
        "0": numfeats, "1": numpoints, "2": [f(x) for x in classbalance], "3": changes,
        "4": f(risk_clustering), "5": numclasses, "6": math.ceil(capacity), "7": f(G_clustering),
        "8": f(bestguess), "9": f(G_best_NN), "10": f(chancetoguess),
        "11": [int(x) for x in num_of_each_class], "12": f(risk_NN), "13": collisions,
        "14": False, "15": nmc, "16": accuracy, "17": f(ncorrect), "18": None,
        "19": [f(x) for x in tpr], "20": [f(x) for x in num_corrects], "21": f(H),
        "22": [f(x) for x in param_count], "32": expcuts,
        "labels": [f(x) for x in arr[:, -1]],
    }


def generated_cases():
    rs = np.random.RandomState(20240601)
    cases = []

    def add(table, numclasses, collist=None):
        table = np.array(table, dtype=np.float64)
        cases.append({"table": table.tolist(), "numclasses": numclasses, "collist": collist,
                      "expected": measure(table.copy(), numclasses, collist)})

    def labelled(attrs, labels):
        return np.column_stack([attrs, labels])


    # The six-row table with three classes.
    add([[1, 2, 1], [1, 3, 1], [2, 6, 0], [5, 3, 0], [4, 4, 2], [9, 10, 2]], 3)
    # Whole-number attributes: many collisions.
    for k in (2, 3, 5, 8, 12):
        n = 40 * k
        add(labelled(rs.randint(0, 4, size=(n, 3)), np.arange(n) % k), k)
    # Fractional attributes: sums whose last bits depend on the order of the columns.
    for k in (2, 4, 9):
        n = 150
        attrs = np.round(rs.random_sample((n, 4)) * 3, 1)
        add(labelled(attrs, rs.permutation(np.arange(n) % k)), k)
    # One run: every row has the same energy.
    add(labelled(np.zeros((12, 2)), [0, 1, 1, 2, 2, 2, 0, 1, 2, 2, 1, 0]), 3)
    # Tied majorities: two classes equally strong in every run.
    add(labelled(np.repeat([[3.0], [2.0], [1.0]], 4, axis=0), [1, 0, 0, 1, 2, 1, 2, 1, 0, 2, 2, 0]), 3)
    # Labels to renumber in place, and 0.0/1.0 labels that stay.
    add(labelled(rs.randint(0, 5, size=(30, 2)), rs.permutation([1.0, 2.0] * 15)), 2)
    add(labelled(rs.randint(0, 5, size=(30, 2)), rs.permutation([2.0, 5.0, 9.0] * 10)), 3)
    add(labelled(rs.randint(0, 5, size=(30, 2)), rs.permutation([0.0, 1.0] * 15)), 2)
    # Column lists: a subset and a list with repeats.
    mixed = labelled(np.round(rs.random_sample((80, 4)) * 2, 2), np.arange(80) % 3)
    add(mixed, 3, [0, 2])
    add(mixed, 3, [1, 1, 3, 0])
    # Alternating classes on distinct energies: clusters + collisions on a power of two.
    for n in (16, 32, 64):
        add(labelled(np.arange(n, dtype=np.float64).reshape(n, 1), np.arange(n) % 2), 2)
    # More classes than the network's two-class rule, a single attribute, larger tables.
    add(labelled(rs.randint(0, 60, size=(2000, 1)), rs.randint(0, 7, size=2000)), 7)
    add(labelled(rs.randint(0, 3, size=(500, 6)), rs.randint(0, 2, size=500)), 2)
    return cases


if __name__ == "__main__":
    print(json.dumps(generated_cases()))
