#!/usr/bin/python3
"""A stand-in backend server for the cloud service tests: takes the backend server's options,
records how it was started, and serves two XML-RPC methods over TLS with the given key pair:
about() and files(token), the names in the token's user folder (found through RPCSERVER_USERDB).
It serves on the socket and with the key that the service hands in (RPCSERVER_LISTEN_FD,
RPCSERVER_KEY_FD). FAKE_BACKEND_MODE=exit makes it end at once, as a backend that cannot start
does; =slow makes it take two seconds before it listens."""
import argparse
import hashlib
import json
import os
import signal
import socket
import ssl
import sys
import tempfile
import time
from xmlrpc.server import SimpleXMLRPCServer

parser = argparse.ArgumentParser()
parser.add_argument('-port', type=int, required=True)
parser.add_argument('-local', action='store_true')
parser.add_argument('-usersdir', required=True)
parser.add_argument('-pemdir', required=True)
parser.add_argument('-logdir', required=True)
args = parser.parse_args()
# A sandbox's first process gets only the signals it handles; the backend server handles SIGTERM.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

print(json.dumps({'argv': sys.argv[1:], 'userdb': os.environ.get('RPCSERVER_USERDB'), 'pid': os.getpid(),
                  'stdin': os.path.realpath('/proc/self/fd/0')}), flush=True)
if os.environ.get('FAKE_BACKEND_MODE') == 'exit':
    sys.exit(1)
if os.environ.get('FAKE_BACKEND_MODE') == 'slow':
    time.sleep(2)


def user_of(token):
    digest = hashlib.sha256(token.encode()).hexdigest()
    with open(os.environ['RPCSERVER_USERDB']) as users:
        for line in users.read().splitlines()[1:]:
            userid, _email, _pwhash, stored = line.split(',')
            if digest in stored.split(';'):
                return userid
    raise PermissionError('token refused')


def files(token):
    return sorted(os.listdir(os.path.join(args.usersdir, user_of(token))))


server = SimpleXMLRPCServer(('localhost', 0), logRequests=False, bind_and_activate=False)
server.socket.close()
server.socket = socket.socket(fileno=int(os.environ['RPCSERVER_LISTEN_FD']))
server.socket.listen()
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
# The key is read from its descriptor, as the backend server does: the key file itself is the
# service's, which the sandbox's uid may not open.
with os.fdopen(int(os.environ['RPCSERVER_KEY_FD']), 'rb') as handed, tempfile.NamedTemporaryFile() as key:
    key.write(handed.read())
    key.flush()
    context.load_cert_chain(os.path.join(args.pemdir, 'fullchain.pem'), key.name)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.register_function(lambda: 'fake backend', 'about')
server.register_function(files, 'files')
server.serve_forever()
