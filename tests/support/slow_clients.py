"""Hostile clients for the servers' tests: connections that never send a byte, and connections
that trickle a request one byte a second (after their TLS handshake when a context is given),
for 30 seconds at most. Each records after how many seconds the server closed it."""
import resource
import select
import socket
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
