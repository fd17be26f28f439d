// Request framing on both servers of src/net, through raw TLS sockets: a request whose framing
// another reader could take otherwise (duplicate or malformed lengths, transfer codings other
// than a final "chunked", folded or NUL-holding headers, both lengths at once, oversized chunk
// sizes, lines that end in a bare LF or CR, a request line without an HTTP/1 version) is answered 400 and its connection closed, so that no byte of it runs as a request; a
// chunked body with trailer fields is served, the trailer never running as a request.
#include <gtest/gtest.h>

#include "cloud_harness.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloudservice::testing {
namespace {

#ifdef QUVENOR_HAVE_OSTRELLE_SERVER
// Most cases send a request with doubtful framing and, in the same bytes, a complete GET after it.
// With "Content-Length: 0" and a second length of n, one reader takes the GET as the next request
// and another as the body. If a server let it run, a second status would show up in the reply, so
// exactly one 400 and a closed connection is the only good outcome. In the cases of line ends and
// versions the request itself is the doubtful part.
TEST(RequestFraming, BothServersRefuseFramingThatCouldSmuggleARequest) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "ada\n").out, "u1\n");
    // The real backend is needed here: startrpc starts it and gives its port, and the script then
    // runs the same cases against both servers.
    RunningCloud cloud(state, {"-backend", quvenor::testing::build_dir() + "/ostrelle-server"});
    // Each case gets a connection of its own. Only an orderly end of the stream counts as closed:
    // a timeout or a reset is reported as open. The smuggled GET asks for the connection to be
    // closed, so that a server that served it would end the reading too. The chunk size of 21
    // digits is a 1 and twenty zeros in hexadecimal, 2 to the power of 80; kept in 64 bits it
    // would wrap to 0, the size that ends a body, and the bytes after it would be free to run.
    const std::string out = cloud.python(R"(
import re, socket, time, xmlrpc.client
token = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
rpcport = cloud.user('u1', token, 'startrpc')[1]['rpcport']

def replies(port, data):
    """The statuses of the replies to `data` sent at once, and whether the server then closed."""
    with cloud.context.wrap_socket(socket.create_connection(('localhost', port), timeout=20),
                                   server_hostname='localhost') as sock:
        sock.sendall(data)
        got = b''
        until = time.monotonic() + 20
        try:
            while time.monotonic() < until:
                part = sock.recv(65536)
                if not part:
                    return re.findall(rb'HTTP/1\.1 (\d{3})', got), 'closed'
                got += part
        except (socket.timeout, ConnectionResetError):
            pass
        return re.findall(rb'HTTP/1\.1 (\d{3})', got), 'open'

for name, port, path, body in [('cloud', cloud.port, '/v0/ping', b''),
                               ('backend', rpcport, '/RPC2', xmlrpc.client.dumps((), 'about').encode())]:
    # A request that runs only when framing lets body bytes through as a request of their own.
    smuggled = b'GET ' + path.encode() + b' HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n'
    n = str(len(smuggled)).encode()
    head = b'POST ' + path.encode() + b' HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\n'
    chunked = b'Transfer-Encoding: chunked\r\n\r\n'
    cases = [
        ('two lengths, 0 and the body', head + b'Content-Length: 0\r\nContent-Length: ' + n + b'\r\n\r\n' + smuggled),
        ('a length with a sign', head + b'Content-Length: +' + n + b'\r\n\r\n' + smuggled),
        ('a hexadecimal length', head + b'Content-Length: 0x10\r\n\r\n' + smuggled),
        ('chunked, identity', head + b'Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n' + smuggled),
        ('two transfer codings', head + b'Transfer-Encoding: identity\r\n' + chunked + b'0\r\n\r\n' + smuggled),
        ('a folded transfer coding', head + b'Transfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n' + smuggled),
        ('a chunk size of 21 digits', head + chunked + b'1' + b'0' * 20 + b'\r\n' + smuggled),
        ('a NUL in a header', head + b'X-Note: a\0b\r\nContent-Length: 0\r\n\r\n' + smuggled),
        ('both lengths', head + b'Content-Length: 5\r\n' + chunked + b'0\r\n\r\n' + smuggled),
        # Heads whose lines end otherwise than in CRLF, and a request of HTTP/0.9.
        ('bare LF line ends', smuggled.replace(b'\r\n', b'\n')),
        ('CR line ends', smuggled.replace(b'\r\n', b'\r')),
        ('a header with a bare LF', head + b'X-Note: a\nContent-Length: 0\r\n\r\n' + smuggled),
        ('HTTP/0.9', b'GET ' + path.encode() + b'\r\n'),
        ('HTTP/2.0', smuggled.replace(b'HTTP/1.1', b'HTTP/2.0')),
    ]
    for case, data in cases:
        print(name, case, *replies(port, data))
    # Trailer fields end the body and are dropped; the request after them is served in turn. The
    # cloud takes a body only with an upload.
    trailer = b'X-Trailer: ' + smuggled.split(b'\r\n')[0] + b'\r\n'
    if name == 'cloud':
        form = (b'--b\r\nContent-Disposition: form-data; name="file"; filename="t"\r\n\r\nx\r\n--b--\r\n')
        chunks = b'%x\r\n' % len(form) + form + b'\r\n'
        served = (b'POST /v0/users/u1/upload HTTP/1.1\r\nHost: localhost\r\ntoken: ' + token.encode() +
                  b'\r\nContent-Type: multipart/form-data; boundary=b\r\n' + chunked + chunks + b'0\r\n' + trailer +
                  b'\r\n')
    else:
        served = head + b'Connection: close\r\n' + chunked + b'%x\r\n' % len(body) + body + b'\r\n0\r\n' + trailer + b'\r\n'
    print(name, 'trailer fields', *replies(port, served + (smuggled if name == 'cloud' else b'')))
    # The servers go on answering.
    print(name, 'then', *replies(port, smuggled if name == 'cloud' else head + b'Content-Length: ' +
                                 str(len(body)).encode() + b'\r\nConnection: close\r\n\r\n' + body))
)");
    // The expected text is built in the order in which the script prints: for each server its
    // refused cases, then the trailer fields, then the last request.
    std::string expected;
    for (const std::string server : {"cloud", "backend"}) {
        // These names repeat those of the script's cases, in the same order; a case added or
        // renamed there has to be changed here too.
        for (const std::string c : {"two lengths, 0 and the body", "a length with a sign", "a hexadecimal length",
                                    "chunked, identity", "two transfer codings", "a folded transfer coding",
                                    "a chunk size of 21 digits", "a NUL in a header", "both lengths",
                                    "bare LF line ends", "CR line ends", "a header with a bare LF", "HTTP/0.9",
                                    "HTTP/2.0"})
            expected += server + " " + c + " [b'400'] closed\n";
        // The trailer's value is a request line, which would add a reply if it ran. The cloud
        // gives two statuses because an ordinary ping follows the upload on the same connection;
        // the backend's request asks for the close itself and is sent alone, so one.
        expected += server + " trailer fields " + (server == "cloud" ? "[b'200', b'200'] closed\n" : "[b'200'] closed\n");
        // A plain request on a new connection shows that the refusals before it did no lasting
        // harm to the server.
        expected += server + " then [b'200'] closed\n";
    }
    EXPECT_EQ(out, expected);
    // Status 0 shows that the service outlived all these requests and still ends in order.
    EXPECT_EQ(cloud.stop(), 0);
}
#endif

// A chunked upload is stored whatever the size of its chunks, one byte each included.
TEST(RequestFraming, ChunkedUploadsOfTinyChunksAreStored) {
    // The same content goes up with four chunk sizes and is fetched back to be compared byte for
    // byte, since a status of 200 alone would not show that the chunks were put together rightly.
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts_to(state, {"ada@example.org"});
    RunningCloud cloud(state);
    // With a size of 1 each body byte takes six on the wire: the digit 1, CR LF, the byte, CR LF.
    // So 40000 bytes of content become more than 240000, and the multipart boundary arrives cut
    // into single bytes. The sizes 2 and 5 cut it in other places. Each size has a file name of
    // its own, so that a file stored earlier cannot pass for a later one. "Connection: close" is
    // what lets the reading loop end.
    const std::string out = cloud.python(R"(
import socket, zlib
token = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
content = os.urandom(40000)
def upload(size, name):
    body = (b'--b\r\nContent-Disposition: form-data; name="file"; filename="%s"\r\n\r\n' % name.encode() +
            content + b'\r\n--b--\r\n')
    chunks = b''.join(b'%x\r\n%s\r\n' % (len(body[i:i + size]), body[i:i + size]) for i in range(0, len(body), size))
    head = ('POST /v0/users/u1/upload HTTP/1.1\r\nHost: localhost\r\ntoken: %s\r\nConnection: close\r\n'
            'Content-Type: multipart/form-data; boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n' % token).encode()
    with cloud.context.wrap_socket(socket.create_connection(('localhost', cloud.port), timeout=30),
                                   server_hostname='localhost') as sock:
        sock.sendall(head + chunks + b'0\r\n\r\n')
        reply = b''
        while (part := sock.recv(65536)):
            reply += part
    stored = cloud.call('GET', '/users/u1/download', headers={'token': token}, query={'file': name})
    return reply.split(b'\r\n')[0].decode(), stored == (200, content)
for size in (1, 2, 5, 4096):
    print(size, *upload(size, 'c%d' % size))
)");
    // One line for each size: the status line of the upload, and whether the download gave back
    // status 200 and the same content.
    EXPECT_EQ(out, "1 HTTP/1.1 200 OK True\n2 HTTP/1.1 200 OK True\n5 HTTP/1.1 200 OK True\n4096 HTTP/1.1 200 OK True\n");
    EXPECT_EQ(cloud.stop(), 0);
}

}  // namespace
}  // namespace quvenor::cloudservice::testing
