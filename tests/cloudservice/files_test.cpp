// Each user's remote working folder through Python's http.client: uploads, downloads, CRC-32
// texts against zlib, names confined to the folder, other users' tokens, and the wipe.
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud_harness.hpp"
#include "core/files.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloudservice::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh state folder with the accounts u1 (ada) and u2 (bob) and a running
// service on it. A test drives the service over HTTPS with a Python script through python(),
// compares the printed text, and then looks at the state folder directly from C++. An answer and
// its effect on disk are thus checked separately.
class CloudServiceFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The accounts are made by runs of the program that end before the service starts. The
        // order fixes the ids: ada has to come first to be u1 and bob second to be u2, as python()
        // and the paths in the tests rely on. The text on standard input is the password. A failed
        // assertion here ends SetUp, and gtest then skips the test body.
        ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "ada\n").out, "u1\n");
        ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "bob@example.org"}, "bob\n").out, "u2\n");
        // The constructor returns once the console shows the whole ready line, so python() already
        // has the port to connect to.
        cloud = std::make_unique<RunningCloud>(state);
    }

    // The script runs with `ada` and `bob`, each (userid, token).
    std::string python(const std::string& script) const {
        // Each call logs both users in anew, before the script's own lines run. The password goes
        // over as its MD5 text, of the same words that SetUp gave to -adduser. Element [1] of the
        // answer is the body that holds the token, so `*ada` in a script fills the userid and
        // token arguments.
        return cloud->python(
            "ada = ('u1', cloud.email_login('ada@example.org', md5('ada'))[1]['token'])\n"
            "bob = ('u2', cloud.email_login('bob@example.org', md5('bob'))[1]['token'])\n" +
            script);
    }

    // The order of these members matters: `state` is computed from `dir`, and `cloud`, declared
    // last, is destroyed first, so the service is stopped and its mounts are released while `dir`
    // still exists.
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    std::unique_ptr<RunningCloud> cloud;
};

// What killed writers left is removed: the service's own temporaries, uploads among them in its
// uploads folder. The users' files are theirs, whatever their names.
TEST(CloudServiceStart, RemovesWhatKilledWritersLeft) {
    // The fixture is not used here, because its service would be running before the leftovers
    // could be laid down.
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "ada\n").out, "u1\n");
    fs::create_directories(state + "/users/u1/sub");
    fs::create_directories(state + "/uploads");
    // The names have two shapes: a dot, the name of one of the service's files, a dot and six
    // characters; or, in the uploads folder, ".upload-" and 16 hexadecimal digits.
    const std::vector<std::string> stale = {"/.users.csv.a1b2c_", "/pem/.privkey.pem.zzzzzz", "/userdb/u1/.users.csv.q1w2e3",
                                            "/uploads/.upload-0123456789abcdef"};
    // These show that shape alone does not condemn a file. The first has exactly the name of the
    // stale upload above but lies in a user's folder, the second lies a level deeper, and the last
    // ends in six characters like a temporary but belongs to requests.log, which is left alone.
    const std::vector<std::string> kept = {"/users/u1/.upload-0123456789abcdef",
                                           "/users/u1/sub/.upload-fedcba9876543210",
                                           "/users/u1/.upload-notes", "/users/u1/data.csv", "/.requests.log.abcdef"};
    for (const auto& name : stale) dir.write("state" + name, "left by a killed writer");
    for (const auto& name : kept) dir.write("state" + name, "kept");
    // The leftovers have to be gone by the time the service reports itself ready, since the checks
    // follow at once.
    RunningCloud cloud(state);
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(state + name)) << name;
    // Comparing the content shows that the file was neither removed nor rewritten.
    for (const auto& name : kept) EXPECT_EQ(core::files::read_file(state + name), "kept") << name;
    // A user's file of that name is uploaded and downloaded like any other, and outlives a restart.
    const std::string script = R"(
ada = ('u1', cloud.email_login('ada@example.org', md5('ada'))[1]['token'])
print(cloud.upload(*ada, '.upload-00000000000000ff', b'mine')[0], cloud.user(*ada, 'crc32', {'file': '.upload-00000000000000ff'})[0])
)";
    EXPECT_EQ(cloud.python(script), "200 200\n");
    // 0 means that the service ended by itself after SIGTERM; a death by signal would give -1. It
    // has to be gone before the next one starts on the same folder.
    EXPECT_EQ(cloud.stop(), 0);
    RunningCloud again(state);
    // The second start has swept the folders by now, so this file passed a sweep under a name that
    // would be stale in the uploads folder.
    EXPECT_EQ(core::files::read_file(state + "/users/u1/.upload-00000000000000ff"), "mine");
    // is_empty throws for a missing path, so this also requires the uploads folder itself to be
    // there.
    EXPECT_TRUE(fs::is_empty(state + "/uploads"));
    EXPECT_EQ(again.stop(), 0);
}

TEST_F(CloudServiceFiles, UploadDownloadAndCrc32) {
    // CRC-32 texts are eight lower-case digits with leading zeros, hence '%08x' and "00000000" for
    // the empty file. The big file is 256 * 300 = 76800 bytes and holds every byte value, so a
    // change to line ends or zero bytes on the way would show.
    EXPECT_EQ(python(R"(
import os, zlib
print('upload', *cloud.upload(*ada, 'abc.txt', b'abc'))
print('crc32', *cloud.user(*ada, 'crc32', {'file': 'abc.txt'}))
print('missing', *cloud.user(*ada, 'crc32', {'file': 'nothing.txt'}))
print('no name', cloud.user(*ada, 'crc32')[0])
data = bytes(range(256)) * 300
print('big', cloud.upload(*ada, 'big.bin', data)[0],
      cloud.user(*ada, 'crc32', {'file': 'big.bin'})[1]['crc32'] == '%08x' % zlib.crc32(data))
status, body = cloud.call('GET', '/users/u1/download', headers={'token': ada[1]}, query={'file': 'big.bin'})
print('download', status, body == data)
print('download missing', *cloud.user(*ada, 'download', {'file': 'nothing.txt'}))
print('into folder', *cloud.upload(*ada, 'm.okt', b'model', dirname='models/v1'))
status, body = cloud.call('GET', '/users/u1/download', headers={'token': ada[1]}, query={'file': 'models/v1/m.okt'})
print('from folder', status, body)
print('replaced', cloud.upload(*ada, 'abc.txt', b'abcd')[0], cloud.user(*ada, 'crc32', {'file': 'abc.txt'})[1]['crc32'] == '%08x' % zlib.crc32(b'abcd'))
print('empty file', *cloud.upload(*ada, 'empty', b''))
print('empty crc32', *cloud.user(*ada, 'crc32', {'file': 'empty'}))
print('folder is no file', cloud.user(*ada, 'crc32', {'file': 'models'})[0], cloud.upload(*ada, 'models', b'x'))
print('bob sees none of it', cloud.user(*bob, 'crc32', {'file': 'abc.txt'})[0])
)"),
              "upload 200 {}\n"
              "crc32 200 {'crc32': '352441c2'}\n"
              "missing 404 {'error': 'no such file'}\n"
              "no name 400\n"
              "big 200 True\n"
              "download 200 True\n"
              "download missing 404 {'error': 'no such file'}\n"
              "into folder 200 {}\n"
              "from folder 200 b'model'\n"
              "replaced 200 True\n"
              "empty file 200 {}\n"
              "empty crc32 200 {'crc32': '00000000'}\n"
              "folder is no file 404 (400, {'error': \"'models' is a folder\"})\n"
              "bob sees none of it 404\n");
    const std::string folder = state + "/users/u1";
    // Read after the refused upload named 'models', so it also shows that the refusal left the
    // folder and its content in place.
    EXPECT_EQ(core::files::read_file(folder + "/models/v1/m.okt"), "model");
    // The mask leaves the nine permission bits, which must be 0700: nothing for group or others on
    // a folder the upload made.
    EXPECT_EQ(fs::status(folder + "/models").permissions() & fs::perms::all, fs::perms::owner_all);
    // Nothing of the uploads' temporary files is left.
    std::vector<std::string> names;
    // The iterator also returns names that start with a dot, so a forgotten temporary would appear
    // in the list. Its order is unspecified, hence the sort.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"abc.txt", "big.bin", "empty", "models"}));
}

TEST_F(CloudServiceFiles, NamesStayInsideTheFolderAndTokensInsideTheirAccount) {
    // Targets a confined name could reach if it were not confined.
    fs::create_directories(dir.file("state/x"));
    // It lies beside the state folder, three levels above users/u1, which is where
    // '../../../secret.txt' would lead.
    dir.write("secret.txt", "outside");
    // The links have harmless names, so a check of the name's text alone would let them pass. If
    // they were followed, crc32 would answer 200 instead of 404.
    fs::create_symlink(dir.file("secret.txt"), state + "/users/u1/link.txt");
    fs::create_symlink(dir.path(), state + "/users/u1/linkdir");
    // A malformed name gets 400, while a well-formed one that leads through a link gets 404, like
    // a missing file. A token used for another id gets the same 403 whether that account exists
    // (u2) or was never added (u9). A known path with the wrong method gives 405, an unknown path
    // 404.
    EXPECT_EQ(python(R"(
for name in ['../x', '/etc/passwd', 'a/../../x', '', 'a\0b', '..', '.', 'a//b', 'a/', '../../../secret.txt']:
    print(repr(name), cloud.user(*ada, 'crc32', {'file': name})[0], cloud.user(*ada, 'download', {'file': name})[0])
for name in ['link.txt', 'linkdir/secret.txt']:
    print('through', name, cloud.user(*ada, 'crc32', {'file': name})[0])
for name in ['../../x', '..', '', 'a/b']:
    print('upload', repr(name), *cloud.upload(*ada, name, b'escaped'))
# Names longer than the file system allows are bad names too.
long = 'n' * 300
print('long name', *cloud.upload(*ada, long, b'x'), cloud.upload(*ada, 'f.txt', b'x', dirname=long)[0],
      cloud.user(*ada, 'crc32', {'file': long})[0], cloud.user(*ada, 'download', {'file': 'a/' + long})[0])
for dirname in ['../x', '/tmp', '', 'a/../..', 'linkdir', 'link.txt']:
    print('dirname', repr(dirname), cloud.upload(*ada, 'f.txt', b'escaped', dirname=dirname)[0])
for user, action in [(('u2', ada[1]), 'crc32'), (('u2', ada[1]), 'wipe'), (('u9', ada[1]), 'startrpc'),
                     (('u1', ''), 'download'), (('u1', 'x' * 64), 'terminate'), (('..', ada[1]), 'wipe')]:
    print('token', user[0], action, *cloud.user(*user, action, {'file': 'abc.txt'}))
print('upload for another', cloud.upload('u2', ada[1], 'f.txt', b'x')[0])
print('unknown path', *cloud.json('GET', '/users/u1/nothing', headers={'token': ada[1]}))
print('wrong method', cloud.json('POST', '/users/u1/crc32', headers={'token': ada[1]}, body=b'{}')[0],
      cloud.json('GET', '/users/u1/upload', headers={'token': ada[1]})[0],
      cloud.json('DELETE', '/ping', body=b'')[0], cloud.json('PUT', '/login', body=b'x')[0])
)"),
              "'../x' 400 400\n"
              "'/etc/passwd' 400 400\n"
              "'a/../../x' 400 400\n"
              "'' 400 400\n"
              "'a\\x00b' 400 400\n"
              "'..' 400 400\n"
              "'.' 400 400\n"
              "'a//b' 400 400\n"
              "'a/' 400 400\n"
              "'../../../secret.txt' 400 400\n"
              "through link.txt 404\n"
              "through linkdir/secret.txt 404\n"
              "upload '../../x' 400 {'error': \"not a plain file name: '../../x'\"}\n"
              "upload '..' 400 {'error': \"not a plain file name: '..'\"}\n"
              "upload '' 400 {'error': \"not a plain file name: ''\"}\n"
              "upload 'a/b' 400 {'error': \"not a plain file name: 'a/b'\"}\n"
              "long name 400 {'error': 'a name of 300 bytes is longer than the file system allows'} 400 400 400\n"
              "dirname '../x' 400\n"
              "dirname '/tmp' 400\n"
              "dirname '' 400\n"
              "dirname 'a/../..' 400\n"
              "dirname 'linkdir' 400\n"
              "dirname 'link.txt' 400\n"
              "token u2 crc32 403 {'error': 'forbidden'}\n"
              "token u2 wipe 403 {'error': 'forbidden'}\n"
              "token u9 startrpc 403 {'error': 'forbidden'}\n"
              "token u1 download 403 {'error': 'forbidden'}\n"
              "token u1 terminate 403 {'error': 'forbidden'}\n"
              "token .. wipe 403 {'error': 'forbidden'}\n"
              "upload for another 403\n"
              "unknown path 404 {'error': 'not found'}\n"
              "wrong method 405 405 405 405\n");
    // Nothing was written outside the folder, or anywhere for a refused request.
    EXPECT_EQ(core::files::read_file(dir.file("secret.txt")), "outside");
    // From users/u1, '../../x' leads here.
    EXPECT_TRUE(fs::is_empty(dir.file("state/x")));
    // This is where '../x' would lead if it were resolved from the state folder.
    EXPECT_FALSE(fs::exists(dir.file("x")));
    // From users/u1, both '../x' and 'a/../../x' lead here.
    EXPECT_FALSE(fs::exists(state + "/users/x"));
    // A refused 'a/b' or 'a/../..' must not leave its first folder behind.
    EXPECT_FALSE(fs::exists(state + "/users/u1/a"));
    // An upload with a refused dirname must not fall back to the user's top folder.
    EXPECT_FALSE(fs::exists(state + "/users/u1/f.txt"));
    // ada's token was used for an upload and a wipe on u2, and the upload must have left nothing.
    EXPECT_TRUE(fs::is_empty(state + "/users/u2"));
}

// An upload over 1 MiB is judged by its head before its body is read on: a client that waits
// for "100 Continue" gets the refusal instead, and one that sends at once has its refusal and no
// byte more read; a body that is taken is stored whole. Every request is in the request log.
TEST_F(CloudServiceFiles, ALongUploadIsJudgedByItsHeadBeforeItsBodyComes) {
    // The sending client with the bad token declares the full length but sends only 1 MiB, so a
    // service that waited for the rest would run into the 30 second timeout. The 2 GiB case
    // declares its size and sends no body. replies() yields each status in turn: a waiting client
    // sends the form only after 100, which gives "100 200", and stops at any other status. Seven
    // cases leave six log entries, because the one sent to /v0/login does not end in "upload".
    EXPECT_EQ(python(R"(
import json, os, re, socket, zlib
content = bytes(range(256)) * (6 << 12)  # 6 MiB
form = (b'--b\r\nContent-Disposition: form-data; name="file"; filename="long.bin"\r\n\r\n' + content +
        b'\r\n--b--\r\n')
def replies(sock):
    data = b''
    while True:
        while b'\r\n\r\n' not in data:
            part = sock.recv(65536)
            if not part:
                return
            data += part
        head, data = data.split(b'\r\n\r\n', 1)
        length = re.search(rb'Content-Length: (\d+)', head, re.I)
        while length and len(data) < int(length.group(1)):
            data += sock.recv(65536)
        data = data[int(length.group(1)) if length else 0:]
        yield re.match(rb'HTTP/1\.1 (\d+)', head).group(1).decode()
# `sent`: the part of the body sent with the head, when the client does not wait for 100 Continue.
def upload(userid, token, sent=None, length=len(form), path=None):
    head = ('POST %s HTTP/1.1\r\nHost: localhost\r\ntoken: %s\r\nContent-Type: multipart/form-data; boundary=b\r\n'
            'Content-Length: %d\r\n%s\r\n' % (path or '/v0/users/%s/upload' % userid, token, length,
                                              'Expect: 100-continue\r\n' if sent is None else '')).encode()
    with cloud.context.wrap_socket(socket.create_connection(('localhost', cloud.port), timeout=30),
                                   server_hostname='localhost') as sock:
        sock.sendall(head + (sent or b''))
        got = []
        for status in replies(sock):
            got.append(status)
            if status != '100':
                break
            sock.sendall(form)
        return ' '.join(got)
for case, args in [('bad token, waiting', ('u1', 'not-a-token')),
                   ('bad token, sending', ('u1', 'not-a-token', form[:1 << 20])),
                   ('another account', ('u1', bob[1])),
                   ('past the limit', ('u1', ada[1], None, 2 << 30)),
                   ('another route', ('u1', ada[1], None, len(form), '/v0/login')),
                   ('own, waiting', ada),
                   ('own, sending', (*ada, form))]:
    print(case, upload(*args))
print('stored', cloud.user(*ada, 'crc32', {'file': 'long.bin'})[1]['crc32'] == '%08x' % zlib.crc32(content))
with open(os.path.join(cloud.statedir, 'requests.log')) as log:
    print('logged', [entry['status'] for entry in map(json.loads, log) if entry['path'].endswith('upload')])
)"),
              "bad token, waiting 403\n"
              "bad token, sending 403\n"
              "another account 403\n"
              "past the limit 500\n"
              "another route 405\n"
              "own, waiting 100 200\n"
              "own, sending 200\n"
              "stored True\n"
              "logged [403, 403, 403, 500, 200, 200]\n");
}

// The links in ada's folder point to a file and a folder outside the state folder. The wipe has to
// remove the links themselves and leave their targets alone.
TEST_F(CloudServiceFiles, WipeEmptiesTheFolderWithoutFollowingLinks) {
    dir.write("kept.txt", "kept");
    fs::create_directories(dir.file("kept-folder"));
    dir.write("kept-folder/inner.txt", "inner");
    const std::string folder = state + "/users/u1";
    fs::create_symlink(dir.file("kept.txt"), folder + "/link.txt");
    fs::create_symlink(dir.file("kept-folder"), folder + "/linkdir");
    // The wipe has to take nested folders (deep/er) too, leave bob's file of the same name,
    // succeed again on an empty folder, and leave a folder that still accepts uploads.
    EXPECT_EQ(python(R"(
print(cloud.upload(*ada, 'a.csv', b'1,2', dirname='deep/er')[0], cloud.upload(*ada, 'b.csv', b'3')[0],
      cloud.upload(*bob, 'b.csv', b'3')[0])
print('wipe', *cloud.user(*ada, 'wipe'))
print('gone', cloud.user(*ada, 'crc32', {'file': 'b.csv'})[0], 'bob keeps his', cloud.user(*bob, 'crc32', {'file': 'b.csv'})[0])
print('again', *cloud.user(*ada, 'wipe'))
print('usable', cloud.upload(*ada, 'c.csv', b'4')[0])
)"),
              "200 200 200\n"
              "wipe 200 {}\n"
              "gone 404 bob keeps his 200\n"
              "again 200 {}\n"
              "usable 200\n");
    EXPECT_EQ(core::files::read_file(dir.file("kept.txt")), "kept");
    // A recursive removal that went through linkdir would have deleted this file.
    EXPECT_EQ(core::files::read_file(dir.file("kept-folder/inner.txt")), "inner");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Only the upload made after the wipes remains, so the links and the folder 'deep' are gone as
    // well. With one expected name no sorting is needed.
    EXPECT_EQ(names, std::vector<std::string>{"c.csv"});
}

}  // namespace
}  // namespace quvenor::cloudservice::testing
