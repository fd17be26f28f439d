#!/usr/bin/python3
"""The predictor of a compile_bench run beside python3-xgboost predicting with as many trees.

    bench/compile_predictor_compare.py BUILD_DIR FOLDER [ROWS]

FOLDER is the folder of a default compile of a make_table table kept by `compile_bench -keep
FOLDER`. Makes ROWS new rows (default 40,000) of the table's distribution (make_table seed 2, the
class column dropped) and times, each best of three with the largest peak resident size of its runs
(`predictor_compare.time_run`): `python3 a.py -h` (the start-up, in which the interpreter compiles
the program text that holds the trees), `python3 a.py` on the rows, and python3-xgboost from its
interpreter's start on the same rows with their words as codes (`predictor_compare.XGBOOST_PREDICT`:
`read_csv`, `predict`, the classes written out), with a booster of the build's logged depth and
learning rate and as many rounds as the predictor's trees, trained on the run's table beforehand.
Prints the machine's load, rows per second and the ratio of the wall times.
"""
import os
import subprocess
import sys

import pandas
import xgboost

from predictor_compare import XGBOOST_PREDICT, logged, time_run
from timing import load
from xgboost_peer import numbers, params, read_table

INPUT_SEED = 2  # compile_bench's tables have seed 1 unless told otherwise


def write_input(build, folder, rows, cols):
    """The predictor's input of `rows` new rows (the table's header and rows without the class);
    returns its path."""
    made = subprocess.run([os.path.join(build, 'bench', 'e2e', 'make_table'), str(rows), str(cols), str(INPUT_SEED)],
                          capture_output=True, text=True, check=True)
    path = os.path.join(folder, 'input.csv')
    with open(path, 'w') as f:
        f.write(''.join(line[:line.rindex(',')] + '\n' for line in made.stdout.splitlines()))
    return path


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    build, folder = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rows = int(sys.argv[3]) if len(sys.argv) == 4 else 40000
    print(load())
    with open(os.path.join(folder, 'quvenor.err')) as f:
        log = f.read()
    table = os.path.join(folder, 'table.csv')
    x, y, classes, words = read_table(table, True)
    depth, eta = int(logged(log, 'Max Tree Depth Allowed')), float(logged(log, 'Learning Rate'))
    rounds = int(logged(log, 'Actual Best Tree Limit'))
    model = os.path.join(folder, 'booster.json')
    xgboost.train(params(len(classes), depth, eta), xgboost.DMatrix(x, label=y), num_boost_round=rounds).save_model(model)

    program_input = write_input(build, folder, rows, x.shape[1])
    peer_input = os.path.join(folder, 'input-numbers.csv')
    frame = pandas.read_csv(program_input)
    pandas.DataFrame(numbers(frame, words)[0], columns=frame.columns).to_csv(peer_input, index=False)

    program = os.path.join(folder, 'a.py')
    print('predictor of %s: %d trees (%d rounds x %d classes), depth %d; %d new rows, %.1f MB'
          % (folder, rounds * len(classes), rounds, len(classes), depth, rows, os.path.getsize(program_input) / 1e6))
    start_seconds, start_peak = time_run([sys.executable, program, '-h'])
    print('  %-44s %9.2f s, peak %.1f MiB' % ('python3 a.py -h', start_seconds, start_peak))
    seconds, peak = time_run([sys.executable, program, program_input])
    print('  %-44s %9.0f rows/s (%.2f s), peak %.1f MiB' % ('python3 a.py', rows / seconds, seconds, peak))
    peer_seconds, peer_peak = time_run([sys.executable, '-c', XGBOOST_PREDICT, model, peer_input])
    print('  %-44s %9.0f rows/s (%.2f s), peak %.1f MiB'
          % ('python3-xgboost, read_csv + predict', rows / peer_seconds, peer_seconds, peer_peak))
    print("a.py's time / python3-xgboost's: %.2f" % (seconds / peer_seconds))
    print(load())


if __name__ == '__main__':
    main()
