#!/usr/bin/python3
"""The backend server's memory while it reads many large XML-RPC requests at once.

    bench/xmlrpc_memory_bench.py BUILD_DIR [BEFORE_BUILD_DIR] [--parallel N]

Starts `ostrelle-server -nossl` of BUILD_DIR and measures its resident memory while N clients
(default 64) each send one 1 MiB request at the same time, for each body:

- 125,000 `<value/>` in one `<array>` (no login needed: the call is `version`);
- the largest such array the server reads (100,000 elements in all, the request's own included).

Prints the idle backend's resident memory, the peak (sampled every 2 ms from /proc, and VmHWM)
above it, the time until every client had its answer, and what the first client was answered.
With BEFORE_BUILD_DIR the same runs follow with its server. Prints the machine's load (`uptime`)
first and last.
"""
import argparse
import http.client
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import xmlrpc.client

from servers import free_port, now_and_before, wait_for

HEAD = b'<?xml version="1.0"?><methodCall><methodName>version</methodName><params><param><value><array><data>'
TAIL = b'</data></array></value></param></params></methodCall>'
# The request's own elements: methodCall, methodName, params, param, value, array, data.
OWN_ELEMENTS = 7


def body(values):
    return HEAD + b'<value/>' * values + TAIL


def memory(pid):
    """(VmRSS, VmHWM) of `pid` in bytes."""
    fields = {}
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            name, _, value = line.partition(':')
            if name in ('VmRSS', 'VmHWM'):
                fields[name] = int(value.split()[0]) * 1024
    return fields['VmRSS'], fields['VmHWM']


def post(port, data, answers):
    connection = http.client.HTTPConnection('localhost', port, timeout=300)
    connection.request('POST', '/RPC2', body=data, headers={'Content-Type': 'text/xml'})
    reply = connection.getresponse().read()
    try:
        xmlrpc.client.loads(reply)
        answers.append('result')
    except xmlrpc.client.Fault as fault:
        answers.append(fault.faultString)


def measure(label, server, port, values, parallel):
    data = body(values)
    idle, _ = memory(server.pid)
    peak = idle
    answers = []
    clients = [threading.Thread(target=post, args=(port, data, answers)) for _ in range(parallel)]
    started = time.monotonic()
    for client in clients:
        client.start()
    while any(client.is_alive() for client in clients):
        peak = max(peak, memory(server.pid)[0])
        time.sleep(0.002)
    took = time.monotonic() - started
    for client in clients:
        client.join()
    _, high_water = memory(server.pid)
    mib = 1 << 20
    print('%-7s %3d x %7d values (%.2f MiB each): idle %6.1f MiB, peak +%7.1f MiB (VmHWM +%7.1f MiB), %5.2f s; %s' %
          (label, parallel, values, len(data) / mib, idle / mib, (peak - idle) / mib, (high_water - idle) / mib,
           took, answers[0][:80] if answers else 'no answer'))


def run(build, label, args):
    folder = tempfile.mkdtemp(prefix='xmlrpc-memory-')
    for sub in ('users', 'logs', 'pem'):
        os.makedirs(os.path.join(folder, sub))
    users = os.path.join(folder, 'users.csv')
    with open(users, 'w') as f:
        f.write('userid,email,pwhash,token\n')
    port = free_port()
    output = os.path.join(folder, 'out.txt')
    # A fresh server for each body, so that each peak starts from the same idle process.
    for values in (125_000, 100_000 - OWN_ELEMENTS):
        server = subprocess.Popen(
            [os.path.join(build, 'ostrelle-server'), '-local', '-nossl', '-port', str(port), '-pemdir',
             os.path.join(folder, 'pem'), '-usersdir', os.path.join(folder, 'users'), '-logdir',
             os.path.join(folder, 'logs')],
            stdout=open(output, 'w'), stderr=subprocess.STDOUT, env=dict(os.environ, RPCSERVER_USERDB=users))
        try:
            wait_for(output, 'RPC server running on:', server)
            # One small call first, so that the idle figure includes what any first call sets up.
            xmlrpc.client.ServerProxy('http://localhost:%d/RPC2' % port).version()
            measure(label, server, port, values, args.parallel)
        finally:
            server.terminate()
            server.wait(30)
    shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build')
    parser.add_argument('before', nargs='?')
    parser.add_argument('--parallel', type=int, default=64)
    args = parser.parse_args()
    now_and_before(run, args)


if __name__ == '__main__':
    sys.exit(main())
