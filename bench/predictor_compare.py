#!/usr/bin/python3
"""The generated predictor on large tables beside python3-xgboost's own prediction, in one run.

    bench/predictor_compare.py BUILD_DIR [ROWS] [--keep DIR]

Makes a numeric table (20 attributes) and one whose last two attributes are words, each as a
training table of 20,000 labelled rows and an input of ROWS unlabelled rows (default 100,000) of
the same distribution. Compiles an `RF` and a `DT` predictor of each with quvenor (against a
quvenor-cloud: run this script under scripts/with-cloud), then times `python3 a.py input.csv`
(best of three) in rows per second, with the largest peak resident size of its runs. Beside the numeric `RF` predictor:
python3-xgboost from its interpreter's start, with a booster trained on the same cleaned table
with the settings the build logged (tree depth, learning rate, best tree limit): the input read
with pandas' `read_csv`, `predict` and the predictions written out, and the ratio of the two.
The numeric `RF` predictor also on the same input with its columns in the reverse order (the
header names them, so the program reads them by name), beside the input in order: the ratio of
the two times, after a check that both give each row the same class.

Then a predictor of many trees: an `RF` predictor compiled from 100,000 labelled numeric rows of
ten classes, with the time its compile spent validating the predictor (from the system meter's
opening banner to its closing one), the time and peak of `python3 a.py -h` (the interpreter
compiles the trees, which are program text), and `python3 a.py` on 40,000 new rows beside
python3-xgboost predicting as many trees of the same depth from its model file as above.
Prints the machine's load (`uptime`) first.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

from timing import best_of, load

TRAIN_ROWS = 20000
CHUNK_ROWS = 100000
MANY_CLASSES = 10
MANY_TRAIN_ROWS = 100000
MANY_INPUT_ROWS = 40000
WORDS_A = ['red', 'green', 'blue', 'amber', 'violet', 'grey']
WORDS_B = ['north', 'south', 'east', 'west', 'centre']


def make_rows(rng, rows, text_columns, classes=2):
    """Cells as texts: attributes of three decimals at several scales, the last `text_columns` of
    them words; the class is set by a rule on some attributes with noise: its sign for two
    classes ('yes', 'no'), else which of `classes` spans of the rule's values, each holding 5 % of
    the rows or more ('c0', ...)."""
    x = np.round(rng.normal(size=(rows, 20)) * np.array([10.0 ** (j % 4 - 1) for j in range(20)]), 3)
    rule = x[:, 0] + 8 * x[:, 3] - 0.6 * x[:, 6] + 0.05 * x[:, 11] * x[:, 12] + 0.5 * rng.normal(size=rows)
    if classes == 2:
        labels = np.where(rule > 0, 'yes', 'no')
    else:
        spans = np.digitize(rule, np.linspace(-1300, 1300, classes - 1))
        labels = np.array(['c%d' % k for k in range(classes)])[spans]
    cells = [[repr(v) for v in row] for row in x.tolist()]
    if text_columns:
        a = rng.integers(0, len(WORDS_A), size=rows)
        b = rng.integers(0, len(WORDS_B), size=rows)
        for row, i, j in zip(cells, a.tolist(), b.tolist()):
            row[-2] = WORDS_A[i]
            row[-1] = WORDS_B[j]
    return cells, labels.tolist()


def write_table(path, rng, rows, text_columns, labelled, classes=2):
    """A table of `rows` rows made and written a chunk at a time; returns its cells and labels
    when labelled."""
    kept_cells, kept_labels = [], []
    with open(path, 'w') as f:
        f.write(','.join(['x%d' % j for j in range(20)] + (['label'] if labelled else [])) + '\n')
        for start in range(0, rows, CHUNK_ROWS):
            cells, labels = make_rows(rng, min(CHUNK_ROWS, rows - start), text_columns, classes)
            if labelled:
                f.write(''.join(','.join(row) + ',' + label + '\n' for row, label in zip(cells, labels)))
                kept_cells += cells
                kept_labels += labels
            else:
                f.write(''.join(','.join(row) + '\n' for row in cells))
    return kept_cells, kept_labels


def reversed_columns(table, folder):
    """A copy of `table` with its columns in the reverse order, header included."""
    moved = os.path.join(folder, 'reversed-' + os.path.basename(table))
    with open(table) as f, open(moved, 'w') as out:
        for start in iter(lambda: f.readlines(1 << 24), []):
            out.write(''.join(','.join(line.rstrip('\n').split(',')[::-1]) + '\n' for line in start))
    return moved


def predicted_classes(program, table):
    """The classes `python3 program table` prints, one a row, its header left out."""
    done = subprocess.run([sys.executable, program, table], stdout=subprocess.PIPE, text=True, check=True)
    return [line.rsplit(',', 1)[1] for line in done.stdout.splitlines()[1:]]


def compile_predictor(build, folder, name, table, kind):
    """Runs quvenor on `table` in a folder of its own; returns the predictor's path, the run's
    debug log (standard error with ZMKDEBUG=DEBUG) and the seconds from the log's "Starting System
    Meter." to its "Ending System Meter." (the validation of the predictor), as the lines came."""
    run = os.path.join(folder, name)
    os.makedirs(os.path.join(run, 'tmp'))
    shutil.copy(table, os.path.join(run, 'train.csv'))
    env = dict(os.environ, HOME=run, TMPDIR=os.path.join(run, 'tmp'), ZMKDEBUG='DEBUG',
               PATH='/usr/bin:' + os.environ.get('PATH', ''))
    child = subprocess.Popen([os.path.join(build, 'quvenor'), 'train.csv', '-target', 'label', '-y', '-f', kind],
                             cwd=run, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             errors='replace')
    lines, banners = [], {}
    for line in child.stderr:
        lines.append(line)
        for banner in ('Starting System Meter.', 'Ending System Meter.'):
            if line.strip().endswith(banner):
                banners[banner] = time.monotonic()
    log = ''.join(lines)
    if child.wait() != 0:
        raise RuntimeError('quvenor ended with status %d:\n%s' % (child.returncode, log[-3000:]))
    validation = banners['Ending System Meter.'] - banners['Starting System Meter.']
    return os.path.join(run, 'a.py'), log, validation


def time_run(argv):
    """The best wall time of three runs of `argv` and the largest peak resident size (MiB) of its
    process, as GNU time reads it (a child of this script would count this script's own size)."""
    peaks = []

    def run():
        done = subprocess.run(['/usr/bin/time', '-f', '%M'] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True, check=True)
        peaks.append(int(done.stderr.split()[-1]) / 1024)
    return best_of(3, run), max(peaks)


def logged(log, text):
    found = re.findall(re.escape(text) + r': ([0-9.e+-]+)', log)
    if not found:
        raise RuntimeError('the build log holds no "%s"' % text)
    return found[-1]


XGBOOST_PREDICT = """
import sys, numpy, pandas, xgboost
booster = xgboost.Booster(model_file=sys.argv[1])
rows = pandas.read_csv(sys.argv[2]).to_numpy(dtype=numpy.float64)
labels = numpy.argmax(booster.predict(xgboost.DMatrix(rows)), axis=1)
sys.stdout.write(''.join(['%d\\n' % k for k in labels.tolist()]))
"""


def xgboost_predict(folder, train_cells, train_labels, table, log):
    """python3-xgboost trained with the build's logged settings on the training table's numbers,
    then timed from its interpreter's start: reading the input, `predict`, writing the classes."""
    import xgboost
    x = np.array(train_cells, dtype=np.float64)
    classes = sorted(set(train_labels))
    y = np.searchsorted(classes, train_labels).astype(np.float64)
    params = {'objective': 'multi:softprob', 'num_class': len(classes),
              'max_depth': int(logged(log, 'Max Tree Depth Allowed')),
              'eta': float(logged(log, 'Learning Rate')), 'seed': 0, 'verbosity': 0}
    rounds = int(logged(log, 'Actual Best Tree Limit'))
    model = os.path.join(folder, 'booster.json')
    xgboost.train(params, xgboost.DMatrix(x, label=y), num_boost_round=rounds).save_model(model)
    seconds, peak = time_run([sys.executable, '-c', XGBOOST_PREDICT, model, table])
    return seconds, peak, rounds, params['max_depth']


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--keep')]
    keep = None
    if '--keep' in sys.argv:
        keep = sys.argv[sys.argv.index('--keep') + 1]
        args.remove(keep)
    build = os.path.abspath(args[0] if args else 'build')
    rows = int(args[1]) if len(args) > 1 else 100000
    print(load())
    folder = keep or tempfile.mkdtemp(prefix='predictor-compare-')
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(5)
    try:
        tables = []
        for name, text_columns in (('numeric', 0), ('two text columns', 2)):
            train = os.path.join(folder, 'train-%d.csv' % text_columns)
            table = os.path.join(folder, 'input-%d.csv' % text_columns)
            train_cells, train_labels = write_table(train, rng, TRAIN_ROWS, text_columns, True)
            write_table(table, rng, rows, text_columns, False)
            tables.append((name, text_columns, train, table, train_cells, train_labels))
        many_train = os.path.join(folder, 'train-many.csv')
        many_table = os.path.join(folder, 'input-many.csv')
        many_cells, many_labels = write_table(many_train, rng, MANY_TRAIN_ROWS, 0, True, MANY_CLASSES)
        write_table(many_table, rng, MANY_INPUT_ROWS, 0, False, MANY_CLASSES)
        programs = {}
        for name, text_columns, train, table, *_ in tables:
            for kind in ('RF', 'DT'):
                programs[(text_columns, kind)] = compile_predictor(build, folder, '%s-%d' % (kind, text_columns),
                                                                   train, kind)[:2]
        many = compile_predictor(build, folder, 'RF-many', many_train, 'RF')
        print(load())
        for name, text_columns, train, table, train_cells, train_labels in tables:
            mb = os.path.getsize(table) / 1e6
            print('%s table, %d rows x 20, %.1f MB:' % (name, rows, mb))
            for kind in ('RF', 'DT'):
                program, log = programs[(text_columns, kind)]
                seconds, peak = time_run([sys.executable, program, table])
                print('  python3 a.py (%s)        %9.0f rows/s  (%.2f s), peak %.1f MiB'
                      % (kind, rows / seconds, seconds, peak))
                if kind == 'RF' and text_columns == 0:
                    xgb_seconds, xgb_peak, rounds, depth = xgboost_predict(folder, train_cells, train_labels, table, log)
                    print('  xgboost, read_csv + predict (%d rounds, depth %d) %9.0f rows/s  (%.2f s), peak %.1f MiB; '
                          'a.py RF / xgboost = %.3f' % (rounds, depth, rows / xgb_seconds, xgb_seconds, xgb_peak,
                                                        xgb_seconds / seconds))
                    moved = reversed_columns(table, folder)
                    if predicted_classes(program, moved) != predicted_classes(program, table):
                        raise RuntimeError('a.py gives the columns in the reverse order other classes')
                    moved_seconds, moved_peak = time_run([sys.executable, program, moved])
                    print('  python3 a.py (RF), the columns in the reverse order %9.0f rows/s  (%.2f s), peak %.1f '
                          'MiB; reversed / in order = %.2f' % (rows / moved_seconds, moved_seconds, moved_peak,
                                                               moved_seconds / seconds))
        program, log, validation = many
        print(load())
        print('%d classes, %d training rows x 20: validating the predictor took %.1f s of the compile'
              % (MANY_CLASSES, MANY_TRAIN_ROWS, validation))
        seconds, peak = time_run([sys.executable, program, '-h'])
        print('  python3 a.py -h             %.2f s, peak %.1f MiB' % (seconds, peak))
        seconds, peak = time_run([sys.executable, program, many_table])
        print('  python3 a.py, %d rows   %9.0f rows/s  (%.2f s), peak %.1f MiB'
              % (MANY_INPUT_ROWS, MANY_INPUT_ROWS / seconds, seconds, peak))
        xgb_seconds, xgb_peak, rounds, depth = xgboost_predict(folder, many_cells, many_labels, many_table, log)
        print('  xgboost, read_csv + predict (%d trees, depth %d) %9.0f rows/s  (%.2f s), peak %.1f MiB; '
              'a.py RF / xgboost = %.3f' % (rounds * MANY_CLASSES, depth, MANY_INPUT_ROWS / xgb_seconds, xgb_seconds,
                                            xgb_peak, xgb_seconds / seconds))
    finally:
        if keep is None:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
