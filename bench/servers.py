"""Starting the programs' servers for the benchmark scripts."""

import os
import socket
import time

from timing import load


def free_port():
    with socket.socket() as sock:
        sock.bind(('127.0.0.1', 0))
        return sock.getsockname()[1]


def wait_for(path, text, process, seconds=60):
    """Waits until the console file `path` of the started `process` holds `text`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path) and text in open(path).read():
            return
        if process.poll() is not None:
            break
        time.sleep(0.02)
    raise RuntimeError('%s did not start:\n%s' % (process.args[0], open(path).read()))


def now_and_before(run, args):
    """`run` on the build `args.build` ('now'), then on `args.before` when given ('before'), between
    two load lines."""
    print('load:', load())
    run(args.build, 'now', args)
    if args.before:
        run(args.before, 'before', args)
    print('load:', load())
