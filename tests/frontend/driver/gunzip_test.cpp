// Unpacking .gz files, against Python's gzip module reading the same bytes: the data of every
// member, or the text of its failure, and nothing left behind on a failure.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "frontend/driver/gunzip.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::frontend::driver {
namespace {

// Writes each case's .gz file into the folder given on standard input and prints, per case, the
// data Python's gzip module reads from it or the text of the failure it raises.
const char* MAKE_CASES = R"(
import gzip, json, random, sys
folder = sys.stdin.read()
rng = random.Random(7)
big = "".join("%d,%d,%s\n" % (i, rng.randrange(10**6), rng.choice("xyz")) for i in range(60000)).encode()
one = gzip.compress(b"a,b\n1,2\n", mtime=0)
two = gzip.compress(b"3,4\n", mtime=0)
crc = bytearray(one); crc[-6] ^= 0x55
length = bytearray(one); length[-2] ^= 1
method = bytearray(one); method[2] = 7
cases = {
    "members": one + two + gzip.compress(b"", mtime=0),
    "padded": one + b"\0\0\0" + two + b"\0",
    "big": gzip.compress(big, mtime=0) + gzip.compress(big[:70000], compresslevel=1, mtime=0),
    "named": gzip.compress(b"x\n", mtime=0)[:3] + bytes([8]) + gzip.compress(b"x\n", mtime=0)[4:10] + b"orig.csv\0" + gzip.compress(b"x\n", mtime=0)[10:],
    "empty": b"",
    "plain": b"a,b\n1,2\n",
    "one-byte": b"a",
    "magic-only": b"\x1f\x8b",
    "cut-half": one[: len(one) // 2],
    "cut-trailer": one[:-3],
    "cut-big": gzip.compress(big, mtime=0)[:300000],
    "crc": bytes(crc),
    "length": bytes(length),
    "method": bytes(method),
    "junk-after": one + b"it's",
}
out = {}
for name, data in cases.items():
    path = folder + "/" + name + ".gz"
    open(path, "wb").write(data)
    try:
        out[name] = {"data": gzip.open(path).read().hex()}
    except Exception as e:
        out[name] = {"error": str(e)}
print(json.dumps(out))
)";

// Compares gunzip_file with Python's gzip module on files that Python itself writes. A single
// Python run fills the folder and prints what it read or how it failed for each case, and the loop
// then unpacks the same files and expects the same data or the same text. The other tests fix what
// the comparison leaves out: a target that already exists, and a source that does not.
TEST(DriverInputsGunzip, UnpacksOrFailsAsPythonsGzip) {
    testing::TempDir dir;
    // The folder's path goes to the script on standard input. The .gz files are there once the
    // call returns, so it has to come before the loop.
    const core::Value cases = core::json::parse(testing::python(MAKE_CASES, dir.path().string()));
    for (const auto& [key, want] : cases.as_dict()) {
        const std::string name = key.as_str();
        // The case's name is added to failure messages, since the checks in this loop look the
        // same for all cases.
        SCOPED_TRACE(name);
        const std::string target = dir.file(name + ".out");
        // Python decides which way a case goes. An empty file, for instance, reads as no data
        // there, so it must unpack to an empty target and not fail.
        if (want.as_dict().contains(core::Value("error"))) {
            try {
                gunzip_file(dir.file(name + ".gz"), target);
                ADD_FAILURE() << "no failure";
            } catch (const core::Error& e) {
                // The texts must match to the letter: a plain file starting with "a,b" gives "Not
                // a gzipped file (b'a,')", quoting its first two bytes the way Python prints them.
                EXPECT_EQ(e.what(), want["error"].as_str());
            }
            // Some cases, such as a wrong checksum, fail only after data has been unpacked, so
            // this also shows that early output does not stay under the target's name.
            EXPECT_FALSE(std::filesystem::exists(target));
            continue;
        }
        gunzip_file(dir.file(name + ".gz"), target);
        const std::string data = core::files::read_file(target);
        std::string hexed;
        // The script sends data as hex because JSON cannot carry raw bytes. The unsigned type
        // matters: a byte such as 0xff in a signed char would be negative and index outside the
        // digits. 0x1f becomes "1" and "f".
        for (unsigned char c : data) {
            static const char* digits = "0123456789abcdef";
            hexed.push_back(digits[c >> 4]);
            hexed.push_back(digits[c & 15]);
        }
        EXPECT_EQ(hexed, want["data"].as_str());
    }
}

TEST(DriverInputsGunzip, AFailureLeavesAnExistingTargetAsItWas) {
    testing::TempDir dir;
    // The name ends in .gz but the content is plain text, so the failure comes from the content.
    const std::string source = dir.write("t.csv.gz", "a,b\n");
    const std::string target = dir.write("t.csv", "mine\n");
    EXPECT_THROW(gunzip_file(source, target), core::OSError);
    EXPECT_EQ(dir.read("t.csv"), "mine\n");
    // Just the source and the target are left, so no helper file from the failed attempt stayed in
    // the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(DriverInputsGunzip, AMissingSourceNamesIt) {
    testing::TempDir dir;
    try {
        gunzip_file(dir.file("none.gz"), dir.file("none"));
        ADD_FAILURE() << "no failure";
    } catch (const core::FileNotFoundError& e) {
        // The text names the source, not the target, which does not exist either.
        EXPECT_EQ(e.what(), "[Errno 2] No such file or directory: '" + dir.file("none.gz") + "'");
    }
}

}  // namespace
}  // namespace quvenor::frontend::driver
