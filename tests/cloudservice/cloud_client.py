"""The oracle client of the cloud service tests: Python's http.client and ssl for the service,
xmlrpc.client for the backends it starts."""
import hashlib
import http.client
import json
import os
import resource
import ssl
import urllib.parse
import uuid
import xmlrpc.client


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Cloud:
    def __init__(self, port, statedir):
        self.port = port
        self.statedir = statedir
        self.context = ssl.create_default_context(cafile=os.path.join(statedir, 'pem', 'ca.pem'))
        self.timeout = 60  # seconds for each request

    def call(self, method, path, headers=None, body=None, query=None):
        """(status, body bytes) of one request to /v0 + path."""
        connection = http.client.HTTPSConnection('localhost', self.port, context=self.context, timeout=self.timeout)
        target = '/v0' + path + ('' if query is None else '?' + urllib.parse.urlencode(query))
        connection.request(method, target, body=body, headers=headers or {})
        reply = connection.getresponse()
        data = reply.read()
        connection.close()
        return reply.status, data

    def json(self, method, path, **kwargs):
        status, data = self.call(method, path, **kwargs)
        return status, json.loads(data)

    def email_login(self, email, digest):
        return self.json('GET', '/login', headers={'activity': 'email_login', 'login': email, 'hash': digest})

    def user(self, userid, token, action, query=None):
        return self.json('GET', '/users/%s/%s' % (userid, action), headers={'token': token}, query=query)

    def upload(self, userid, token, filename, content, dirname=None):
        boundary = uuid.uuid4().hex
        body = ('--%s\r\nContent-Disposition: form-data; name="file"; filename="%s"\r\n'
                'Content-Type: application/octet-stream\r\n\r\n' % (boundary, filename)).encode()
        body += content + ('\r\n--%s--\r\n' % boundary).encode()
        headers = {'token': token, 'Content-Type': 'multipart/form-data; boundary=' + boundary}
        return self.json('POST', '/users/%s/upload' % userid, headers=headers, body=body,
                         query=None if dirname is None else {'dirname': dirname})

    def backend(self, rpcport):
        return xmlrpc.client.ServerProxy('https://localhost:%d/RPC2' % rpcport, context=self.context)


def probe_upload(cloud, userid, token, length, wait=5.0):
    """Sends the head of an upload of `length` bytes and the first part's header, and tells the
    service's verdict: (status, its JSON) when it refuses at once, None when it reads on."""
    import socket
    head = ('POST /v0/users/%s/upload HTTP/1.1\r\nHost: localhost\r\ntoken: %s\r\n'
            'Content-Type: multipart/form-data; boundary=b\r\nContent-Length: %d\r\n\r\n'
            '--b\r\nContent-Disposition: form-data; name="file"; filename="probe"\r\n\r\n'
            % (userid, token, length)).encode()
    with cloud.context.wrap_socket(socket.create_connection(('localhost', cloud.port), timeout=30),
                                   server_hostname='localhost') as sock:
        sock.sendall(head)
        sock.settimeout(wait)
        reply = b''
        while True:
            try:
                data = sock.recv(65536)
            except TimeoutError:
                return None
            if not data:
                break
            reply += data
            end = reply.find(b'\r\n\r\n')
            if end >= 0:
                length_line = [line for line in reply[:end].split(b'\r\n') if line.lower().startswith(b'content-length:')]
                if length_line and len(reply) - end - 4 >= int(length_line[0].split(b':')[1]):
                    break
        status = int(reply.split(b' ')[1])
        return status, json.loads(reply[reply.find(b'\r\n\r\n') + 4:])


def open_files_to_the_hard_limit():
    """Lets this process open as many files as its hard limit allows: a flood of connections."""
    _, most = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))


def peak_mib(pid):
    """The most resident memory the process `pid` has held so far, in MiB."""
    with open('/proc/%d/status' % pid) as status:
        return next(int(line.split()[1]) for line in status if line.startswith('VmHWM:')) >> 10


def spool_files(pid, *uploads):
    """How many files of the folders `uploads` the process `pid` holds open: the bodies it spools."""
    fds = '/proc/%d/fd' % pid
    held = 0
    for fd in os.listdir(fds):
        try:
            held += os.readlink(os.path.join(fds, fd)).startswith(tuple(folder + '/' for folder in uploads))
        except FileNotFoundError:  # closed meanwhile
            pass
    return held


def upload_folders(cloud):
    """The folders in which the service receives uploads: its uploads/, and the uploads/ of each
    account's own file system, where she has one."""
    import glob
    return [os.path.join(cloud.statedir, 'uploads')] + glob.glob(os.path.join(cloud.statedir, 'spaces', '*', 'uploads'))


class Bystander:
    """Another account served while an attack runs: every 0.2 s a login, a 64 KiB upload, its
    download and its crc32, in a thread of its own, until stop(), which tells how many rounds ran,
    the requests that were not answered 200, and the longest request in seconds."""

    def __init__(self, cloud, email, password, userid):
        import threading
        self.cloud = Cloud(cloud.port, cloud.statedir)
        self.cloud.timeout = 10
        self.email, self.password, self.userid = email, password, userid
        self.rounds, self.failures, self.longest = 0, [], 0.0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _timed(self, name, call):
        import time
        started = time.monotonic()
        try:
            status, reply = call()
        except (OSError, http.client.HTTPException, ValueError) as e:
            status, reply = type(e).__name__, None
        self.longest = max(self.longest, time.monotonic() - started)
        if status != 200:
            self.failures.append((name, status, reply.get('error') if isinstance(reply, dict) else reply))
        return reply

    def _run(self):
        content = os.urandom(64 << 10)
        while not self.stopping.is_set():
            login = self._timed('login', lambda: self.cloud.email_login(self.email, md5(self.password)))
            if login:
                token = login['token']
                self._timed('upload', lambda: self.cloud.upload(self.userid, token, 'own.bin', content))
                self._timed('download', lambda: self.cloud.call('GET', '/users/%s/download' % self.userid,
                                                                headers={'token': token}, query={'file': 'own.bin'}))
                self._timed('crc32', lambda: self.cloud.user(self.userid, token, 'crc32', {'file': 'own.bin'}))
            self.rounds += 1
            self.stopping.wait(0.2)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        return self.rounds, self.failures, self.longest


def cloud_compile(cloud, testhost, box, email=None, password=None):
    """Compiles the table f.csv of the folder `box` on the cloud road of this service as the account
    `email` (none: the default account of the build's settings), with the test host program
    `testhost`: (its exit status, whether a.py came)."""
    import subprocess
    env = {'PATH': '/usr/bin:/bin', 'HOME': box, 'LANG': 'C.UTF-8', 'OMP_NUM_THREADS': '1',
           'QUVENOR_TESTHOST_CANLOCAL': '0', 'QUVENOR_TESTHOST_CA_FILE': os.path.join(cloud.statedir, 'pem', 'ca.pem')}
    if email is not None:
        env['ZMKLOGIN'] = '%s %s localhost' % (email, md5(password))
    compiled = subprocess.run([testhost, 'f.csv', '-target', 'T', '-f', 'DT', '-y', '-server', 'localhost',
                               '-port', str(cloud.port)], cwd=box, env=env, capture_output=True, timeout=180)
    return compiled.returncode, os.path.exists(os.path.join(box, 'a.py'))
