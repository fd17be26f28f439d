#!/usr/bin/python3
"""Network priming beside python3-torch and a whole `-f NN` compile beside python3-sklearn, in one run.

    bench/priming/compare.py BUILD_DIR [--epochs-only]

Prints the machine's load (`uptime`) first. Then:
- One priming epoch (1000 mini-batches of 64 rows with Adam, and the two whole-set measurements
  that close it) of breast cancer's 30 -> 2 -> 1 network on 341 rows and digits' 64 -> 10 -> 10 on
  1078 rows: `priming_bench`, beside a plain python3-torch loop of the same network, batches
  (drawn with replacement by numpy's randint), loss and optimiser on one thread, best of three
  epochs each; wall and CPU time (on a loaded machine the wall time is mostly waiting), and the
  ratio of the CPU times.
- `compile_bench -table NAME -- -f NN` for breast_cancer and digits (against a quvenor-cloud on
  localhost:8080: run this script under scripts/with-cloud), beside python3-sklearn's
  `MLPClassifier` of the same hidden width fitted on a split of quvenor's proportions (60 %
  training rows) from its interpreter's start to its end, and the ratio.
"""
import json
import re
import subprocess
import sys
import time

NETWORKS = [('breast cancer', 30, 2, 1, 341), ('digits', 64, 10, 10, 1078)]
TABLES = [('breast_cancer', 2), ('digits', 10)]  # the hidden widths the network builder picks

TORCH_LOOP = r'''
import sys, time
import numpy as np
import torch
torch.set_num_threads(1)
width, hidden, outputs, rows = map(int, sys.argv[1:5])
torch.manual_seed(1)
x = torch.rand(rows, width) * 2 - 1
y = (x.sum(1) > 0).long() if outputs == 1 else torch.randint(0, outputs, (rows,))
model = torch.nn.Sequential(torch.nn.Linear(width, hidden), torch.nn.ReLU(), torch.nn.Linear(hidden, outputs))
criterion = torch.nn.BCEWithLogitsLoss() if outputs == 1 else torch.nn.CrossEntropyLoss()
optimizer = torch.optim.Adam(model.parameters(), lr=0.001)
rng = np.random.RandomState(0)
best, best_cpu = float('inf'), float('inf')
for epoch in range(3):
    start, start_cpu = time.perf_counter(), time.process_time()
    e_loss = 0.0
    for b in range(1000):
        index = torch.from_numpy(rng.randint(0, rows, 64))
        inputs = x[index]
        labels = y[index]
        optimizer.zero_grad()
        out = model(inputs)
        loss = criterion(out, labels.reshape(-1, 1).float()) if outputs == 1 else criterion(out, labels)
        loss.backward()
        optimizer.step()
        e_loss += loss.detach()
    with torch.no_grad():
        model(x).argmax(1)
    best = min(best, time.perf_counter() - start)
    best_cpu = min(best_cpu, time.process_time() - start_cpu)
print(best, best_cpu)
'''

SKLEARN_FIT = r'''
import csv, sys
import numpy as np
from sklearn.neural_network import MLPClassifier
from sklearn.model_selection import train_test_split
path, hidden, headerless = sys.argv[1], int(sys.argv[2]), sys.argv[3] == '1'
with open(path, newline='') as f:
    rows = list(csv.reader(f))[0 if headerless else 1:]
x = np.array([[float(v) for v in row[:-1]] for row in rows])
y = np.array([row[-1] for row in rows])  # the labels may be text
x_train, x_val, y_train, y_val = train_test_split(x, y, train_size=0.6, random_state=0)
model = MLPClassifier(hidden_layer_sizes=(hidden,), random_state=0).fit(x_train, y_train)
print(model.score(x_val, y_val))
'''


def uptime():
    return subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()


def priming_epochs(build):
    """Milliseconds of wall and of CPU time per epoch of priming_bench, by network (NETWORKS order)."""
    run = subprocess.run([f'{build}/bench/priming/priming_bench', '--benchmark_format=json'],
                         capture_output=True, text=True, check=True)
    return [(b['real_time'], b['cpu_time']) for b in json.loads(run.stdout)['benchmarks']]


def torch_epoch(width, hidden, outputs, rows):
    run = subprocess.run([sys.executable, '-c', TORCH_LOOP, str(width), str(hidden), str(outputs), str(rows)],
                         capture_output=True, text=True, check=True)
    return tuple(float(t) * 1000 for t in run.stdout.split())


def compile_seconds(build, table):
    run = subprocess.run([f'{build}/bench/e2e/compile_bench', '-table', table, '--', '-f', 'NN'],
                         capture_output=True, text=True, check=True)
    match = re.search(r'^wall time: ([0-9.]+) s$', run.stdout, re.M)
    if not match or 'status: 0' not in run.stdout:
        raise SystemExit(f'no wall time in compile_bench output:\n{run.stdout}')
    return float(match.group(1))


def sklearn_seconds(build, table, hidden):
    path = f'{build}/bench-priming-{table}.csv'
    subprocess.run([f'{build}/sklearn-table', table, path], check=True, capture_output=True)
    args = [sys.executable, '-c', SKLEARN_FIT, path, str(hidden), '1' if table == 'digits' else '0']
    start = time.perf_counter()
    subprocess.run(args, check=True, capture_output=True)
    return time.perf_counter() - start


def main():
    build = sys.argv[1]
    print(uptime())
    print('| network | quvenor epoch, wall / CPU | python3-torch epoch, wall / CPU | ratio of CPU times |')
    print('|---|---|---|---|')
    ours = priming_epochs(build)
    for (name, width, hidden, outputs, rows), (wall, cpu) in zip(NETWORKS, ours):
        peer_wall, peer_cpu = torch_epoch(width, hidden, outputs, rows)
        print(f'| {name} {width} -> {hidden} -> {outputs}, {rows} rows | {wall:.1f} / {cpu:.1f} ms '
              f'| {peer_wall:.1f} / {peer_cpu:.1f} ms | {peer_cpu / cpu:.2f} |')
    print(uptime())
    if '--epochs-only' in sys.argv:
        return
    print('| table | quvenor -f NN, whole compile | python3-sklearn MLPClassifier from start | ratio |')
    print('|---|---|---|---|')
    for table, hidden in TABLES:
        mine = compile_seconds(build, table)
        peer = sklearn_seconds(build, table, hidden)
        print(f'| {table} | {mine:.2f} s | {peer:.2f} s | {mine / peer:.2f} |')
    print(uptime())


if __name__ == '__main__':
    main()
