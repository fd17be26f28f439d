#!/usr/bin/python3
"""Calls answered beside many idle and trickling connections, over TLS with real sockets.

    bench/slow_clients_bench.py BUILD_DIR [BEFORE_BUILD_DIR] [--idle N] [--trickling N] [--seconds S]

Starts `quvenor-cloud` and an `ostrelle-server` of BUILD_DIR (its key pair is the service's).
For each of the two, a helper process keeps N idle connections open (connected, never a byte, not
even a TLS hello; each opened again as soon as the server closes it) and N trickling ones (TLS
handshake, then one byte of a request a second; opened again once closed), while this process
calls `version()` of the backend, or GET /v0/ping of the service, one call after another for S
seconds. Prints, per program, how many calls were made, the median, 99th percentile and longest
call, and how many took longer than 0.5 s. With BEFORE_BUILD_DIR the same runs follow with its
programs. A call that takes longer than 60 s counts as failed. Prints the machine's load
(`uptime`) first and last.
"""
import argparse
import multiprocessing
import os
import resource
import selectors
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request
import xmlrpc.client

from servers import free_port, now_and_before, wait_for

TRICKLE = (b'POST /RPC2 HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\nContent-Length: 200\r\n\r\n' +
           b'<' * 200)
CALL_TIMEOUT = 60.0


def pressure(port, cafile, idle, trickling, ready, stop):
    """Keeps `idle` idle and `trickling` trickling connections open until `stop` is set."""
    _, most = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))
    context = ssl.create_default_context(cafile=cafile)
    selector = selectors.DefaultSelector()
    trickles = {}  # socket: bytes sent

    def open_idle():
        sock = socket.create_connection(('localhost', port))
        selector.register(sock, selectors.EVENT_READ, 'idle')

    def open_trickle():
        try:
            sock = context.wrap_socket(socket.create_connection(('localhost', port), timeout=10),
                                       server_hostname='localhost')
        except OSError:
            return False
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_READ, 'trickle')
        trickles[sock] = 0
        return True

    for _ in range(idle):
        open_idle()
    for _ in range(trickling):
        open_trickle()
    ready.set()
    next_byte = time.monotonic() + 1.0
    reopen = 0
    while not stop.is_set():
        for key, _ in selector.select(timeout=max(0.0, min(0.2, next_byte - time.monotonic()))):
            sock = key.fileobj
            try:
                closed = sock.recv(4096) == b''
            except ssl.SSLWantReadError:
                closed = False
            except OSError:
                closed = True
            if closed:
                selector.unregister(sock)
                sock.close()
                if key.data == 'idle':
                    open_idle()
                else:
                    del trickles[sock]
                    reopen += 1
        while reopen and open_trickle():
            reopen -= 1
        if time.monotonic() >= next_byte:
            next_byte += 1.0
            for sock, sent in list(trickles.items()):
                try:
                    sock.send(TRICKLE[sent % len(TRICKLE):][:1])
                    trickles[sock] = sent + 1
                except (ssl.SSLWantWriteError, ssl.SSLWantReadError):
                    pass
                except OSError:
                    pass


def measure(name, port, cafile, call, args):
    ready = multiprocessing.Event()
    stop = multiprocessing.Event()
    helper = multiprocessing.Process(target=pressure, args=(port, cafile, args.idle, args.trickling, ready, stop))
    helper.start()
    ready.wait()
    socket.setdefaulttimeout(CALL_TIMEOUT)
    times, failed = [], 0
    ended = time.monotonic() + args.seconds
    while time.monotonic() < ended:
        started = time.monotonic()
        try:
            call()
            times.append(time.monotonic() - started)
        except OSError:
            failed += 1
    stop.set()
    helper.join()
    times.sort()
    if not times:
        print('%-34s no call answered (%d failed)' % (name, failed))
        return
    print('%-34s %5d calls, median %.3f s, 99th %.3f s, longest %.3f s, over 0.5 s: %d, failed: %d' %
          (name, len(times), times[len(times) // 2], times[min(len(times) - 1, len(times) * 99 // 100)],
           times[-1], sum(t > 0.5 for t in times), failed))


def run(build, label, args):
    folder = tempfile.mkdtemp(prefix='slow-clients-')
    state = os.path.join(folder, 'state')
    processes = []
    try:
        console = os.path.join(folder, 'cloud.txt')
        cloud = subprocess.Popen([os.path.join(build, 'quvenor-cloud'), '-port', '0', '-statedir', state],
                                 stdout=open(console, 'w'), stderr=subprocess.STDOUT)
        processes.append(cloud)
        wait_for(console, 'running on https://localhost:', cloud)
        cloud_port = int(open(console).read().split('running on https://localhost:')[1].split()[0])
        cafile = os.path.join(state, 'pem', 'ca.pem')
        for sub in ('users', 'logs'):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        backend_port = free_port()
        output = os.path.join(folder, 'backend.txt')
        backend = subprocess.Popen(
            [os.path.join(build, 'ostrelle-server'), '-local', '-port', str(backend_port), '-pemdir',
             os.path.join(state, 'pem'), '-usersdir', os.path.join(folder, 'users'), '-logdir',
             os.path.join(folder, 'logs')],
            stdout=open(output, 'w'), stderr=subprocess.STDOUT,
            env=dict(os.environ, RPCSERVER_USERDB=os.path.join(state, 'users.csv')))
        processes.append(backend)
        wait_for(output, 'RPC server running on:', backend)
        context = ssl.create_default_context(cafile=cafile)
        connections = '%d idle, %d trickling' % (args.idle, args.trickling)
        measure('%s ostrelle-server version() (%s)' % (label, connections), backend_port, cafile,
                lambda: xmlrpc.client.ServerProxy('https://localhost:%d/RPC2' % backend_port,
                                                  context=context).version(), args)
        measure('%s quvenor-cloud ping (%s)' % (label, connections), cloud_port, cafile,
                lambda: urllib.request.urlopen('https://localhost:%d/v0/ping' % cloud_port, context=context,
                                               timeout=CALL_TIMEOUT).read(), args)
    finally:
        for process in processes:
            process.terminate()
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build')
    parser.add_argument('before', nargs='?')
    parser.add_argument('--idle', type=int, default=500)
    parser.add_argument('--trickling', type=int, default=500)
    parser.add_argument('--seconds', type=float, default=20.0)
    args = parser.parse_args()
    _, most = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))
    now_and_before(run, args)


if __name__ == '__main__':
    sys.exit(main())
