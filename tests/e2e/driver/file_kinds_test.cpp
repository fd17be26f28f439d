// Files that are no UTF-8 CSV text, as other programs write them: the compiler and the predictor
// it writes refuse each in the same words, told from its first bytes, from the NULs of its first
// line or from the bytes that are no UTF-8, and where the advice names an iconv command, that
// command makes a table of it that both read as the original.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/driver/driver_run.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

// Writes each input beside f.csv, as Python's codecs and compressors write them, and prints the
// names.
constexpr const char* kWriteInputs = R"PY(
import bz2, lzma, shutil, sys
text = open('f.csv', encoding='utf-8').read()
# A spreadsheet's Windows export: a euro sign and a curly apostrophe in one name; Latin-1: an e acute.
cp1252 = text.replace('a,b,T,c', 'a \u20ac,b\u2019s,T,c', 1).encode('cp1252')
latin1 = text.replace('a,b,T,c', 'a\u00e9,b,T,c', 1).encode('latin-1')
# Names in other scripts: as R's write.csv(row.names = FALSE, fileEncoding = "UTF-16BE") writes them,
# its texts quoted, and unquoted.
lines = text.split('\n')
r_form = '\n'.join(['"\u0438\u043c\u044f","\u0432\u0435\u0441","T","c"'] +
                   [','.join(f if f.isdigit() else '"%s"' % f for f in line.split(',')) if line else line for line in lines[1:]])
greek = text.replace('a,b,T,c', '\u03ac\u03bb\u03c6\u03b1,\u03b2\u03ae\u03c4\u03b1,T,c', 1)
cjk = text.replace('a,b,T,c', '\u540d\u524d,\u5e74\u9f62,T,c', 1)
cyrillic = text.replace('a,b,T,c', '\u0438\u043c\u044f,\u0432\u0435\u0441,T,c', 1)
inputs = {'be.csv': text.encode('utf-16-be'), 'le.csv': text.encode('utf-16-le'),
          'be32.csv': text.encode('utf-32-be'), 'le32.csv': text.encode('utf-32-le'),
          'marked32.csv': ('\ufeff' + text).encode('utf-32-le'), 'marked16.csv': ('\ufeff' + text).encode('utf-16-le'),
          'win.csv': cp1252, 'latin.csv': latin1,
          'r.csv': r_form.encode('utf-16-be'), 'greek.csv': greek.encode('utf-16-le'), 'cjk.csv': cjk.encode('utf-16-be'),
          'cjk32.csv': cjk.encode('utf-32-le'), 'cyr32.csv': cyrillic.encode('utf-32-be'),
          'f.csv.bz2': bz2.compress(text.encode()), 'f.csv.xz': lzma.compress(text.encode()),
          'packed.csv': bz2.compress(text.encode()), 'doc.csv': b'%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n',
          'book.csv': b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1' + bytes(504)}
for name, data in inputs.items():
    open(name, 'wb').write(data)
shutil.copyfile('/bin/ls', 'ls')
)PY";

// One a.py, compiled from the plain f.csv, serves the whole test. Each odd file goes first to the
// compiler and then twice to that predictor, and both refusals are compared in full with a single
// string, so a change of wording in one program alone fails here.
TEST(DriverE2eFileKinds, BothProgramsRefuseTheSameFilesInTheSameWords) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult compiled = box.run({"f.csv", "-target", "T", "-y"});
    // An assertion that ends the test, since the predictor runs below need the a.py of this
    // compile.
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    // The script runs in the sandbox's current folder and opens f.csv by its bare name, so the
    // table has to be written before this step.
    const RunResult written = box.python({"-c", kWriteInputs});
    ASSERT_EQ(written.status, 0) << written.err;

    // Builds the advice for UTF-16 and UTF-32 text with no mark. The output name gets "-utf8" four
    // characters before its end, so be.csv becomes be-utf8.csv; `file` must therefore end in a dot
    // and three letters. `bytes` are the first four of the file: cjk.csv opens with U+540D U+524D,
    // big-endian 54 0d 52 4d, where no byte is NUL, and only the comma after them (00 2c) brings
    // one.
    const auto unmarked = [](const char* file, const char* encoding, const char* bytes) {
        return std::string("Error: The file ") + file + " is " + encoding +
               " text without a byte-order mark (it opens with the bytes " + bytes +
               "), not UTF-8: save it as UTF-8, e.g. iconv -f " + encoding + " -t utf-8 " + file + " > " +
               std::string(file).insert(std::string(file).size() - 4, "-utf8");
    };
    // The start of Python's own decoding error, shared by the marked and the single-byte files. In
    // win.csv the euro sign follows "a" and a space, so byte 0x80 stands at position 2 and cannot
    // start a character; in latin.csv 0xe9 at position 1 opens a longer sequence, but the comma
    // after it does not continue it.
    const std::string decoding = "Error: 'utf-8' codec can't decode byte ";
    const struct Case {
        const char* file;
        // The whole message without its line end; the report puts the level before it, the
        // predictor a newline after it.
        std::string text;
        // The loop only asks whether this is null; the command it runs is cut out of `text`.
        const char* iconv_name;  // the encoding the advice converts from, or none
    } cases[] = {
        {"be.csv", unmarked("be.csv", "UTF-16BE", "00 61 00 2c"), "UTF-16BE"},
        {"le.csv", unmarked("le.csv", "UTF-16LE", "61 00 2c 00"), "UTF-16LE"},
        {"be32.csv", unmarked("be32.csv", "UTF-32BE", "00 00 00 61"), "UTF-32BE"},
        {"le32.csv", unmarked("le32.csv", "UTF-32LE", "61 00 00 00"), "UTF-32LE"},
        // Told by the NULs of the first line where the first characters are not ASCII.
        {"r.csv", unmarked("r.csv", "UTF-16BE", "00 22 04 38"), "UTF-16BE"},
        {"greek.csv", unmarked("greek.csv", "UTF-16LE", "ac 03 bb 03"), "UTF-16LE"},
        {"cjk.csv", unmarked("cjk.csv", "UTF-16BE", "54 0d 52 4d"), "UTF-16BE"},
        {"cjk32.csv", unmarked("cjk32.csv", "UTF-32LE", "0d 54 00 00"), "UTF-32LE"},
        {"cyr32.csv", unmarked("cyr32.csv", "UTF-32BE", "00 00 04 38"), "UTF-32BE"},
        {"marked32.csv",
         decoding + "0xff in position 0: invalid start byte (marked32.csv, line 1). The file is UTF-32, not UTF-8: "
                    "save it as UTF-8, e.g. iconv -f UTF-32 -t utf-8 marked32.csv > marked32-utf8.csv",
         "UTF-32"},
        {"marked16.csv",
         decoding + "0xff in position 0: invalid start byte (marked16.csv, line 1). The file is UTF-16, not UTF-8: "
                    "save it as UTF-8, e.g. iconv -f utf-16 -t utf-8 marked16.csv > marked16-utf8.csv",
         "utf-16"},
        {"win.csv",
         decoding + "0x80 in position 2: invalid start byte (win.csv, line 1). The file is not UTF-8: save it as "
                    "UTF-8, e.g. iconv -f WINDOWS-1252 -t utf-8 win.csv > win-utf8.csv",
         "WINDOWS-1252"},
        {"latin.csv",
         decoding + "0xe9 in position 1: invalid continuation byte (latin.csv, line 1). The file is not UTF-8: save "
                    "it as UTF-8, e.g. iconv -f latin1 -t utf-8 latin.csv > latin-utf8.csv",
         "latin1"},
        {"f.csv.bz2",
         "Error: The file f.csv.bz2 is compressed with bzip2 (it opens with the bytes 42 5a 68), not a CSV text: "
         "unpack it first, e.g. bunzip2 -c f.csv.bz2 > f.csv",
         nullptr},
        {"packed.csv",
         "Error: The file packed.csv is compressed with bzip2 (it opens with the bytes 42 5a 68), not a CSV text: "
         "unpack it first, e.g. bunzip2 -c packed.csv > packed-unpacked.csv",
         nullptr},
        {"f.csv.xz",
         "Error: The file f.csv.xz is compressed with xz (it opens with the bytes fd 37 7a 58 5a 00), not a CSV "
         "text: unpack it first, e.g. xz -dc f.csv.xz > f.csv",
         nullptr},
        {"doc.csv",
         "Error: The file doc.csv is a PDF document (it opens with the bytes 25 50 44 46 2d), not a CSV text: save "
         "the table it shows as CSV UTF-8 and pass that file",
         nullptr},
        {"book.csv",
         "Error: The file book.csv is an older Office document, such as an .xls workbook (it opens with the bytes "
         "d0 cf 11 e0 a1 b1 1a e1), not a CSV text: open it in its spreadsheet program and save the sheet as CSV "
         "UTF-8",
         nullptr},
        {"ls",
         "Error: The file ls is a program (it opens with the bytes 7f 45 4c 46), not a CSV text: pass the CSV file "
         "of the table",
         nullptr},
    };
    // The cases share one sandbox, so a.py, f.csv and the inputs stay in place while r.json is
    // read afresh after each refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult refused = box.run({c.file, "-target", "T", "-y", "-cleanonly", "-json", "r.json"});
        EXPECT_EQ(refused.status, 54) << refused.out << refused.err;
        // Comparing the whole list also demands that the refusal is the only critical message of
        // the run.
        EXPECT_EQ(criticals(box.report()), (std::vector<std::string>{"54 " + c.text})) << refused.out;
        // Prediction and validation are both tried; the size printed on a failure tells them
        // apart, 2 for the first and 3 for the second.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"a.py", c.file}, std::vector<std::string>{"a.py", c.file, "-validate"}}) {
            const RunResult predicted = box.python(args);
            EXPECT_EQ(predicted.status, 1) << args.size();
            // Standard output stays empty, so a caller that redirects predictions to a file gets
            // no error text in it.
            EXPECT_EQ(predicted.out, "") << args.size();
            // An exact match, which a Python traceback around the message would break.
            EXPECT_EQ(predicted.err, c.text + "\n") << args.size();
        }
        if (c.iconv_name == nullptr) continue;
        // The advised command, run as it stands, gives a table that validates as f.csv does.
        const std::string command = c.text.substr(c.text.find("iconv -f "));
        // A shell is needed for the `>` redirection. The command is everything from "iconv -f " to
        // the end of the message, so the advice has to stay the last thing the message says.
        ASSERT_EQ(box.run_program({"/bin/sh", "-c", command}).status, 0) << command;
        // The name after the redirection, e.g. be-utf8.csv.
        const std::string converted = command.substr(command.find("> ") + 2);
        const RunResult again = box.python({"a.py", converted, "-validate", "-json"});
        const RunResult original = box.python({"a.py", "f.csv", "-validate", "-json"});
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        // Some of these tables rename columns a and b, and r.csv quotes its texts, yet the JSON
        // must equal that of f.csv: it may depend on neither the file's name nor those headers.
        EXPECT_EQ(again.out, original.out);
    }
}

// A table whose header only begins as a compressed file or a document does ("BZh", "%PDF-") is a
// table to both programs: the compiler cleans it, the predictor validates it as f.csv.
TEST(DriverE2eFileKinds, AHeaderThatOnlyBeginsAsAnotherKindIsATable) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult compiled = box.run({"f.csv", "-target", "T", "-y"});
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    // The yardstick for every header below, taken once because f.csv stays as it is.
    const RunResult original = box.python({"a.py", "f.csv", "-validate", "-json"});
    ASSERT_EQ(original.status, 0) << original.err;
    // Starts at the line end of the old header, which is kept, so a new header can be put straight
    // in front.
    const std::string rows = f_csv().substr(f_csv().find('\n'));
    // Each header changes only the first column's name and keeps T, so `-target T` still holds.
    // They open with the very bytes that the refusals quote, 42 5a 68 for "BZh" and 25 50 44 46 2d
    // for "%PDF-", so those bytes alone must not decide the kind.
    for (const char* header : {"BZh91,b,T,c", "BZh,b,T,c", "%PDF-1.7,b,T,c", "%PDF-,b,T,c", "%PDF-1.7 a,b,T,c"}) {
        SCOPED_TRACE(header);
        box.write("h.csv", header + rows);
        const RunResult cleaned = box.run({"h.csv", "-target", "T", "-y", "-cleanonly"});
        EXPECT_EQ(cleaned.status, 0) << cleaned.out << cleaned.err;
        const RunResult validated = box.python({"a.py", "h.csv", "-validate", "-json"});
        EXPECT_EQ(validated.status, 0) << validated.err;
        // The predictor was compiled with the first column named a, so equal output shows that the
        // odd name changes nothing in the result.
        EXPECT_EQ(validated.out, original.out);
    }
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
