# An independent numpy + torch rendering of the network growth, to check the builder's networks
# weight for weight: the thermal perceptron units, their training passes, the binary and the
# multiclass growth and the order in which they draw from numpy's and torch's global generators.
#
# Usage: growth_reference.py binary|multi CLASSES BOUND < table
# The table on standard input holds the training rows, a line "--", then the validation rows;
# each row is the attribute values and the class, separated by blanks. Both generators are seeded
# with 0 before the growth. The output lists every accepted hidden unit's weights, the output
# unit's weights, the count of rows the output unit left unlearned, the training table in the
# order the growth left it, and the number of rejected attempts.
import math
import sys

import numpy as np
import torch

T = 1.5


def xavier(rows, cols):
    w = torch.empty(rows, cols, dtype=torch.float32)
    torch.nn.init.xavier_uniform_(w, gain=1.0)
    return w.numpy().astype(np.float32)


def step(s):
    # The step factor in 64-bit floating point, with the C library's exp (numpy's own exp may
    # round differently from one processor to the next).
    return math.exp((-1.0 * abs(float(s))) / T)


def augmented(x):
    return np.concatenate(([1.0], np.asarray(x, dtype=np.float64)))


def with_ones(table):
    return np.c_[np.ones(table.shape[0]), table[:, :-1]]


class Perceptron:
    def __init__(self, d):
        self.weights = xavier(1, d + 1).reshape(-1)

    def forward(self, x):
        return np.dot(self.weights, augmented(x)) >= 0

    def train(self, data, max_tries):
        count = 0
        while True:
            missed = []
            np.random.shuffle(data)
            for row in data:
                x, label = row[:-1], row[-1]
                p = self.forward(x)
                xt = augmented(x)
                if p and label == 0:
                    e = step(np.dot(self.weights, xt))
                    self.weights = self.weights - e * xt
                    missed.append(row.copy())
                if not p and label == 1:
                    e = step(np.dot(self.weights, xt))
                    self.weights = self.weights + e * xt
                    missed.append(row.copy())
                count += 1
            if not missed:
                return np.empty((0, data.shape[1])), True
            if count > max_tries:
                return np.array(missed), False

    def validate(self, data):
        preds = (np.dot(with_ones(data), self.weights) >= 0).astype(int)
        return float(np.sum(preds == data[:, -1])) / data.shape[0]


class MultiPerceptron:
    def __init__(self, n_classes, d):
        self.n_classes = n_classes
        self.weights = xavier(n_classes, d + 1)

    def forward(self, x):
        return int(np.argmax(np.dot(self.weights, augmented(x))))

    def update(self, x, prediction, label):
        xt = augmented(x)
        s = np.dot(self.weights, xt)
        for i in range(self.n_classes):
            e = step(s[i])
            if i == prediction:
                self.weights[i] = self.weights[i] - e * xt
            if i == label:
                self.weights[i] = self.weights[i] + e * xt

    def train(self, data, max_tries):
        count = 0
        best_accuracy = 0
        while True:
            missed = []
            np.random.shuffle(data)
            for row in data:
                x, label = row[:-1], row[-1]
                p = self.forward(x)
                if p != label:
                    self.update(x, p, label)
                    missed.append(row.copy())
                count += 1
            new_accuracy = self.validate(data)
            # The distinct missed rows; their order is left open, numpy's unique sorts them.
            unlearned = np.unique(np.array(missed), axis=0) if missed else np.empty((0, data.shape[1]))
            if new_accuracy <= best_accuracy:
                return (unlearned, False) if missed else (unlearned, True)
            best_accuracy = new_accuracy
            if not missed:
                return unlearned, True
            if count > max_tries:
                return unlearned, False

    def validate(self, data):
        preds = np.argmax(np.dot(with_ones(data), self.weights.T), axis=1)
        return float(np.sum(preds == data[:, -1])) / data.shape[0]


def transform(units, table):
    return np.array([[float(u.forward(row[:-1])) for u in units] + [row[-1]] for row in table])


def grow(data, val, n_classes, bound):
    multi = n_classes > 2
    d = data.shape[1] - 1
    units, rejected, fail_counter = [], 0, 0
    unlearned = data
    while True:
        n = unlearned.shape[0]
        max_tries = max(1, n * math.log(n))
        unit = MultiPerceptron(n_classes, d) if multi else Perceptron(d)
        if multi and fail_counter >= 2:
            unit.weights = np.zeros((n_classes, d + 1), dtype=np.float64)
        holdy = unlearned
        unlearned, stop = unit.train(holdy, max_tries)
        shown = unit.validate(holdy)
        if multi:
            np.random.seed(0)  # the capacity measurement behind the worst-guess line
        if shown <= (min(0.01, 1.0 / n_classes) if multi else 0.01):
            rejected += 1
            fail_counter += 1
            continue
        units.append(unit)
        fail_counter = 0
        h = len(units)
        mec = (h + 1) * (d + 1) + (h + 2) * (n_classes if multi else 1)
        if stop or mec > bound:
            break
    if len(units) <= 1:
        return units, None, 0, rejected
    train_hidden = transform(units, data)
    transform(units, val)
    out = MultiPerceptron(n_classes, len(units)) if multi else Perceptron(len(units))
    N = train_hidden.shape[0]
    left, _ = out.train(train_hidden, int(N * math.log(N)))
    return units, out, left.shape[0], rejected


def main():
    kind, n_classes, bound = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    train_text, val_text = sys.stdin.read().split("--\n")
    data = np.array([[float(v) for v in line.split()] for line in train_text.splitlines() if line])
    val = np.array([[float(v) for v in line.split()] for line in val_text.splitlines() if line])
    assert (kind == "multi") == (n_classes > 2)
    np.random.seed(0)
    torch.manual_seed(0)
    units, out, left, rejected = grow(data, val, n_classes, bound)
    text = lambda values: " ".join(repr(float(v)) for v in np.asarray(values).reshape(-1))
    for unit in units:
        print("unit", text(unit.weights))
    print("output", text(out.weights) if out is not None else "none")
    print("unlearned", left)
    print("table", text(data))
    print("rejected", rejected)


main()
