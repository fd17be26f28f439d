#!/usr/bin/python3
"""The driver's cleaning step beside the readers a user would pick instead, in one run.

    bench/cleaning_compare.py BUILD_DIR [ROWS]

Makes two tables of about 180 MB (ROWS rows, default 800,000): 20 numeric columns, and 14
numeric plus 6 text columns, each with a two-class label. For each it times the cleaning step
(`cleaning_probe clean`, the library call the driver makes, with the start of its process),
Python's csv module reading every row, and pandas `read_csv`; best of three runs, in MB/s of the
input file. Prints the machine's load (`uptime`) first.
"""
import csv
import os
import random
import shutil
import subprocess
import sys
import tempfile

from timing import best_of, load


def make_table(path, rows, text_columns):
    rng = random.Random(7)
    words = ['w%05x' % rng.randrange(1 << 20) for _ in range(5000)]
    with open(path, 'w') as f:
        f.write(','.join('c%d' % i for i in range(20)) + ',label\n')
        lines = []
        for r in range(rows):
            cells = ['%.6f' % rng.uniform(-1000, 1000) for _ in range(20 - text_columns)]
            cells += [rng.choice(words) for _ in range(text_columns)]
            cells.append('yes' if rng.random() < 0.5 else 'no')
            lines.append(','.join(cells))
            if len(lines) == 10000:
                f.write('\n'.join(lines) + '\n')
                lines = []
        if lines:
            f.write('\n'.join(lines) + '\n')


def read_with_csv(path):
    with open(path, newline='') as f:
        for _ in csv.reader(f):
            pass


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else 'build'
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 800000
    probe = os.path.join(build, 'cleaning_probe')
    try:
        import pandas
    except ImportError:
        pandas = None
    print(load())
    folder = tempfile.mkdtemp(prefix='cleaning-compare-')
    try:
        for name, text_columns in (('numeric', 0), ('text columns', 6)):
            table = os.path.join(folder, 'table.csv')
            make_table(table, rows, text_columns)
            mb = os.path.getsize(table) / 1e6
            out = os.path.join(folder, 'clean.csv')
            figures = [('quvenor cleaning', best_of(3, lambda: subprocess.run(
                [probe, 'clean', table, out, '-target', 'label'], check=True, stdout=subprocess.DEVNULL)))]
            figures.append(('python csv module', best_of(3, lambda: read_with_csv(table))))
            if pandas is not None:
                figures.append(('pandas read_csv', best_of(3, lambda: pandas.read_csv(table))))
            print('%s table, %d rows, %.0f MB:' % (name, rows, mb))
            for label, seconds in figures:
                print('  %-18s %7.1f MB/s  (%.2f s)' % (label, mb / seconds, seconds))
            os.remove(table)
    finally:
        shutil.rmtree(folder)


if __name__ == '__main__':
    main()
