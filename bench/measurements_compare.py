#!/usr/bin/python3
"""The pre-training measurements of two builds of quvenor on the same table, in one run.

    bench/measurements_compare.py OLD_BUILD NEW_BUILD [ROWS] [--compile] [--keep DIR]

Makes the table of the end-to-end benchmark (NEW_BUILD/bench/e2e/make_table ROWS 20 1, default
1,000,000 rows) and runs `quvenor table.csv -target label -measureonly` of each build in a fresh
folder, the old build first, then the new, then the old again (against a quvenor-cloud: run this
script under scripts/with-cloud). For each run: the wall time, the CPU time of the process and its
children, wait4's peak resident size, and the time of each step (the spinner's debug records, timed
as they arrive). Then the new build's time over each old run's (the two old runs bracket the new
one), and whether the runs agree byte for byte: the standard output (its start time, end time,
duration and the banner's release stage taken out), and the data meter's log records from
"Starting Capacity." to "Ending Capacity." with their time stamps, process ids and folders taken
out. With --compile, a default
compile (no -measureonly) of each build follows, old then new, with its steps, the validation of
the predictor among them. Prints the machine's load (`uptime`) before and after every run.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from timing import load

STEP_OPENS = re.compile(r' messages\.cpp \d+ DEBUG (.*\.\.\.)$')
STEP_CLOSES = re.compile(r' messages\.cpp \d+ DEBUG (.*\.\.\.) done$')
CLOCK_LINES = re.compile(rb'^(Start Time:|End Time:|Runtime Duration:).*$', re.M)
# The banner's release stage follows the checkout a build runs from.
RELEASE_STAGE = re.compile(rb'(Quvenorix v[0-9.]+-\w+)-(alpha|beta|prod)')
RECORD = re.compile(r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\S+) \d+ (.*)$')


class Run:
    """One run of quvenor: its times, peak, steps, standard output and debug records."""

    def __init__(self, build, folder, table, options):
        os.makedirs(os.path.join(folder, 'tmp'))
        env = dict(os.environ, HOME=folder, TMPDIR=os.path.join(folder, 'tmp'), ZMKDEBUG='DEBUG',
                   PATH='/usr/bin:' + os.environ.get('PATH', ''))
        argv = [os.path.join(build, 'quvenor'), table, '-target', 'label', '-y'] + options
        self.lines = []
        start = time.perf_counter()
        with open(os.path.join(folder, 'quvenor.out'), 'wb') as out:
            process = subprocess.Popen(argv, cwd=folder, env=env, stdout=out, stderr=subprocess.PIPE,
                                       stdin=subprocess.DEVNULL)

            def read():
                for raw in process.stderr:
                    self.lines.append((time.perf_counter() - start, raw.decode('utf-8', 'replace').rstrip('\n')))
            reader = threading.Thread(target=read)
            reader.start()
            _, status, usage = os.wait4(process.pid, 0)
            self.wall = time.perf_counter() - start
            reader.join()
            process.stderr.close()
        self.status = os.waitstatus_to_exitcode(status)
        self.cpu = usage.ru_utime + usage.ru_stime
        self.peak_mib = usage.ru_maxrss / 1024
        with open(os.path.join(folder, 'quvenor.out'), 'rb') as out:
            self.stdout = RELEASE_STAGE.sub(b'\\1-STAGE', CLOCK_LINES.sub(b'\\1 TIME', out.read()))
        self.steps = []
        opened = {}
        for at, line in self.lines:
            closes = STEP_CLOSES.search(line)
            if closes:
                name = closes.group(1)
                if name in opened:
                    self.steps.append((name, at - opened.pop(name)))
                continue
            opens = STEP_OPENS.search(line)
            if opens:
                opened[opens.group(1)] = at
        self.datameter_records = self.records_between('Starting Capacity.', 'Ending Capacity.', folder)

    def records_between(self, first, last, folder):
        """The records from the one that holds `first` to the one that holds `last`, each as its
        source file and message, the run's folder written as RUN and the local backend's
        working folder as RUN/tmp/WORK."""
        records, inside = [], False
        for _, line in self.lines:
            match = RECORD.match(line)
            text = line if match is None else match.group(1) + ' ' + match.group(2)
            inside = inside or first in text
            if inside:
                text = re.sub(r'quvenor-\w{6}/local\d+', 'WORK', text.replace(folder, 'RUN'))
                records.append(text)
            if last in text:
                break
        return records

    def step(self, name):
        return sum(seconds for step, seconds in self.steps if step == name)


def show(label, run):
    print('%-4s status %d, wall %.2f s, CPU %.2f s, peak %.1f MiB' % (label, run.status, run.wall, run.cpu,
                                                                      run.peak_mib))
    for name, seconds in run.steps:
        print('       %-44s %8.2f s' % (name, seconds))
    print('     ' + load())


def run_in_turn(builds, folder, table, options, tag):
    runs = []
    for label, build in builds:
        runs.append((label, Run(build, os.path.join(folder, '%s-%s-%d' % (tag, label, len(runs))), table, options)))
        show(label, runs[-1][1])
    return runs


def main():
    args = [a for a in sys.argv[1:] if a != '--compile' and not a.startswith('--keep')]
    keep = None
    if '--keep' in sys.argv:
        keep = sys.argv[sys.argv.index('--keep') + 1]
        args.remove(keep)
    if len(args) < 2:
        sys.exit(__doc__)
    old, new = os.path.abspath(args[0]), os.path.abspath(args[1])
    rows = int(args[2]) if len(args) > 2 else 1000000
    folder = keep or tempfile.mkdtemp(prefix='measurements-compare-')
    os.makedirs(folder, exist_ok=True)
    table = os.path.join(folder, 'table.csv')
    try:
        with open(table, 'wb') as out:
            subprocess.run([os.path.join(new, 'bench', 'e2e', 'make_table'), str(rows), '20', '1'], stdout=out,
                           check=True)
        print('table: %d rows x 20 columns (make_table seed 1), %.1f MB' % (rows, os.path.getsize(table) / 1e6))
        print(load())
        runs = run_in_turn([('old', old), ('new', new), ('old', old)], folder, table, ['-measureonly'],
                           'measureonly')
        olds = [run for label, run in runs if label == 'old']
        fresh = runs[1][1]
        for name in ('Pre-training measurements...', None):
            was = [run.step(name) if name else run.wall for run in olds]
            now = fresh.step(name) if name else fresh.wall
            print('%-32s old %s s, new %.2f s, new / old %s'
                  % (name or '-measureonly, whole run', ' and '.join('%.2f' % w for w in was), now,
                     ' and '.join('%.3f' % (now / w) for w in was)))
        for run in olds:
            print('standard output identical: %s; data meter records identical (%d records): %s'
                  % (run.stdout == fresh.stdout, len(fresh.datameter_records),
                     run.datameter_records == fresh.datameter_records))
        if '--compile' in sys.argv:
            compiled = run_in_turn([('old', old), ('new', new)], folder, table, [], 'compile')
            was, now = (run.step('Validating predictor...') for _, run in compiled)
            print('Validating predictor...          old %.2f s, new %.2f s, new / old %.3f' % (was, now, now / was))
    finally:
        if keep is None:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
