// The server program on stand-in commands, driven by Python's xmlrpc.client.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "backend/server/server_process.hpp"
#include "core/digest.hpp"
#include "core/process.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

using testing::replace_all;

// Session token of u1. Only its SHA-256 digest goes into users.csv; the scripts send the token
// itself wherever they say TOKEN.
const std::string kToken(64, 'a');
// First line of output wherever a test compares all of it, also when start-up then fails.
const std::string kBanner = "Ostrelle(tm) Backend v0.991\n";
// Follows the banner in the runs with -nossl; the TLS run and the failing starts without that
// option expect no such line.
const std::string kWarning = "Warning: -nossl: session tokens travel in the clear.\n";

// Calls one method per line and prints its result or its fault.
const std::string kClientPrelude = R"(
import ssl, sys, time, xmlrpc.client
def show(name, call):
    try:
        print(name, repr(call()))
    except xmlrpc.client.Fault as e:
        print(name, 'fault', e.faultCode, e.faultString)
    except xmlrpc.client.ProtocolError as e:
        print(name, 'http', e.errcode)
)";

// Gives each test its own temporary folder, port and users file, since gtest builds a new fixture
// object per test. A test first puts key files or marker files in place, then calls start(), talks
// to the server through client() and ends it with terminate(), after which the output file is
// complete.
class RpcServer : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so userdir and dir can be used here
    // although they are declared further down. The user folder has to exist before a test writes a
    // marker file into it.
    RpcServer() {
        std::filesystem::create_directories(userdir);
        std::filesystem::create_directories(dir.file("logs"));
        std::filesystem::create_directories(dir.file("pem"));
        // u1 has one session, stored as the digest of kToken. The row of u2 holds no digest, so u2
        // is an account that no test here can call as.
        dir.write("users.csv", "userid,email,pwhash,token_sha256\n"
                               "u1,u1@example.com,pbkdf2_sha256$600000$00ff$abcd," + core::digest::sha256_hex(kToken) + "\n"
                               "u2,u2@example.com,pbkdf2_sha256$600000$00ff$abcd,\n");
    }

    // Builds the server's command line. The test's options go last, so a test can give a flag a
    // second time after the fixture's value: PortZeroNamesThePortBound ends up with "-port N ...
    // -port 0".
    std::vector<std::string> command(const std::vector<std::string>& options, bool local = true) const {
        std::vector<std::string> argv = {FAKE_OSTRELLE_SERVER, "-port", std::to_string(port),
                                         "-usersdir", dir.file("users"), "-pemdir", dir.file("pem"),
                                         "-logdir", dir.file("logs")};
        // Goes in after the first element, because argv[0] has to stay the program's path.
        if (local) argv.insert(argv.begin() + 1, "-local");
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
    // Starts the server with the fixture's users file named in its environment and returns once it
    // reports that it runs, so a client may connect straight away. The caller owns the process;
    // dropping the pointer kills a server that was not stopped.
    std::unique_ptr<testing::ServerProcess> start(const std::vector<std::string>& options, bool local = true) {
        auto server = std::make_unique<testing::ServerProcess>(
            command(options, local), std::map<std::string, std::string>{{"RPCSERVER_USERDB", dir.file("users.csv")}},
            dir.file("out.txt"));
        // An EXPECT, as the ASSERT macros return without a value and cannot stand in a function
        // that returns one. The output so far is added to the failure message.
        EXPECT_TRUE(server->wait_for("RPC server running on: ")) << server->output();
        return server;
    }
    // Runs the prelude and the script in Python and returns what they print. The capital words are
    // replaced as plain text wherever they occur, so a script must not use them for anything else;
    // the match is case-sensitive, so "import" is not touched by PORT.
    std::string client(const std::string& script, const std::string& scheme = "http") const {
        const std::string url = scheme + "://localhost:" + std::to_string(port);
        std::string code = kClientPrelude + script;
        code = replace_all(code, "URL", "'" + url + "/RPC2'");
        code = replace_all(code, "ROOT", "'" + url + "/'");
        code = replace_all(code, "TOKEN", "'" + kToken + "'");
        code = replace_all(code, "CERT", "'" + dir.file("pem/fullchain.pem") + "'");
        // Put in without quotes, so that Python sees an integer.
        code = replace_all(code, "PORT", std::to_string(port));
        code =
            replace_all(code, "HELPERS", "'" + quvenor::testing::source_dir() + "/tests/support'");
        // The user folder has a different path in each run; shortening it to U lets the tests
        // compare against fixed text.
        return replace_all(::quvenor::testing::python(code), userdir, "U");
    }
    std::string endpoint() const { return "localhost:" + std::to_string(port); }
    // Has to run before start() when -nossl is not given: the server looks for pem/fullchain.pem
    // while starting and exits with status 1 without it, as StartUpFailures shows.
    void make_key_pair() const {
        // The certificate signs itself, so the same file serves as the client's CA file under the
        // name CERT. Python's default TLS context also checks the host name, and the clients
        // connect to localhost, so that name has to be among the alternative names.
        const auto made = core::process::run(
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1", "-keyout", dir.file("pem/privkey.pem"),
             "-out", dir.file("pem/fullchain.pem")});
        ASSERT_TRUE(made.ok()) << made.err;
    }
    // Returns the log of u1 in a form that is the same in each run: without the time at the start
    // of its lines and with the user folder as U.
    std::string log() const {
        // The multiline flag makes ^ match at the start of each line; the pattern would otherwise
        // be tied to the start of the whole text, and later lines would keep their time.
        static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ", std::regex::multiline);
        return replace_all(std::regex_replace(dir.read("logs/u1.log"), stamp, ""), userdir, "U");
    }

    ::quvenor::testing::TempDir dir;
    // Computed from dir, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    const std::string userdir = dir.file("users/u1");
    // free_port() closes its socket again before it returns, which leaves the number for the
    // server to bind.
    const int port = testing::free_port();
};

TEST_F(RpcServer, MethodsResultsAndFaults) {
    auto server = start({"-nossl"});
    // The calls from 'nosuch' on are those to be turned down: unknown methods, sessions that do
    // not match, wrong argument counts, wrong types, a path out of the user folder and a wrong URL
    // path. A token that differs in one digit gets the same fault whether it is the first digit or
    // the last. The last call fails at the HTTP level, which show() prints as 'http 404' instead
    // of a fault.
    EXPECT_EQ(client(R"(
s = xmlrpc.client.ServerProxy(URL, allow_none=True)
show('about', s.about)
show('version', s.version)
show('isBusy', s.isBusy)
show('get_model_info', lambda: s.get_model_info(TOKEN, 'model.okt'))
show('capacity', lambda: s.capacity(TOKEN, 'clean.csv', True))
show('attributeRank', lambda: s.attributeRank(TOKEN, 'clean.csv', 1, 0, '5', -1, [3, '0']))
show('rigor as text', lambda: s.estimateBuildTime(TOKEN, 'train.csv', 'val.csv', '3'))
show('whole floats', lambda: s.attributeRank(TOKEN, 'clean.csv', False, False, 5.0, 1.0, [2.0]))
show('half', lambda: s.attributeRank(TOKEN, 'clean.csv', False, False, 5.5))
show('splittrainval', lambda: s.splittrainval(TOKEN, 'clean.csv', 'train.csv', 'val.csv'))
show('lastJob', lambda: s.lastJob(TOKEN))
show('nosuch', lambda: s.nosuch(TOKEN))
show('listMethods', s.system.listMethods)
show('multicall', lambda: tuple(xmlrpc.client.MultiCall(s)()))
show('kill', s.kill)
show('refused', lambda: s.capacity('0' * 64, 'clean.csv'))
show('last digit', lambda: s.capacity(TOKEN[:-1] + 'b', 'clean.csv'))
show('first digit', lambda: s.capacity('b' + TOKEN[1:], 'clean.csv'))
show('no session', lambda: s.capacity('', 'clean.csv'))
show('missing', lambda: s.capacity(TOKEN))
show('extra', lambda: s.printModel(TOKEN, 'model.pt', True))
show('too many', lambda: s.about(1))
show('type', lambda: s.capacity(TOKEN, 5))
show('nil', lambda: s.capacity(TOKEN, None))
show('bool number', lambda: s.attributeRank(TOKEN, 'clean.csv', False, False, True))
show('text truth', lambda: s.capacity(TOKEN, 'clean.csv', 'False'))
show('outside', lambda: s.capacity(TOKEN, '../u2/clean.csv'))
show('root', lambda: xmlrpc.client.ServerProxy(ROOT).about())
)"),
              "about 'Ostrelle(tm) Backend v0.991'\n"
              "version 0.991\n"
              "isBusy False\n"
              "get_model_info 'get_model_info U/model.okt\\n'\n"
              "capacity 'capacity -inputfile U/clean.csv -json\\n'\n"
              "attributeRank 'attribute_select U/clean.csv U/clean.csv -json -k 5 -keep 3,0\\n'\n"
              "rigor as text 'predict_build_time U/train.csv U/val.csv -num_seeds 3\\n'\n"
              "whole floats 'attribute_select U/clean.csv U/clean.csv -k 5 -O 1 -keep 2\\n'\n"
              "half fault 1 <class 'ValueError'>:k must be an integer, not 5.5\n"
              "splittrainval True\n"
              "lastJob {'ended': True, 'failed': False, 'kind': '', 'reason': ''}\n"
              "nosuch fault 1 <class 'Exception'>:method \"nosuch\" is not supported\n"
              "listMethods fault 1 <class 'Exception'>:method \"system.listMethods\" is not supported\n"
              "multicall fault 1 <class 'Exception'>:method \"system.multicall\" is not supported\n"
              "kill fault 1 <class 'Exception'>:method \"kill\" is not supported\n"
              "refused fault 1 <class 'UnAuthorizedUserException'>:\n"
              "last digit fault 1 <class 'UnAuthorizedUserException'>:\n"
              "first digit fault 1 <class 'UnAuthorizedUserException'>:\n"
              "no session fault 1 <class 'UnAuthorizedUserException'>:\n"
              "missing fault 1 <class 'TypeError'>:capacity() missing 1 required positional argument: 'filename'\n"
              "extra fault 1 <class 'TypeError'>:printModel() takes 2 positional arguments but 3 were given\n"
              "too many fault 1 <class 'TypeError'>:about() takes 0 positional arguments but 1 was given\n"
              "type fault 1 <class 'TypeError'>:capacity() argument 'filename' must be str, not int\n"
              "nil fault 1 <class 'TypeError'>:capacity() argument 'filename' must be str, not NoneType\n"
              "bool number fault 1 <class 'ValueError'>:k must be an integer, not True\n"
              "text truth fault 1 <class 'ValueError'>:json must be a truth value (a boolean or an integer), not 'False'\n"
              "outside fault 1 <class 'ValueError'>:filename must be the plain name of a file in the user folder, not '../u2/clean.csv'\n"
              "root http 404\n");
    // Logs are named by user id. Nothing ran as u2, and the path into that user's folder was
    // refused, so no such log may appear.
    EXPECT_FALSE(std::filesystem::exists(dir.file("logs/u2.log")));
    // terminate() would return 128 + 15 = 143 if SIGTERM itself had ended the process, so 0 shows
    // that the server caught the signal and exited in its own way.
    EXPECT_EQ(server->terminate(), 0);
}

// Follows a failing build from the call to the log. The call returns True because the build was
// started; that it failed shows only in the status of the log's end line.
TEST_F(RpcServer, BuildsOverTlsArePolledAndLogged) {
    make_key_pair();
    dir.write("users/u1/fail", "");
    auto server = start({});
    // A build runs beside the server's calls, so the script polls isBusy until it is over. The log
    // is compared only after this returns, which means the end line has to be written by the time
    // isBusy says False.
    EXPECT_EQ(client(R"(
s = xmlrpc.client.ServerProxy(URL, context=ssl.create_default_context(cafile=CERT))
show('about', s.about)
show('build', lambda: s.buildXGBModel(TOKEN, 'train.csv', 'val.csv', 'model.pt'))
while s.isBusy():
    time.sleep(0.02)
show('isBusy', s.isBusy)
)", "https"),
              "about 'Ostrelle(tm) Backend v0.991'\nbuild True\nisBusy False\n");
    // The paths are logged in double quotes, hence the raw string; U is what log() puts in place
    // of the user folder.
    const std::string line = R"(measured_xgboost "U/model.pt" "U/train.csv" "U/val.csv")";
    EXPECT_EQ(log(), "start " + line + "\nmeasured_xgboost: working\nend " + line + ": status -1\n");
    EXPECT_EQ(server->terminate(), 0);
    // Read after terminate(), so the shut-down lines are there too. With TLS on, no warning stands
    // between the banner and the starting line.
    EXPECT_EQ(server->output(), kBanner + "Starting RPC server on: " + endpoint() + "\nRPC server running on: " +
                                    endpoint() + "\nRPCServer got signal: 15\nShutting down RPC server\n" +
                                    "Terminating RPC server running on: " + endpoint() + "\n");
}

// The bodies carry a DOCTYPE and must get a plain 400 with no XML-RPC fault in it. In the first,
// entity a has 10 characters and each of b to i repeats the one before ten times, so &i; would
// expand to 10 * 10^8 = 1,000,000,000 characters. The UTF-16 body holds the same markup in
// two-byte units, which a search for the ASCII bytes of "<!DOCTYPE" would not find.
TEST_F(RpcServer, DocumentTypesAreRefusedBeforeAnyParsing) {
    auto server = start({"-nossl"});
    // Uses http.client because ServerProxy builds its own request bodies. The closing 'then'
    // request shows that the server still answers normal calls after the refusals.
    EXPECT_EQ(client(R"(
import http.client
def post(body):
    connection = http.client.HTTPConnection('localhost', PORT, timeout=30)
    connection.request('POST', '/RPC2', body=body, headers={'Content-Type': 'text/xml'})
    reply = connection.getresponse()
    return reply.status, reply.read()
levels = '<!ENTITY a "aaaaaaaaaa">' + ''.join('<!ENTITY %s "%s">' % (chr(98 + i), ('&%s;' % chr(97 + i)) * 10)
                                                 for i in range(8))
laughs = '<?xml version="1.0"?><!DOCTYPE l [' + levels + ']><methodCall><methodName>&i;</methodName></methodCall>'
external = ('<?xml version="1.0"?><!DOCTYPE m [<!ENTITY e SYSTEM "file:///etc/passwd">]>'
            '<methodCall><methodName>about</methodName><params><param><value>&e;</value></param></params></methodCall>')
for name, body in [('laughs', laughs), ('external', external), ('utf-16', external.encode('utf-16'))]:
    status, data = post(body)
    print(name, status, b'fault' in data)
print('then', post('<?xml version="1.0"?><methodCall><methodName>about</methodName></methodCall>')[0])
)"),
              "laughs 400 False\nexternal 400 False\nutf-16 400 False\nthen 200\n");
    EXPECT_EQ(server->terminate(), 0);
}

// The XML-RPC library's trees cost some hundred bytes an element, so a request of more elements
// than the server reads is refused before they are built; the count takes in the request's own
// seven elements around the array.
TEST_F(RpcServer, RequestsOfTooManyElementsAreRefusedBeforeTheyAreRead) {
    auto server = start({"-nossl"});
    // 99993 values and the 7 elements around them make exactly 100000, which is still read: the
    // fault then comes from version(), which takes no arguments. One value more makes 100001 and
    // gets the fault about the limit. loads() raises the fault found in the reply, so show() can
    // print it.
    EXPECT_EQ(client(R"(
import http.client
def call(values):
    body = ('<?xml version="1.0"?><methodCall><methodName>version</methodName><params><param><value><array>'
            '<data>' + '<value/>' * values + '</data></array></value></param></params></methodCall>')
    connection = http.client.HTTPConnection('localhost', PORT, timeout=60)
    connection.request('POST', '/RPC2', body=body, headers={'Content-Type': 'text/xml'})
    return xmlrpc.client.loads(connection.getresponse().read())
for values in [99993, 99994, 125000]:
    show(values, lambda: call(values))
)"),
              "99993 fault 1 <class 'TypeError'>:version() takes 0 positional arguments but 1 was given\n"
              "99994 fault 1 <class 'ValueError'>:the request holds more than 100000 XML elements\n"
              "125000 fault 1 <class 'ValueError'>:the request holds more than 100000 XML elements\n");
    EXPECT_EQ(server->terminate(), 0);
}

// Two things are checked over TLS: a normal call is answered within a second while ten slow
// connections are open, and those connections are closed within 12 seconds. A server that handled
// one connection at a time would fail the first.
TEST_F(RpcServer, IdleAndTricklingClientsHoldNobodyElseUp) {
    make_key_pair();
    auto server = start({});
    // The slow clients live in a Python module under tests/support, so that folder goes on the
    // import path first. They are opened before the clock starts, so the timed call has to get
    // past them.
    EXPECT_EQ(client(R"(
sys.path.insert(0, HELPERS)
from slow_clients import SlowClients
context = ssl.create_default_context(cafile=CERT)
slow = SlowClients(PORT, idle=8, trickling=2, context=context)
started = time.monotonic()
version = xmlrpc.client.ServerProxy(URL, context=context).version()
print('version', version, time.monotonic() - started < 1.0)
print('slow clients closed', slow.ended_within(12.0))
)", "https"),
              "version 0.991 True\nslow clients closed True\n");
    EXPECT_EQ(server->terminate(), 0);
}

// A connection costs no worker until its request has come: a thousand that never send a byte
// (not even a TLS hello) leave the calls of another client to be answered at once.
TEST_F(RpcServer, CallsAreAnsweredBesideAThousandIdleConnections) {
    make_key_pair();
    auto server = start({});
    // Each round makes a new ServerProxy and so a new connection with its own TLS handshake, timed
    // by itself against 4 seconds. The default timeout applies to sockets created without one of
    // their own, so a stuck server makes the script fail instead of hang.
    EXPECT_EQ(client(R"(
import socket
sys.path.insert(0, HELPERS)
from slow_clients import SlowClients
socket.setdefaulttimeout(60)
context = ssl.create_default_context(cafile=CERT)
slow = SlowClients(PORT, idle=1000, trickling=20, context=context)
answered = []
for _ in range(5):
    started = time.monotonic()
    version = xmlrpc.client.ServerProxy(URL, context=context).version()
    answered.append((version, time.monotonic() - started < 4.0))
print('versions', answered)
print('slow clients closed', slow.ended_within(30.0))
)", "https"),
              "versions [(0.991, True), (0.991, True), (0.991, True), (0.991, True), (0.991, True)]\n"
              "slow clients closed True\n");
    EXPECT_EQ(server->terminate(), 0);
}

// Requests are framed as their bytes come: the interim reply to "Expect: 100-continue" comes once,
// a chunked body is read to its last chunk, and a body longer than the server takes is refused
// before the client has sent it.
TEST_F(RpcServer, RequestsAreReadWholeBeforeTheyAreServed) {
    auto server = start({"-nossl"});
    // Written on raw sockets to control when each byte is sent. reply() reads until the server
    // closes the connection, so a connection left open would run into the 30-second timeout. The
    // interim reply is read before the body is sent, which is why the rest must hold '100
    // Continue' 0 times. The 78-byte call goes out in chunks of 20, 20, 20 and 18 bytes, announced
    // in hexadecimal as 14, 14, 14 and 12. The last request announces 2 << 20 = 2,097,152 bytes
    // and sends none of them.
    EXPECT_EQ(client(R"(
import socket
call = b'<?xml version="1.0"?><methodCall><methodName>version</methodName></methodCall>'
head = b'POST /RPC2 HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\n'
def reply(sock):
    data = b''
    while True:
        more = sock.recv(65536)
        if not more:
            return data
        data += more
def status(data):
    return data.split(b'\r\n', 1)[0].decode()
with socket.create_connection(('localhost', PORT), timeout=30) as sock:
    sock.sendall(head + b'Expect: 100-continue\r\nContent-Length: %d\r\n\r\n' % len(call))
    print('interim', sock.recv(4096))
    sock.sendall(call)
    data = reply(sock)
    print('expect', status(data), data.count(b'100 Continue'), b'<double>0.991</double>' in data)
with socket.create_connection(('localhost', PORT), timeout=30) as sock:
    sock.sendall(head + b'Transfer-Encoding: chunked\r\n\r\n')
    for at in range(0, len(call), 20):
        sock.sendall(b'%x\r\n' % len(call[at:at + 20]) + call[at:at + 20] + b'\r\n')
    sock.sendall(b'0\r\n\r\n')
    data = reply(sock)
    print('chunked', status(data), b'<double>0.991</double>' in data)
with socket.create_connection(('localhost', PORT), timeout=30) as sock:
    started = time.monotonic()
    sock.sendall(head + b'Content-Length: %d\r\n\r\n' % (2 << 20))
    print('too long', status(reply(sock)), time.monotonic() - started < 4.0)
)"),
              "interim b'HTTP/1.1 100 Continue\\r\\n\\r\\n'\n"
              "expect HTTP/1.1 200 OK 0 True\n"
              "chunked HTTP/1.1 200 OK True\n"
              "too long HTTP/1.1 413 Payload Too Large True\n");
    EXPECT_EQ(server->terminate(), 0);
}

// The port is given twice here, the fixture's first and then 0, so the number in use can be
// learned only from the server's output.
TEST_F(RpcServer, PortZeroNamesThePortBound) {
    auto server = start({"-nossl", "-port", "0"});
    // Kept in a variable because the match below holds iterators into this string; they would
    // dangle if it were a temporary.
    const std::string out = server->output();
    const std::smatch bound = [&] {
        std::smatch m;
        std::regex_search(out, m, std::regex("RPC server running on: localhost:([0-9]+)\n"));
        return m;
    }();
    ASSERT_FALSE(bound.empty()) << out;
    // Hides the fixture's endpoint(), which would name the port picked by free_port().
    const std::string endpoint = "localhost:" + bound[1].str();
    EXPECT_NE(bound[1].str(), "0");
    // The starting line must already carry the real number, so the port has to be bound before
    // that line is printed.
    EXPECT_NE(out.find("Starting RPC server on: " + endpoint + "\n"), std::string::npos) << out;
    EXPECT_EQ(::quvenor::testing::python("import xmlrpc.client\nprint(xmlrpc.client.ServerProxy('http://" + endpoint +
                                         "/RPC2').about())"),
              "Ostrelle(tm) Backend v0.991\n");
    EXPECT_EQ(server->terminate(), 0);
    // The output is read afresh, as this line is written only during shut-down.
    EXPECT_NE(server->output().find("Terminating RPC server running on: " + endpoint + "\n"), std::string::npos);
}

TEST_F(RpcServer, WithoutLocalTheStartMessageSaysItListensOnEveryAddress) {
    auto server = start({"-nossl"}, false);
    EXPECT_EQ(::quvenor::testing::python("import xmlrpc.client\nprint(xmlrpc.client.ServerProxy('http://127.0.0.1:" +
                                         std::to_string(port) + "/RPC2').version())"),
              "0.991\n");
    EXPECT_EQ(server->terminate(), 0);
    const std::string endpoint = "0.0.0.0:" + std::to_string(port);
    EXPECT_EQ(server->output(), kBanner + kWarning + "Starting RPC server on: " + endpoint +
                                    " (all interfaces; -local for localhost only)\nRPC server running on: " + endpoint +
                                    "\nRPCServer got signal: 15\nShutting down RPC server\nTerminating RPC server "
                                    "running on: " + endpoint + "\n");
}

// terminate() waits for the process without a time limit, so a server that waited for the held
// build would hang here.
TEST_F(RpcServer, SigtermWhileABuildIsHeldEndsAtOnce) {
    dir.write("users/u1/hold", "");
    auto server = start({"-nossl"});
    EXPECT_EQ(client("s = xmlrpc.client.ServerProxy(URL)\nshow('build', lambda: s.buildMEModel(TOKEN, 'train.csv', "
                     "'val.csv', 'model.pt', 0.95))\nshow('isBusy', s.isBusy)\n"),
              "build True\nisBusy True\n");
    EXPECT_EQ(server->terminate(), 0);
    // Ends with the shutting-down line: the "Terminating" line of the other tests belongs to a
    // server that stops listening in the normal way, not to one that leaves a job behind.
    EXPECT_EQ(server->output(), kBanner + kWarning + "Starting RPC server on: " + endpoint() +
                                    "\nRPC server running on: " + endpoint() +
                                    "\nRPCServer got signal: 15\nShutting down RPC server\n");
}

// The expected output also fixes the order of the steps: a missing users file is reported before
// the starting line, a missing certificate after it, and a bad option value gives status 2 right
// after the banner.
TEST_F(RpcServer, StartUpFailures) {
    struct Case {
        std::vector<std::string> options;
        // nullopt leaves the variable unset, and the server then looks for users.csv in the pem
        // folder.
        std::optional<std::string> userdb;
        int status;
        std::string out, err;
    } cases[] = {
        {{}, dir.file("users.csv"), 1, kBanner + "Starting RPC server on: " + endpoint() + "\n",
         "ostrelle-server: FileNotFoundError: [Errno 2] No such file or directory: '" + dir.file("pem/fullchain.pem") + "'\n"},
        {{"-nossl"}, dir.file("nosuch.csv"), 1, kBanner + kWarning,
         "ostrelle-server: FileNotFoundError: [Errno 2] No such file or directory: '" + dir.file("nosuch.csv") + "'\n"},
        {{"-nossl"}, "", 1, kBanner + kWarning, "ostrelle-server: FileNotFoundError: [Errno 2] No such file or directory: ''\n"},
        {{"-nossl"}, std::nullopt, 1, kBanner + kWarning,
         "ostrelle-server: FileNotFoundError: [Errno 2] No such file or directory: '" + dir.file("pem/users.csv") + "'\n"},
        {{"-port", "abc"}, dir.file("users.csv"), 2, kBanner, ""},
    };
    for (const auto& c : cases) {
        core::process::Options options;
        options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
        if (c.userdb) (*options.env)["RPCSERVER_USERDB"] = *c.userdb;
        // Bounds the run in case the server starts after all and keeps serving.
        options.timeout = std::chrono::minutes(1);
        auto argv = command(c.options);
        // Run to its end instead of through ServerProcess, since output and errors are compared
        // separately.
        const auto r = core::process::run(argv, options);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.status == 2) {
            // Only this line is looked for, so the message may have other text around it; the
            // other cases compare the errors whole.
            EXPECT_NE(r.err.find("ostrelle-server: error: argument -port: invalid int value: 'abc'\n"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

}  // namespace
}  // namespace quvenor
