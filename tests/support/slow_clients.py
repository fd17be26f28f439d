"""Hostile clients for the servers' tests: connections that never send a byte, and connections
that trickle a request one byte a second (after their TLS handshake when a context is given),
for 30 seconds at most. Each records after how many seconds the server closed it."""
import resource
import select
import socket
import ssl
import threading
import time

REQUEST = (b'POST /RPC2 HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\nContent-Length: 200\r\n\r\n' +
           b'<' * 200)


def closed_within(sock, seconds):
    """Whether the server closes `sock` within `seconds`."""
    readable, _, _ = select.select([sock], [], [], seconds)
    if not readable:
        return False
    try:
        return sock.recv(4096) == b''
    except OSError:
        return True


class SlowClients:
    def __init__(self, port, idle, trickling, context=None):
        # Each connection is an open file; the soft limit may be as low as 1024.
        _, most = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))
        self.port = port
        self.started = time.monotonic()
        self.idle = [socket.create_connection(('localhost', port)) for _ in range(idle)]
        self.trickle_cut = []
        self.threads = [threading.Thread(target=self._trickle, args=(context,)) for _ in range(trickling)]
        for thread in self.threads:
            thread.start()
        time.sleep(0.5)

    def _trickle(self, context, most=30):
        started = time.monotonic()
        cut = False
        try:
            sock = socket.create_connection(('localhost', self.port), timeout=60)
            if context is not None:
                sock = context.wrap_socket(sock, server_hostname='localhost')
            for byte in REQUEST[:most]:
                sock.sendall(bytes([byte]))
                cut = closed_within(sock, 1.0)
                if cut:
                    break
            sock.close()
        except OSError:
            cut = True
        self.trickle_cut.append(time.monotonic() - started if cut else float('inf'))

    def ended_within(self, seconds):
        """Whether the server closed every slow client within `seconds` of its start."""
        for thread in self.threads:
            thread.join()
        idle_closed = [closed_within(sock, max(0.0, self.started + seconds - time.monotonic())) for sock in self.idle]
        for sock in self.idle:
            sock.close()
        return all(idle_closed) and all(cut < seconds for cut in self.trickle_cut)


def answered(sock):
    """Whether the server has sent a reply on the TLS connection `sock`, or closed it; records of
    TLS alone (session tickets) are no answer."""
    if not select.select([sock], [], [], 0)[0]:
        return False
    timeout = sock.gettimeout()
    sock.settimeout(0.0)
    try:
        sock.recv(65536)
        return True
    except ssl.SSLWantReadError:
        return False
    except OSError:
        return True
    finally:
        sock.settimeout(timeout)


class SlowUploads:
    """Uploads that announce a large body and send it slowly: `count` connections for each of
    `tokens`, each sending the head of an upload of `length` bytes to `userid`'s folder, `first`
    bytes of the body at once and then `rate` bytes a second, until stop(). Each records how it
    ended: 'refused' when the server answered or closed it, 'sending' while it still sends."""

    def __init__(self, port, context, userid, tokens, count, length=150 << 20, first=1100 << 10, rate=20 << 10):
        _, most = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))
        self.stopping = threading.Event()
        self.ended = {}
        self.threads = []
        for token in tokens:
            for n in range(count):
                head = ('POST /v0/users/%s/upload HTTP/1.1\r\nHost: localhost\r\ntoken: %s\r\n'
                        'Content-Type: multipart/form-data; boundary=b\r\nContent-Length: %d\r\n\r\n'
                        % (userid, token, length)).encode()
                body = b'--b\r\nContent-Disposition: form-data; name="file"; filename="slow%d"\r\n\r\n' % n
                thread = threading.Thread(target=self._send, args=(port, context, (token, n), head, body, first, rate),
                                          daemon=True)
                self.threads.append(thread)
        for thread in self.threads:
            thread.start()

    def _send(self, port, context, key, head, body, first, rate):
        self.ended[key] = 'sending'
        try:
            with context.wrap_socket(socket.create_connection(('localhost', port), timeout=30),
                                     server_hostname='localhost') as sock:
                sock.sendall(head + body + b'x' * (first - len(body)))
                while not self.stopping.is_set():
                    if answered(sock):
                        break
                    sock.sendall(b'x' * rate)
                    self.stopping.wait(1.0)
                else:
                    return
        except OSError:
            pass
        self.ended[key] = 'refused'

    def stop(self):
        """Ends the uploads and tells how many of each token's were refused and how many still sent."""
        self.stopping.set()
        for thread in self.threads:
            thread.join()
        counts = {}
        for (token, _), how in self.ended.items():
            counts.setdefault(token, {}).setdefault(how, 0)
            counts[token][how] += 1
        return counts
