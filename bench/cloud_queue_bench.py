#!/usr/bin/python3
"""The queue of one account's cloud runs: runs started together, and a run killed while it holds.

    bench/cloud_queue_bench.py BUILD_DIR [--runs N] [--skip-kill]

Starts a `quvenor-cloud` of BUILD_DIR on a free port, at its default settings, with one account
and real `ostrelle-server` backends, and compiles on the cloud road with BUILD_DIR's
`quvenor-testhost` (the client with the local backend turned off), each run in a folder of its own
with an iris-sized table (150 rows, 4 columns, 3 classes). First each of the N folders (default 8)
is compiled alone, one after the other; then all N are started together. Goal: together they end
within 1.3 x the sum of their times alone. Then a run is killed with SIGKILL while it holds the
account and another waits; goal: the waiting run is let in (its startrpc answered 200) within 90 s
of the kill. Prints the machine's load (`uptime`) first and last, and each figure.
"""
import argparse
import hashlib
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

EMAIL = 'bench@example.org'
PASSWORD = 'bench password'


def iris_sized_table():
    rng = random.Random(4)
    lines = ['a,b,c,d,T']
    for i in range(150):
        label = i % 3
        lines.append(','.join('%.1f' % (rng.gauss(2 + label, 0.6)) for _ in range(4)) + ',k%d' % label)
    return '\n'.join(lines) + '\n'


class Service:
    def __init__(self, build, root):
        self.state = os.path.join(root, 'state')
        program = os.path.join(build, 'quvenor-cloud')
        subprocess.run([program, '-statedir', self.state, '-adduser', EMAIL], input=PASSWORD + '\n', text=True,
                       check=True, stdout=subprocess.DEVNULL)
        self.console = open(os.path.join(root, 'cloud.console'), 'w+')
        self.process = subprocess.Popen([program, '-port', '0', '-statedir', self.state, '-backend',
                                         os.path.join(build, 'ostrelle-server')], stdout=self.console,
                                        stderr=subprocess.STDOUT)
        for _ in range(3000):
            self.console.seek(0)
            found = re.search(r'running on https://localhost:(\d+)\n', self.console.read())
            if found:
                self.port = int(found.group(1))
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.01)
        self.console.seek(0)
        sys.exit('quvenor-cloud did not start:\n' + self.console.read())

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)

    def started(self):
        """How many startrpc requests were answered 200 so far."""
        with open(os.path.join(self.state, 'requests.log')) as log:
            return sum(1 for line in log if line.strip() and json.loads(line)['path'].endswith('/startrpc')
                       and json.loads(line)['status'] == 200)


class Runs:
    def __init__(self, build, root, service):
        self.testhost = os.path.join(build, 'quvenor-testhost')
        self.root = root
        self.service = service
        self.env = dict(os.environ, QUVENOR_TESTHOST_CANLOCAL='0', OMP_NUM_THREADS='1',
                        QUVENOR_TESTHOST_CA_FILE=os.path.join(service.state, 'pem', 'ca.pem'),
                        ZMKLOGIN='%s %s localhost' % (EMAIL, hashlib.md5(PASSWORD.encode()).hexdigest()))

    def folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, 'iris.csv'), 'w') as table:
            table.write(iris_sized_table())
        return path

    def start(self, folder):
        return subprocess.Popen([self.testhost, 'iris.csv', '-target', 'T', '-y', '-server', 'localhost', '-port',
                                 str(self.service.port)], cwd=folder, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def run(self, folder):
        began = time.monotonic()
        status = self.start(folder).wait()
        if status != 0:
            sys.exit('a run in %s ended %d' % (folder, status))
        return time.monotonic() - began


def load():
    return subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('build')
    parser.add_argument('--runs', type=int, default=8)
    parser.add_argument('--skip-kill', action='store_true')
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    print('load before:', load())
    with tempfile.TemporaryDirectory(prefix='cloud-queue-') as root:
        service = Service(build, root)
        try:
            runs = Runs(build, root, service)
            folders = [runs.folder('run%d' % i) for i in range(args.runs)]
            alone = [runs.run(folder) for folder in folders]
            print('alone: %s s, sum %.1f s' % (' '.join('%.1f' % t for t in alone), sum(alone)))
            began = time.monotonic()
            together = [runs.start(folder) for folder in folders]
            statuses = [p.wait() for p in together]
            took = time.monotonic() - began
            ratio = took / sum(alone)
            print('together: %d runs, statuses %s, %.1f s, %.2f x the sum alone (goal: at most 1.3): %s' %
                  (len(folders), sorted(set(statuses)), took, ratio,
                   'met' if ratio <= 1.3 and set(statuses) == {0} else 'MISSED'))
            if not args.skip_kill:
                holder_folder, waiter_folder = runs.folder('holder'), runs.folder('waiter')
                before = service.started()
                holder = runs.start(holder_folder)
                while service.started() == before:
                    time.sleep(0.05)
                waiter = runs.start(waiter_folder)
                time.sleep(2)  # the holder builds, the waiter's start waits in the service
                os.killpg(holder.pid, signal.SIGKILL)
                holder.wait()
                killed = time.monotonic()
                while service.started() == before + 1 and waiter.poll() is None:
                    time.sleep(0.1)
                let_in = time.monotonic() - killed
                status = waiter.wait()
                print('after a SIGKILL of the holder: the waiting run let in after %.1f s (goal: at most 90 s), '
                      'ended %d: %s' % (let_in, status, 'met' if let_in <= 90 and status == 0 else 'MISSED'))
        finally:
            service.stop()
    print('load after:', load())


if __name__ == '__main__':
    main()
