/*
 * Compares the text forms, formatting, parsing and rounding of values with what Python gives for
 * the same input. Most tests write one case per line, with texts as hex so that blanks and line
 * breaks cannot split a field, pass them to a Python script through run(), and expect its closing
 * line to report no mismatch. Failures are compared too, as the kind and message that outcome()
 * makes of them. The random generators have fixed seeds, so a failing run can be repeated. Where
 * Python is no use as a reference, the expected values come from std::to_chars or stand in the
 * test.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/pytext.hpp"
#include "core/pytext_oracle.hpp"
#include "core/utf8.hpp"
#include "core/value.hpp"
#include "support/python_oracle.hpp"
#include "support/sanitizers.hpp"

namespace quvenor {
namespace {

using core::Value;
using testing::pytext::clean_run;
using testing::pytext::hex;
using testing::pytext::outcome;
namespace py = core::py;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Writes the bits with the highest digit first and zeros kept, the eight bytes that the scripts
// unpack as big-endian '>d'. 1.0 becomes 3ff0000000000000. Sending bits instead of decimal text
// keeps the input independent of the conversions under test and preserves the sign of -0.0.
std::string bits_hex(double x) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
    return buf;
}

// The prelude has to come first, since the bodies use its imports and its unhex, outcome, check
// and done. The bodies read `input` from standard input.
std::string run(const std::string& body, const std::string& input) {
    return quvenor::testing::python(std::string(testing::pytext::kPrelude) + body, input);
}

// Python names for the values repr writes but literal text cannot: nan and inf.
constexpr const char* kNumberNames =
    "ns = {'nan': float('nan'), 'inf': float('inf')}\n";

TEST(PyTextFloatRepr, MatchesPythonOnRandomBitPatterns) {
    // Holds both sides of each layout switch: 9999999999999998.0 is written out while 1e16 takes
    // an exponent, and 1e-4 is written out while the next smaller value takes one. The smallest
    // subnormal, the smallest normal and the largest double are there as well.
    std::vector<double> xs = {0.0, -0.0, 1.0, -1.0, 0.1, 0.3, 2.0 / 3, 100.0, 1e16, 9999999999999998.0,
                              1e-4, 9.999999999999999e-5, 1e-5, 1e22, 1e23, 123456789012345678.0,
                              5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                              kInf, -kInf, kNan, -kNan};
    std::mt19937_64 rng(20240601);
    for (int i = 0; i < 20000; ++i) xs.push_back(std::bit_cast<double>(rng()));
    // Every biased exponent, subnormals (exponent 0) included, with random mantissas and signs.
    for (std::uint64_t e = 0; e < 2047; ++e) {
        for (int k = 0; k < 4; ++k) {
            // The exponent goes to bits 52 to 62, the shift leaves 52 random mantissa bits, and
            // odd `k` sets the sign. With e = 1023 and k = 0 the value lies from 1.0 up to but not
            // including 2.0. The loop stops before exponent 2047, which belongs to infinities and
            // NaN.
            std::uint64_t bits = (e << 52) | (rng() >> 12) | (k % 2 == 1 ? 1ULL << 63 : 0);
            xs.push_back(std::bit_cast<double>(bits));
        }
    }
    // Short decimals around the switch between positional and exponent layouts.
    for (int p = -8; p <= 18; ++p) {
        for (double m : {1.0, 1.5, 9.999, 9.9999999999999999}) xs.push_back(m * std::pow(10.0, p));
    }
    std::string input;
    for (double x : xs) input += bits_hex(x) + " " + hex(py::float_repr(x)) + "\n";
    std::string out = run(R"(
n = 0
for line in sys.stdin:
    b, ours = line.split()
    x = struct.unpack('>d', bytes.fromhex(b))[0]
    check(b, repr(x), unhex(ours))
    n += 1
done(n)
)", input);
    // The script counts the lines it read itself, so a case lost on the way fails here just as a
    // wrong text does.
    EXPECT_EQ(out, clean_run(xs.size()));
}

// The digits of our repr are those of std::to_chars's shortest form, and the text reads back.
TEST(PyTextFloatRepr, DigitsMatchToCharsOnManyValues) {
    // Reduces a number's text to its significant digits, so that different layouts compare equal:
    // "1500.0" and "1.5e+03" both give "15". The exponent is cut off first, because its digits
    // would otherwise be counted.
    auto significant = [](std::string_view text) {
        std::string digits;
        for (char c : text.substr(0, text.find_first_of("eE"))) {
            // A zero is dropped only while no other digit has been taken, so inner zeros survive:
            // "0.0105" gives "105".
            if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
        }
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        return digits;
    };
    std::mt19937_64 rng(99);
    for (int i = 0; i < 1'000'000; ++i) {
        std::uint64_t bits = rng();
        if (i % 4 == 1) bits >>= 12;                            // subnormals
        if (i % 4 == 2) {  // at and around powers of two
            // Keeps sign and exponent, fills the mantissa with zeros or ones, and adds 0, 1 or 2.
            // From the exponent of 1.0, all ones is the last double below 2.0, one more carries
            // into the exponent and gives 2.0, and two more gives its upper neighbour. The spacing
            // of doubles changes at these points, which makes the shortest digits harder to find.
            bits = (bits & 0xFFF0000000000000ULL) + (i % 8 == 2 ? 0 : 0x000FFFFFFFFFFFFFULL) + i % 3;
        }
        double x = std::bit_cast<double>(bits);
        // These have no significant digits to compare, and the additions above can carry into an
        // infinity or a zero.
        if (!std::isfinite(x) || x == 0) continue;
        std::string ours = py::float_repr(x);
        char buf[64];
        char* end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
        ASSERT_EQ(significant(ours), significant(std::string_view(buf, static_cast<std::size_t>(end - buf))))
            << ours;
        double back = 0;
        std::from_chars(ours.data(), ours.data() + ours.size(), back);
        // Compares bits, so the sign counts as well. If the text could not be read, `back` stays 0
        // and fails, since zeros were skipped.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), bits) << ours;
    }
}

TEST(PyTextRepr, EveryCodePointMatchesPython) {
    // Chunks of 256 code points: all of planes 0-3 and 14-16, every 16th chunk of the unassigned
    // planes between; the surrogates cannot stand in UTF-8 text.
    std::string input;
    std::size_t cases = 0;
    for (char32_t start = 0; start < 0x110000; start += 256) {
        if (start >= 0xD800 && start < 0xE000) continue;
        // `start >> 8` is the chunk's number: 0x40000 is chunk 0x400 and is tested, the next
        // fifteen are skipped, and 0x41000 is tested again.
        if (start >= 0x40000 && start < 0xE0000 && (start >> 8) % 16 != 0) continue;
        std::string text;
        for (char32_t c = start; c < start + 256; ++c) core::utf8::append(text, c);
        // The start is enough for the script to build the same 256 characters, so only our repr
        // has to travel with it.
        input += std::to_string(start) + " " + hex(py::repr_str(text)) + "\n";
        ++cases;
    }
    std::string out = run(R"(
n = 0
for line in sys.stdin:
    start, ours = line.split()
    start = int(start)
    check(hex(start), repr(''.join(map(chr, range(start, start + 256)))), unhex(ours))
    n += 1
done(n)
)", input);
    EXPECT_EQ(out, clean_run(cases));
}

TEST(PyTextRepr, NestedValuesMatchPython) {
    // `python` is an expression that the script evaluates; it has to build the same value, but
    // need not be spelled as repr would spell it.
    struct Case {
        Value value;
        std::string python;
    };
    // In Python True and 1 are the same dict key, so the last dict pairs 1 with False; with True
    // the two entries would fold into one. Characters outside ASCII stand as UTF-8 bytes on our
    // side and as escapes on Python's.
    const std::vector<Case> cases = {
        {Value(), "None"},
        {Value(true), "True"},
        {Value(false), "False"},
        {Value(0), "0"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Value(115), "115"},
        {Value(115.0), "115.0"},
        {Value(-0.0), "-0.0"},
        {Value(1e16), "1e16"},
        {Value(kNan), "nan"},
        {Value(-kInf), "-inf"},
        {Value(""), "''"},
        {Value("it's"), R"("it's")"},
        {Value("say \"hi\""), R"('say "hi"')"},
        {Value("both ' and \""), R"('both \' and "')"},
        {Value("back\\slash"), R"('back\\slash')"},
        {Value("tab\tnl\ncr\r"), R"('tab\tnl\ncr\r')"},
        {Value("\x01\x1f\x7f\xc2\x85\xc2\xa0\xc2\xad"), R"('\x01\x1f\x7f\x85\xa0\xad')"},
        {Value("\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xcc\x81"), R"('\u00e9\u65e5\u672c\u0301')"},
        {Value("\xe2\x80\xa8\xe3\x80\x80\xe2\x80\x8b"), R"('\u2028\u3000\u200b')"},
        {Value("\xf0\x9f\x98\x80\xf3\xa0\x80\x81\xee\x80\x80\xcd\xb8"), R"('\U0001F600\U000E0001\ue000\u0378')"},
        {Value::list(), "[]"},
        {Value::tuple(), "()"},
        {Value::tuple({1}), "(1,)"},
        {Value::tuple({1, "a"}), "(1, 'a')"},
        {Value::dict(), "{}"},
        {Value::list({"it's", Value::list({Value::tuple()}), 2.5, Value()}), R"(["it's", [()], 2.5, None])"},
        {Value::dict({{"a", Value::list({1, 2.5, Value::tuple({true})})}, {3, Value::dict({{"x", Value()}})}}),
         "{'a': [1, 2.5, (True,)], 3: {'x': None}}"},
        {Value::dict({{1, "a"}, {2.5, "b"}, {Value(), "c"}, {Value::tuple({1, "x"}), "d"}, {false, 0.1}}),
         "{1: 'a', 2.5: 'b', None: 'c', (1, 'x'): 'd', False: 0.1}"},
    };
    std::string input;
    for (const auto& c : cases) {
        // For the empty string the last field is empty and the line ends in a blank. The script
        // therefore strips just the line break and splits at single blanks, as a plain split()
        // would lose the field.
        input += hex(c.python) + " " + hex(py::repr(c.value)) + " " + hex(py::str(c.value)) + "\n";
    }
    std::string out = run(std::string(kNumberNames) + R"(
n = 0
for line in sys.stdin:
    text, ours_repr, ours_str = line.rstrip('\n').split(' ')
    v = eval(unhex(text), ns)
    check(unhex(text), repr(v), unhex(ours_repr))
    check(unhex(text), str(v), unhex(ours_str))
    n += 1
done(n)
)", input);
    EXPECT_EQ(out, clean_run(cases.size()));
}

TEST(PyTextFormat, MatchesPythonOnValuesAndSpecs) {
    struct Case {
        Value value;
        std::string python;  // empty: repr of the value
    };
    // The negative NaN has its own Python text because repr writes "nan" without a sign, and the
    // script would then evaluate the positive one.
    const std::vector<Case> values = {
        {0.0, ""}, {-0.0, ""}, {2.675, ""}, {0.125, ""}, {2.5, ""}, {-1234.5, ""}, {1234567.891, ""},
        {1e16, ""}, {1e-5, ""}, {5e-324, ""}, {1.7976931348623157e308, ""}, {0.1, ""},
        {-0.0004, ""}, {kNan, ""}, {-kNan, "-nan"}, {kInf, ""}, {-kInf, ""},
        {0, ""}, {42, ""}, {-7, ""}, {255, ""}, {1234567, ""},
        {std::numeric_limits<std::int64_t>::max(), ""}, {std::numeric_limits<std::int64_t>::min(), ""},
        {true, ""}, {false, ""}, {Value(), ""},
        {"abc", ""}, {"", ""}, {"h\xc3\xa9llo", ""}, {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", ""},
        {Value::list({1}), ""}, {Value::dict(), ""},
    };
    // Each spec meets each value, whether or not they fit. Where Python refuses a pair, such as
    // "d" for a string, the test compares the error's kind and message.
    const std::vector<std::string> specs = {
        "", "s", ">8.2%", ">+8.2%", ">8d", ">9", "<9", "^9", "*^9", "\xc3\xa9>7", "x<10", ".2f",
        ".3f", ".0f", "#.0f", ".20f", ".400f", "+.3e", ".0e", "E", "F", "f", "e", "g", "G", ".3g",
        "#.3g", ".12g", ".3", "#", ".1%", "%", "d", "n", ",", "_", "010,.2f", "012,", "0=12,",
        "08_x", "#x", "#X", "#o", "#b", "_b", "c", "+", " ", "-", "z", "z.1f", "=", "0", "06",
        "q", "\xc3\xa9", "xx", ".", ",_", "_,", "5.", ".2s", "^7.3", "+010.3f", " 9.2e", ",.2f",
        ",d", ",x", "_d", "#10x", "+#x", ",c", "+c", "z,",
        // Precisions past every digit a double's exact expansion has.
        ".1200f", ".1500e", ".1300g", "#.1300g", "#.1300G", ",.1200f"};
    std::string input;
    std::size_t cases = 0;
    for (const auto& v : values) {
        std::string text = v.python.empty() ? py::repr(v.value) : v.python;
        for (const auto& spec : specs) {
            // An empty spec or result leaves an empty field, so the script splits at single
            // blanks. The last field still carries the line break, which bytes.fromhex skips as
            // white space.
            input += hex(text) + " " + hex(spec) + " " +
                     hex(outcome([&] { return py::format(v.value, spec); })) + "\n";
            ++cases;
        }
    }
    std::string out = run(std::string(kNumberNames) + R"(
n = 0
for line in sys.stdin:
    text, spec, ours = (unhex(f) for f in line.split(' '))
    v = eval(text, ns)
    check((text, spec), outcome(lambda: format(v, spec)), ours)
    n += 1
done(n)
)", input);
    EXPECT_EQ(out, clean_run(cases));
}

TEST(PyTextFormat, PercentFormattingMatchesPython) {
    struct Case {
        std::string format;
        Value args;
    };
    auto tuple = [](std::initializer_list<Value> items) { return Value::tuple(items); };
    // A tuple supplies the arguments one by one, while another value counts as one argument. So
    // "%s" with (1, 2) has an argument left over and fails, whereas a tuple holding that tuple
    // prints it. Several cases appear in both forms to keep the two apart.
    const std::vector<Case> cases = {
        {"%.4f", 0.12345}, {"%.4f", 2.5e-5}, {"%g", 1e-5}, {"%g", 123456789.0}, {"%.3g|%G", tuple({0.0001234, 1e20})},
        {"%d", 42}, {"%d", -3.9}, {"%d", true}, {"%d", 1e20}, {"%s", "x"}, {"%s", 1.0}, {"%s", Value()},
        {"%r", "it's"}, {"%a", "\xc3\xa9\n\xf0\x9f\x98\x80"}, {"%%", tuple({})}, {"%5.1f%%", 2.25},
        {"%5.1f", 99.95}, {"%.2f", 2.675}, {"%-8s|", "ab"}, {"%8s|", "\xe6\x97\xa5\xe6\x9c\xac"}, {"%05d", -42},
        {"%+d % d", tuple({3, 3})}, {"%#x %#o %X %x", tuple({255, 8, 255, -255})}, {"%.3d|%#.3x", tuple({5, 5})},
        {"%c%c", tuple({65, "\xc3\xa9"})}, {"%e %E", tuple({0.0, 12345.678})}, {"%10.3e|", -1.5},
        {"%-+07.2f|", 3.14159}, {"%05f", kNan}, {"%f %F", tuple({kInf, -kInf})}, {"%s and %s", tuple({"a", "b"})},
        {"%s", Value::list({1, 2})}, {"%s", tuple({tuple({1, 2})})}, {"%s %s", Value::list({1, 2})},
        {"%s", tuple({1, 2})}, {"%d", "x"}, {"%f", "x"}, {"%x", 1.5}, {"%c", 0x110000}, {"%c", "ab"},
        {"%q", 1}, {"%", 1}, {"abc", 5}, {"abc", tuple({})}, {"abc", Value::list({5})},
        {"%(a)s-%(b)r", Value::dict({{"a", 1}, {"b", "x"}})}, {"%(c)s", Value::dict({{"a", 1}})},
        {"%(a)s", 5}, {"%(a", Value::dict()}, {"%*d|", tuple({-4, 1})}, {"%.*f", tuple({2, 3.14159})},
        {"%*d", tuple({5.0, 3})}, {"%5%", tuple({1})}, {"%.2s", "hello"}, {"%i %u", tuple({7, 8})},
        {"%d", kNan}, {"%d", kInf}, {"%d", Value()}, {"%ld", 5}, {"%\xc3\xa9", 1}, {"x%sy", ""},
        {"%s", Value::dict({{"a", 1}})}, {"%4c|", 66}, {"%08.3f", -1.5}, {"%#.0f %#g", tuple({3.0, 2.0})},
        // Widths and precisions beyond what a count or a string holds.
        {"%99999999999999999999d", 1}, {"%.99999999999999999999f", 1}, {"%-99999999999999999999s", "a"},
        {"%9223372036854775808d", 1}, {"%9223372036854775807d", 1}, {"%4611686018427387903x", 1},
        {"%9223372036854775807c", 65}, {"%.2147483648f", 1}, {"%.2147483647s", "ab"}, {"%.99999999999999999999", 1},
        {"%*d|", tuple({std::numeric_limits<std::int64_t>::min(), 1})}, {"%*s", tuple({std::numeric_limits<std::int64_t>::max(), "a"})},
        {"%.*f", tuple({std::int64_t{2147483648}, 1})}, {"%.*f", tuple({std::int64_t{-2147483649}, 1})},
        {"%.*f", tuple({std::int64_t{-2147483648}, 1})},
        // Precisions past every digit a double's exact expansion has.
        {"%.1200f", 0.1}, {"%.1500e|%#.1300G", tuple({5e-324, 1e300})}, {"%.1300g", 1e-300},
        {"%+08.1200f", -2.5}, {"%#.1100e", 0.0}, {"%.1200d", 7},
    };
    std::string input;
    for (const auto& c : cases) {
        // The arguments travel as their repr, which the script evaluates, so this test also relies
        // on repr being right for them.
        input += hex(c.format) + " " + hex(py::repr(c.args)) + " " +
                 hex(outcome([&] { return py::percent_format(c.format, c.args); })) + "\n";
    }
    std::string out = run(std::string(kNumberNames) + R"(
n = 0
for line in sys.stdin:
    fmt, args, ours = (unhex(f) for f in line.split(' '))
    a = eval(args, ns)
    check((fmt, args), outcome(lambda: fmt % a), ours)
    n += 1
done(n)
)", input);
    EXPECT_EQ(out, clean_run(cases.size()));
}

// A precision whose text memory cannot hold fails at once with MemoryError, as Python's does,
// in a process whose address space is bounded to 256 MiB above what it holds.
const std::string kPrecisions[] = {"%.999999999f", "%.999999999e", "%#.999999999g", "%.999999999d"};

// Formats the precisions in this process bounded so, writes what they gave to standard error and
// ends with 0 when that is `pythons`.
[[noreturn]] void precisions_in_bounded_memory(const std::string& pythons) {
    // The first number in statm is the size of the process's address space in pages.
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    // Status 2 marks a failed setup, to tell it from 1, which means that the texts differ.
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(2);
    // The bound has to include what is already mapped, since RLIMIT_AS limits the whole address
    // space. With 2000 pages it is 8192000 + 268435456 = 276627456 bytes.
    const rlim_t room = static_cast<rlim_t>(pages) * 4096 + (rlim_t{256} << 20);
    const rlimit bound{room, room};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) std::_Exit(2);
    std::string ours;
    // Cuts each text to 40 characters, as the script does, so that a formatting that did succeed
    // would not add a gigabyte of digits to the comparison.
    for (const auto& format : kPrecisions)
        ours += outcome([&] { return py::percent_format(format, Value(1.0)); }).substr(0, 40) + "\n";
    // Standard error is what the parent's exit test captures and shows when the status is wrong.
    std::fputs(ours.c_str(), stderr);
    // Ends at once, without running destructors or exit handlers in a process that may be short of
    // memory.
    std::_Exit(ours == pythons ? 0 : 1);
}

TEST(PyTextFormat, APrecisionThatMemoryCannotHoldFailsAtOnceAsInPython) {
    if (testing::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than the bound";
    std::string python_cases;
    for (const auto& format : kPrecisions) python_cases += hex(format) + "\n";
    // Python sets the same bound of 256 MiB above its own size before it formats, so both sides
    // face the same shortage.
    const std::string pythons = run(R"(
import resource
pages = int(open('/proc/self/statm').read().split()[0])
room = pages * resource.getpagesize() + (256 << 20)
resource.setrlimit(resource.RLIMIT_AS, (room, room))
for line in sys.stdin:
    fmt = unhex(line.strip())
    print(outcome(lambda: fmt % 1)[:40])
)",
                                    python_cases);
    // EXPECT_EXIT runs the call in a child process, so the limit does not stay on the test
    // program. The empty pattern accepts whatever the child wrote; the exit status decides.
    EXPECT_EXIT(precisions_in_bounded_memory(pythons), ::testing::ExitedWithCode(0), "") << "Python: " << pythons;
    // Pins Python's answers as well, because two equal texts would prove little if Python had
    // failed in another way. The blank after the colon is there because the error has no message.
    EXPECT_EQ(pythons, "MemoryError: \nMemoryError: \nMemoryError: \nMemoryError: \n");
}

TEST(PyTextNumbers, IntAndFloatGrammarsMatchPython) {
    // Literals such as "\x1c" "12" are split because a hex escape would otherwise take in the
    // digits after it. Some numbers sit on either side of a rounding limit: 2.4e-324 is below half
    // the smallest subnormal and becomes 0.0, while 2.5e-324 becomes 5e-324. The long texts
    // compare how much of the input an error message quotes.
    const std::vector<std::string> texts = {
        "12", " 12 ", "+12", "-0", "007", "0_0", "1_000", "1__0", "_1", "1_", "+_1", "2.0", "1e5", "", " ",
        "\t\n12\r\x0b\x0c", "\x1c" "12", "12\x1f", "12\x00", "1 2", "- 1", "+-1", "--1", "0x10", "1e",
        "1e+", "e5", ".", ".5", "5.", "1.5E-3", "1_0.5_5", "1_.5", "1._5", "1e1_0", "1e_1", "inf",
        "-Infinity", "nAn", "+nan", "-iNF", "nan(1)", "infinit", "infinity1", "1e400", "-1e400",
        "1e-400", "4.9e-324", "2.4e-324", "2.5e-324", "1.7976931348623158e308", "1.7976931348623159e308",
        "0.1000000000000000055511151231257827021181583404541015625",
        "9223372036854775807", "-9223372036854775808",
        "\xd9\xa1\xd9\xa2\xd9\xa3",              // Arabic-Indic digits
        "\xe0\xa5\xa7\xe0\xa5\xa8",              // Devanagari digits
        "\xf0\x9d\x9f\x8f\xf0\x9d\x9f\x90",      // mathematical bold digits
        "\xd9\xa3_\xd9\xa3", "\xd9\xa1.\xd9\xa5", "\xc2\xa0" "12\xe3\x80\x80", "12\xe2\x80\xa8",
        "\xc2\x85" "7", "\xe2\x80\x8b" "7", "\xc3\xa9", "1\xc2\xb2", std::string(250, 'x'),
        std::string(230, '7') + "x", "1" + std::string(400, '0') + ".5",
    };
    std::string input;
    for (const auto& t : texts) {
        std::string as_int = outcome([&] { return std::to_string(py::parse_int(t)); });
        // The shortest repr differs between any two different finite doubles, so equal texts mean
        // that the same value was parsed.
        std::string as_float = outcome([&] { return py::float_repr(py::parse_float(t)); });
        std::int64_t i = 0;
        double d = 0;
        // The form that returns a bool has to succeed exactly where the other does not throw. A ":
        // " marks a failure text from outcome(), as the text of a number does not contain it.
        EXPECT_EQ(py::try_parse_int(t, i), as_int.find(": ") == std::string::npos) << t;
        EXPECT_EQ(py::try_parse_float(t, d), as_float.find(": ") == std::string::npos) << t;
        input += hex(t) + " " + hex(as_int) + " " + hex(as_float) + "\n";
    }
    std::string out = run(R"(
n = 0
for line in sys.stdin:
    t, ours_int, ours_float = (unhex(f) for f in line.split(' '))
    check(('int', t), outcome(lambda: str(int(t))), ours_int)
    check(('float', t), outcome(lambda: repr(float(t))), ours_float)
    n += 1
done(n)
)", input);
    EXPECT_EQ(out, clean_run(texts.size()));
}

TEST(PyTextNumbers, IntegersBeyondInt64AreOverflowErrors) {
    // The first two are one past the largest and one below the smallest 64-bit integer. Python's
    // integers have no such limit, so it cannot serve as the reference here.
    for (const char* text : {"9223372036854775808", "-9223372036854775809", "1" "000000000000000000000"}) {
        EXPECT_THROW(py::parse_int(text), core::OverflowError) << text;
        std::int64_t out = 0;
        EXPECT_FALSE(py::try_parse_int(text, out)) << text;
    }
    EXPECT_THROW(py::round_to_int(1e19), core::OverflowError);
}

TEST(PyTextRound, MatchesPythonOnRandomValuesAndDigits) {
    std::mt19937_64 rng(7);
    // The decimal text can mislead: 2.675 is stored slightly below the tie and rounds to 2.67,
    // while 0.125 is an exact tie and goes to the even 0.12. The largest double rounded at -308
    // would be 2e308, which overflows, but at -309 it becomes 0.0. At 400 digits a value stays as
    // it is.
    std::vector<std::pair<double, int>> cases = {
        {2.675, 2}, {0.125, 2}, {0.375, 2}, {2.5, 0}, {-2.5, 0}, {0.5, 0}, {-0.4, 0}, {1.5, 0},
        {1250.0, -2}, {1350.0, -2}, {-1250.0, -2}, {15.0, -1}, {25.0, -1}, {49.99, -2}, {50.0, -2},
        {150.0, -2}, {0.0, -3}, {-0.0, 2}, {5e-324, 323}, {5e-324, 324}, {1e-320, 321},
        {1.7976931348623157e308, -308}, {1.7976931348623157e308, -309}, {1.5e308, -308},
        {123.456, 400}, {123.456, -400}, {kInf, 2}, {-kInf, -2}, {kNan, 1}, {9.5, -1}, {95.0, -1},
        {1e22, -21}, {123456789012345678.0, -5}, {0.285, 2}, {1.005, 2},
    };
    std::uniform_int_distribution<int> small_digits(-4, 8);
    // Reaches past the scale of doubles at both ends, which suits random bit patterns, since most
    // of them are huge or tiny.
    std::uniform_int_distribution<int> any_digits(-320, 330);
    std::uniform_real_distribution<double> unit(-1000.0, 1000.0);
    for (int i = 0; i < 3000; ++i) {
        double x = std::bit_cast<double>(rng());
        // Skips the rest of the turn too, so the number of cases depends on the draws and the
        // final check uses the size of the list.
        if (!std::isfinite(x)) continue;
        cases.emplace_back(x, any_digits(rng));
        double y = unit(rng);
        cases.emplace_back(y, small_digits(rng));
        // Decimal ties such as 0.125 and 2.5 are exact binary values.
        cases.emplace_back(std::ldexp(static_cast<double>(rng() % 100000), -static_cast<int>(rng() % 8)),
                           small_digits(rng) % 3);
    }
    // 4503599627370497 is 2^52 + 1, where doubles are 1 apart: adding 0.5 and cutting off would
    // give the next even number instead of the value itself. 9.2e18 is still below 2^63, about
    // 9.22e18.
    std::vector<double> to_int = {0.5, 1.5, 2.5, -0.5, -1.5, 3.7, -3.7, 4503599627370497.0,
                                  9.2e18, -9.2e18, kNan, kInf, -kInf};
    // Stays within 1000 * 10^15 = 1e18 and so inside 64 bits; beyond them Python would return an
    // integer where ours throws.
    for (int i = 0; i < 2000; ++i) to_int.push_back(unit(rng) * std::pow(10.0, static_cast<double>(rng() % 16)));
    std::string input;
    for (auto [x, n] : cases) {
        input += bits_hex(x) + " " + std::to_string(n) + " " +
                 hex(outcome([&] { return py::float_repr(py::round(x, n)); })) + "\n";
    }
    for (double x : to_int) {
        // The "-" in place of the digits makes the script call round(x) with one argument, which
        // gives an integer and not a float.
        input += bits_hex(x) + " - " + hex(outcome([&] { return std::to_string(py::round_to_int(x)); })) + "\n";
    }
    std::string out = run(R"(
n = 0
for line in sys.stdin:
    b, digits, ours = line.split()
    x = struct.unpack('>d', bytes.fromhex(b))[0]
    if digits == '-':
        check((x,), outcome(lambda: str(round(x))), unhex(ours))
    else:
        check((x, int(digits)), outcome(lambda: repr(round(x, int(digits)))), unhex(ours))
    n += 1
done(n)
)", input);
    EXPECT_EQ(out, clean_run(cases.size() + to_int.size()));
}

TEST(PyTextTimedelta, MatchesPython) {
    // A negative span has negative days and a time counted forward, so -1.0 gives "-1 day,
    // 23:59:59". 86399999999999 seconds is the last whole second of day 999999999, the most a
    // timedelta holds, and 1e14 is beyond it.
    std::vector<double> seconds = {0.0, -0.0, 1.0, 1.5, 59.999999, 93784.0, 86400.0, 172800.5, -1.0, -86400.0,
                                   -86401.5, 5e-7, 1.5e-6, 2.5e-6, -5e-7, 1e-7, 0.1, 86399.9999995,
                                   123456789.123456, 86399999999999.0, 1e14, -1e14, 1e300, kNan, kInf};
    std::mt19937_64 rng(11);
    // Up to about 115 days either way, while the narrow range stays close to zero, where the sign
    // and the fraction matter most.
    std::uniform_real_distribution<double> wide(-1e7, 1e7);
    std::uniform_real_distribution<double> narrow(-2.0, 2.0);
    for (int i = 0; i < 2000; ++i) {
        seconds.push_back(wide(rng));
        seconds.push_back(narrow(rng));
        // Half microseconds: ties that rounding must send to even.
        seconds.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / 2e6);
    }
    std::string input;
    for (double s : seconds) input += bits_hex(s) + " " + hex(outcome([&] { return py::timedelta_text(s); })) + "\n";
    std::string out = run(R"(
import datetime
n = 0
for line in sys.stdin:
    b, ours = line.split()
    s = struct.unpack('>d', bytes.fromhex(b))[0]
    check(s, outcome(lambda: str(datetime.timedelta(seconds=s))), unhex(ours))
    n += 1
done(n)
)", input);
    EXPECT_EQ(out, clean_run(seconds.size()));
}

TEST(PyTextStrip, WhiteSpaceMatchesPython) {
    std::string spaces;
    // Asks about the whole range of code points, surrogates included, as the script does with
    // chr(), so a character wrongly taken for a space shows up as well as a missed one.
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (py::is_space(c)) spaces += std::to_string(c) + ",";
    }
    const std::vector<std::string> texts = {
        "", "   ", "a", " \t\n x y \r\x0b\x0c", "\x1c\x1d\x1e\x1f" "a\x1f\xc2\x85",
        "\xe3\x80\x80\xc2\xa0 a b \xe2\x80\xaf\xe2\x80\x87", "\xe2\x80\x8b a \xe2\x80\x8b", "\xc2\xa0", "x\xe2\x80\xa8\xe2\x80\xa9",
    };
    // The first line holds plain code point numbers and not hex, and the script takes off the
    // trailing comma.
    std::string input = spaces + "\n";
    for (const auto& t : texts) {
        // The empty text gives a line of three blanks, which splits into four empty fields and
        // still counts. The script skips just the empty piece after the last line break.
        input += hex(t) + " " + hex(py::strip(t)) + " " + hex(py::lstrip(t)) + " " + hex(py::rstrip(t)) + "\n";
    }
    std::string out = run(R"(
lines = sys.stdin.read().split('\n')
ours = lines[0].rstrip(',')
check('isspace', ','.join(str(c) for c in range(0x110000) if chr(c).isspace()), ours)
n = 1
for line in lines[1:]:
    if not line:
        continue
    t, s, l, r = (unhex(f) for f in line.split(' '))
    check(t, (t.strip(), t.lstrip(), t.rstrip()), (s, l, r))
    n += 1
done(n)
)", input);
    // The extra one is the comparison of the list of spaces.
    EXPECT_EQ(out, clean_run(texts.size() + 1));
}

}  // namespace
}  // namespace quvenor
