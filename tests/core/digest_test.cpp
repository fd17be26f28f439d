/*
 * Compares the checksum and digest functions with Python's zlib and hashlib. Each test builds its
 * inputs, sends them to a Python script one per line and gathers its own results in the same line
 * format, so that one string comparison covers all the cases. Texts travel as hex, because they
 * may hold newlines, zero bytes and invalid UTF-8; files travel as paths.
 */
#include "core/digest.hpp"

#include <gtest/gtest.h>


#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::core::digest {
namespace {

std::string hex_of(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    // Read as unsigned: a signed 0xff would be -1 and index before the first digit.
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 0xf];
    }
    return s;
}

std::string bytes_sample(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    // The same size and seed give the same bytes. With seed 1, byte 1 is 2654435762 >> 13 =
    // 324027, cut to its low eight bits: 187.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    return s;
}

TEST(FilesDigest, TextChecksumsAndDigestsMatchZlibAndHashlib) {
    std::vector<std::string> texts = {"", "abc", "x", "Ölçü", "a,b", std::string("\0\xff\x80", 3),
                                      bytes_sample(100000, 1)};
    // Every size around the one where short texts leave zlib.
    for (std::size_t n = 1; n <= 40; ++n) texts.push_back(bytes_sample(n, static_cast<unsigned>(n)));
    std::string input, mine;
    for (const auto& t : texts) {
        input += hex_of(t) + "\n";
        mine += std::to_string(crc32(t)) + " " + sha1_hex(t) + " " + md5_hex(t) + "\n";
    }
    std::string expected = testing::python(
        "import sys, zlib, hashlib\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    b = bytes.fromhex(line)\n"
        "    print(zlib.crc32(b), hashlib.sha1(b).hexdigest(), hashlib.md5(b).hexdigest())\n",
        input);
    EXPECT_EQ(mine, expected);
    // A checksum continued piece by piece equals the one of the whole.
    std::string whole = bytes_sample(5000, 2);
    // The second argument is the checksum of everything before the piece, so the pieces must be
    // taken in order.
    EXPECT_EQ(crc32(whole.substr(1234), crc32(whole.substr(0, 1234))), crc32(whole));
    EXPECT_EQ(crc32(whole.substr(7, 5), crc32(whole.substr(0, 7))), crc32(whole.substr(0, 12)));
}

TEST(FilesDigest, FileChecksumTextMatchesZlibOverBlocks) {
    testing::TempDir dir;
    std::vector<std::string> paths;
    for (std::size_t size : {0, 65535, 65536, 65537, 200000}) {
        paths.push_back(dir.write("f" + std::to_string(size), bytes_sample(size, 3)));
    }
    paths.push_back(dir.write("abc", "abc"));
    // A file whose checksum starts with a zero digit keeps all eight digits.
    for (int i = 0;; ++i) {
        std::string text = "z" + std::to_string(i);
        // Below 0x10000000 the first of the eight hex digits is 0. About one text in sixteen
        // qualifies, so the search ends soon.
        if (crc32(text) < 0x10000000u) {
            paths.push_back(dir.write("leading-zero", text));
            break;
        }
    }
    // A missing file and a folder both raise OSError in the script, so file_crc32 has to answer
    // eight zeros for them and not throw.
    paths.push_back(dir.file("missing"));
    paths.push_back(dir.path().string());

    std::string input, mine;
    for (const auto& p : paths) {
        input += p + "\n";
        mine += file_crc32(p) + "\n";
    }
    std::string expected = testing::python(
        "import sys, zlib\n"
        "for p in sys.stdin.read().split('\\n')[:-1]:\n"
        "    try:\n"
        "        with open(p, 'rb') as f:\n"
        "            crc = zlib.crc32(f.read())\n"
        "        print('%08x' % (crc & 0xffffffff))\n"
        "    except OSError:\n"
        "        print('00000000')\n",
        input);
    EXPECT_EQ(mine, expected);
    EXPECT_EQ(file_crc32(dir.file("abc")), "352441c2");
}

}  // namespace
}  // namespace quvenor::core::digest
