// Input retrieval end to end: merged inputs and mergedfiles.csv, .gz inputs, addresses served by
// an HTTP server on 127.0.0.1, and the status-49 stops with the files left as they were.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/gzipped.hpp"
#include "support/unprivileged.hpp"
#include "core/json.hpp"
#include "e2e/driver/driver_run.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

using Lines = std::vector<std::string>;

// The names in the run's current folder, less hidden files (the login's key file).
Lines visible_files(const Sandbox& box) {
    Lines names;
    for (const std::string& name : box.files()) {
        if (!name.starts_with(".")) names.push_back(name);
    }
    return names;
}

// The table split after its header and first `rows` data rows: the head, and the rest under a
// copy of the header.
std::pair<std::string, std::string> split_table(const std::string& table, std::size_t rows) {
    std::size_t cut = 0;
    for (std::size_t i = 0; i <= rows; ++i) cut = table.find('\n', cut) + 1;
    const std::string header = table.substr(0, table.find('\n') + 1);
    return {table.substr(0, cut), header + table.substr(cut)};
}

const std::vector<std::string> CLEAN_ONLY = {"-target", "T", "-cleanonly", "-json", "r.json"};

std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& options) {
    words.insert(words.end(), options.begin(), options.end());
    return words;
}

TEST(DriverE2eInputs, TwoInputsAreMergedAndTheMergedFileGoesAfterTheRun) {
    Sandbox box;
    const auto [head, rest] = split_table(f_csv(), 120);
    box.write("f1.csv", head + "\n");
    box.write("f2.csv", rest);
    box.write("mergedfiles.csv", "mine\n");
    // A run of one input leaves a mergedfiles.csv of the user's alone.
    RunResult r = box.run({"f1.csv", "-target", "T", "-y", "-json", "r.json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(box.read("mergedfiles.csv"), "mine\n");
    // Without -y the merged file is not overwritten (a new report and no program to replace, so
    // that the run gets as far as the merge).
    std::filesystem::remove(box.cwd() / "a.py");
    r = box.run(with({"f1.csv", "f2.csv"}, {"-target", "T", "-json", "r2.json"}));
    EXPECT_EQ(r.status, 49) << r.out << r.err;
    EXPECT_EQ(criticals(box.report("r2.json")), Lines{"49 Error: User abort (overwriting output file)."});
    EXPECT_EQ(box.read("mergedfiles.csv"), "mine\n");
    // With -y the inputs are merged, the run uses the whole table, and the merged file goes.
    r = box.run({"f1.csv", "f2.csv", "-target", "T", "-y", "-json", "r.json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(box.exists("mergedfiles.csv"));
    const core::Value report = box.report();
    EXPECT_EQ(core::json::dumps(report["session"]["input_files"]), R"(["f1.csv", "f2.csv"])");
    EXPECT_TRUE(box.exists("a.py"));
    EXPECT_EQ(box.tmpdir_entries(), Lines{});
}

// The lines of merged inputs are named in their own files: a row longer than the header (the
// warning), a short row and a quote that never closes, after blank lines and a header of its own.
TEST(DriverE2eInputs, LinesOfMergedInputsAreNamedByFile) {
    Sandbox box;
    const auto [head, rest] = split_table(f_csv(), 120);
    box.write("f1.csv", head + "\n\n");
    box.write("long.csv", "a,b,T,c\n\n\n1,2,no,3\n4,5,yes,6,7\n8,9,no,1,2\n");
    RunResult r = box.run({"f1.csv", "long.csv", "-target", "T", "-y", "-json", "r.json", "-cleanonly"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Warning: 2 rows, from line 5 of long.csv on, have more fields than the header (4)"),
              std::string::npos)
        << r.out;
    const struct {
        std::string second;
        int status;
        std::string critical;
    } cases[] = {
        {"a,b,T,c\n1,2,no,3\n\n4,5\n", 50, "50 Error: line 4 of bad.csv has 2 fields, the header has 4."},
        {"a,b,T,c\n1,2,no,3\n4,\"5,yes,6\n", 50,
         "50 Error: line 3 opens a quoted field that never closes (bad.csv): from its '\"' on, the rest of the file "
         "would be one field. Close the quote, or write a '\"' that is part of the text as '\"\"'."},
        {"a,b,T,c\n1,2,no,3\n\n4,\"5" + std::string(140000, 'x') + "\n", 50,
         "50 Error: field larger than field limit (131072) (bad.csv, line 4): the field is quoted from line 4 on, and a "
         "quote that never closes takes in the rest of the file. Close the quote, or write a '\"' that is part of the "
         "text as '\"\"'."},
    };
    for (const auto& c : cases) {
        box.write("bad.csv", c.second);
        r = box.run({"f1.csv", "bad.csv", "-target", "T", "-y", "-json", "r.json", "-cleanonly"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(criticals(box.report()), Lines{c.critical});
    }
    // A later input that is not UTF-8, or no CSV text at all, is named as a single input is.
    const struct {
        std::string bytes;
        std::string critical;
    } refusals[] = {
        {"a,b,T,c\n1,2,no,3\n4,5,n\xe9,6\n",
         "54 Error: 'utf-8' codec can't decode byte 0xe9 in position 22: invalid continuation byte (bad.csv, line 3). "
         "The file is not UTF-8: save it as UTF-8, e.g. iconv -f latin1 -t utf-8 bad.csv > bad-utf8.csv"},
        {"BZh91AY&SY",
         "54 Error: The file bad.csv is compressed with bzip2 (it opens with the bytes 42 5a 68), not a CSV text: "
         "unpack it first, e.g. bunzip2 -c bad.csv > bad-unpacked.csv"},
    };
    for (const auto& c : refusals) {
        box.write("bad.csv", c.bytes);
        r = box.run({"f1.csv", "bad.csv", "-target", "T", "-y", "-json", "r.json", "-cleanonly"});
        EXPECT_EQ(r.status, 54) << r.out << r.err;
        EXPECT_EQ(criticals(box.report()), Lines{c.critical});
        EXPECT_FALSE(box.exists("mergedfiles.csv"));
    }
}

TEST(DriverE2eInputs, GzipInputsAreUnpackedIntoTheCurrentFolder) {
    Sandbox box;
    const auto [head, rest] = split_table(T_CSV, 2);
    std::filesystem::create_directory(box.cwd() / "sub");
    box.write("sub/u.csv.gz", gzipped(head) + gzipped(rest.substr(rest.find('\n') + 1)));
    const RunResult r = box.run(with({"sub/u.csv.gz"}, CLEAN_ONLY));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(box.read("u.csv"), T_CSV);
}

TEST(DriverE2eInputs, InputsThatCannotBeHadStopWith49) {
    if (testing::ran_unprivileged()) return;  // a file's permissions must bind the run
    struct Case {
        std::string word;
        std::string content;  // of the file `word`, none when empty
        std::string critical;
        bool folder = false;  // `word` is a folder
        bool locked = false;  // the file `word` may not be read
    } cases[] = {
        {"nosuch.csv", "", "49 Error: File not found: nosuch.csv"},
        {"login.csv", "", "49 Error: File not found: login.csv"},
        {"tables", "", "49 Error: File not found: tables", true},
        {"locked.csv", T_CSV, "49 Error: locked.csv cannot be read: Permission denied.", false, true},
        {"locked.csv.gz", gzipped(T_CSV), "49 Error: locked.csv.gz cannot be read: Permission denied.", false, true},
        {"plain.csv.gz", T_CSV, "49 Error: Not a gzipped file (b'a,')"},
        {"cut.csv.gz", gzipped(T_CSV).substr(0, 15),
         "49 Error: Compressed file ended before the end-of-stream marker was reached"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        if (!c.content.empty()) box.write(c.word, c.content);
        if (c.folder) std::filesystem::create_directory(box.cwd() / c.word);
        if (c.locked) std::filesystem::permissions(box.cwd() / c.word, std::filesystem::perms::none);
        const RunResult r = box.run(with({c.word}, CLEAN_ONLY));
        EXPECT_EQ(r.status, 49) << c.word << "\n" << r.out << r.err;
        EXPECT_EQ(criticals(box.report()), Lines{c.critical}) << c.word;
        Lines left{"r.json"};
        if (!c.content.empty()) left.insert(left.begin(), c.word);
        if (c.folder) left.push_back(c.word);
        EXPECT_EQ(visible_files(box), left) << c.word;
        EXPECT_EQ(box.tmpdir_entries(), Lines{}) << c.word;
    }
}

// A pipe (the table on standard input as /dev/stdin) and a named FIFO give their text once, and the
// run reads its input more than once: both are refused in one line that says so, before anything
// reads from them (the FIFO's writer never comes), and the run leaves nothing behind.
TEST(DriverE2eInputs, PipesAreRefusedWithTheirCause) {
    const std::string cause = " is a pipe, not a file, and quvenor reads its input more than once: save the table in "
                              "a file and pass that file (quvenor unpacks a .gz file itself).";
    struct Case {
        std::string word;
        std::optional<std::string> stdin_text;  // the pipe's text, or a FIFO at `word`
    } cases[] = {{"/dev/stdin", T_CSV}, {"fifo.csv", std::nullopt}};
    for (const auto& c : cases) {
        Sandbox box;
        if (!c.stdin_text) {
            ASSERT_EQ(::mkfifo((box.cwd() / c.word).c_str(), 0600), 0);
        }
        RunOptions options;
        options.stdin_text = c.stdin_text;
        const RunResult r = box.run(with({c.word}, CLEAN_ONLY), options);
        EXPECT_EQ(r.status, 49) << c.word << "\n" << r.out << r.err;
        EXPECT_EQ(criticals(box.report()), Lines{"49 Error: " + c.word + cause}) << c.word;
        const Lines left = c.stdin_text ? Lines{"r.json"} : Lines{"fifo.csv", "r.json"};
        EXPECT_EQ(visible_files(box), left);
        EXPECT_EQ(box.tmpdir_entries(), Lines{}) << c.word;
    }
}

// A user's file: its name in the current folder (folders made as needed) and what it holds.
struct UserFile {
    std::string name;
    std::string content;
};

// Writes `files` into the sandbox; answers their names.
Lines write_files(const Sandbox& box, const std::vector<UserFile>& files) {
    Lines names;
    for (const UserFile& file : files) {
        std::filesystem::create_directories((box.cwd() / file.name).parent_path());
        box.write(file.name, file.content);
        names.push_back(file.name);
    }
    return names;
}

// A run that would write over one of its inputs ends before it writes anything, naming both: an
// output (the same file by its inode, whatever the spelling, or any ending in csv), an unpacked
// file, the run's own merged table and clean-only state; inputs whose headers name other columns
// are refused. Each input's digest is the same after the run, and no file is added but the report.
TEST(DriverE2eInputs, NoFileTheRunWritesReplacesAnInput) {
    const std::string gz = gzipped(T_CSV);
    const struct Case {
        std::vector<UserFile> files;
        Lines args;
        std::string critical;
        std::string link = "";  // a hard link to the first file, made before the run
    } cases[] = {
        {{{"data", T_CSV}}, {"data", "-f", "DT", "-o", "data"},
         "46 Error: output file <data> cannot be written, it is the input file data. Give -o another name."},
        {{{"t.txt", T_CSV}}, {"t.txt", "-f", "DT", "-o", "./t.txt"},
         "46 Error: output file <./t.txt> cannot be written, it is the input file t.txt. Give -o another name."},
        {{{"t.txt", T_CSV}}, {"t.txt", "-f", "DT", "-o", "copy.py"},
         "46 Error: output file <copy.py> cannot be written, it is the input file t.txt. Give -o another name.",
         "copy.py"},
        {{{"T.CSV", T_CSV}}, {"T.CSV", "-f", "DT", "-o", "T.CSV"},
         "46 Error: To prevent potential loss of data, quvenor will not create files ending with csv."},
        {{{"t.csv", T_CSV}, {"sub/t.csv.gz", gz}}, {"t.csv", "sub/t.csv.gz", "-cleanonly"},
         "49 Error: file unpacked from sub/t.csv.gz <t.csv> cannot be written, it is the input file t.csv. Rename "
         "the input, or fetch the file by hand under another name."},
        {{{"a/t.csv.gz", gz}, {"b/t.csv.gz", gz}}, {"a/t.csv.gz", "b/t.csv.gz", "-cleanonly"},
         "49 Error: file unpacked from b/t.csv.gz <t.csv> cannot be written, it is the file unpacked from a/t.csv.gz "
         "into t.csv. Rename the input, or fetch the file by hand under another name."},
        {{{"t.gz", gz}}, {"t.gz", "-o", "t"},
         "49 Error: file unpacked from t.gz <t> cannot be written, it is the output file t. Give -o another name."},
        {{{"t.csv", T_CSV}, {"mergedfiles.csv", T_CSV}}, {"t.csv", "mergedfiles.csv", "-cleanonly"},
         "49 Error: merged table <mergedfiles.csv> cannot be written, it is the input file mergedfiles.csv. Rename "
         "that input."},
        {{{"clean.state", T_CSV}}, {"clean.state", "-cleanonly"},
         "49 Error: clean-only state <clean.state> cannot be written, it is the input file clean.state. Rename that "
         "input."},
        {{{"a.csv", T_CSV}, {"b.csv", "a,b,T,c\n1,2,no,3\n"}}, {"a.csv", "b.csv", "-cleanonly"},
         "54 Error: The header of b.csv names other columns than that of a.csv: it has 'c', which a.csv lacks. "
         "Several inputs are merged by the names of their columns: give each the same columns, in any order."},
        {{{"a.csv", T_CSV}, {"b.csv", "T,b\nno,3\n"}, {"c.csv", T_CSV}}, {"a.csv", "c.csv", "b.csv", "-cleanonly"},
         "54 Error: The header of b.csv names other columns than that of a.csv: it lacks 'a'. Several inputs are "
         "merged by the names of their columns: give each the same columns, in any order."},
        {{{"a.csv", T_CSV}, {"b.csv", "b,a,a,T\n1,2,3,no\n"}}, {"a.csv", "b.csv", "-cleanonly"},
         "54 Error: The header of b.csv names other columns than that of a.csv: it names 'a' more times than a.csv. "
         "Several inputs are merged by the names of their columns: give each the same columns, in any order."},
    };
    for (const Case& c : cases) {
        Sandbox box;
        Lines names = write_files(box, c.files);
        if (!c.link.empty()) {
            std::filesystem::create_hard_link(box.cwd() / c.files.front().name, box.cwd() / c.link);
            names.push_back(c.link);
        }
        if (c.critical.find("<t>") != std::string::npos) names.push_back("t");
        const std::string before = digests(box, names);
        ASSERT_EQ(lines_of(before).size(), names.size()) << before;
        Lines left = visible_files(box);
        left.push_back("r.json");
        std::sort(left.begin(), left.end());
        const RunResult r = box.run(with(c.args, {"-target", "T", "-y", "-json", "r.json"}));
        EXPECT_EQ(r.status, std::stoi(c.critical)) << c.args.front() << "\n" << r.out << r.err;
        EXPECT_EQ(criticals(box.report()), Lines{c.critical});
        EXPECT_EQ(digests(box, names), before) << c.args.front();
        EXPECT_EQ(visible_files(box), left) << c.args.front();
    }
}

// The cleaned table of a run on several inputs is that of one file holding their rows: a later
// header naming the columns in another order (after a byte-order mark, with its own line ends)
// places its fields by name; headerless inputs are joined by position, a later one's byte-order
// mark no part of its first value. The inputs are as they were after the run.
TEST(DriverE2eInputs, SeveralInputsAreReadAsOneTable) {
    const struct Case {
        std::vector<UserFile> files;
        std::string joined;  // the one table that they make
        Lines options;
    } cases[] = {
        {{{"a.csv", "a,b,T\n1,2,no\n3,4,yes\n"}, {"b.csv", "b,a,T\n6,5,no\n8,\"7\",yes\n"}}, T_CSV, {"-target", "T"}},
        {{{"a.csv", "\xef\xbb\xbf" "a,b,T\n1,2,no\n3,4,yes\n"}, {"b.csv", "\xef\xbb\xbf" "T,a,b\r\nno,5,6\r\n\r\nyes,7,8\r\n"}},
         T_CSV, {"-target", "T"}},
        {{{"a.csv", "1,2,no\n3,4,yes\n"}, {"b.csv", "\xef\xbb\xbf" "5,6,no\n7,8,yes\n"}},
         "1,2,no\n3,4,yes\n5,6,no\n7,8,yes\n", {"-headerless", "-target", "2"}},
    };
    const auto cleaned = [](const Sandbox& box) {
        for (const std::string& name : run_temporaries(box)) {
            if (name.starts_with("clean") && name.ends_with(".csv")) return box.read(name);
        }
        return std::string("no cleaned table");
    };
    for (const Case& c : cases) {
        Sandbox merged;
        const Lines names = write_files(merged, c.files);
        const std::string before = digests(merged, names);
        ASSERT_EQ(lines_of(before).size(), names.size()) << before;
        RunResult r = merged.run(with(names, with(c.options, {"-y", "-cleanonly", "-json", "r.json"})));
        ASSERT_EQ(r.status, 0) << c.files.back().content << r.out << r.err;
        EXPECT_EQ(digests(merged, names), before);
        Sandbox single;
        single.write("t.csv", c.joined);
        r = single.run(with({"t.csv"}, with(c.options, {"-y", "-cleanonly", "-json", "r.json"})));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string table = cleaned(single);
        EXPECT_EQ(lines_of(table).size(), lines_of(c.joined).size() - (c.joined == T_CSV)) << table;
        EXPECT_EQ(cleaned(merged), table) << c.files.back().content;
    }
}

class DriverE2eInputsServer : public ::testing::Test {
protected:
    DriverE2eInputsServer() {
        server_.Get("/data/t.csv", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(T_CSV, "text/csv");
        });
        server_.Get("/copy/t.csv", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(T_CSV, "text/csv");
        });
        server_.Get("/named", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"../x.csv\"");
            res.set_content(T_CSV, "text/csv");
        });
        server_.Get("/cut.csv", [](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "HEAD") return res.set_content("", "text/csv");
            res.set_content_provider(1000, "text/csv", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;
                sink.write(T_CSV, 10);
                return true;
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~DriverE2eInputsServer() override {
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(DriverE2eInputsServer, DownloadsAreSavedInTheCurrentFolder) {
    struct Case {
        std::string path;
        std::string saved;
    } cases[] = {{"/data/t.csv", "t.csv"}, {"/named", "x.csv"}};
    for (const auto& c : cases) {
        Sandbox box;
        const RunResult r = box.run(with({url(c.path)}, CLEAN_ONLY));
        ASSERT_EQ(r.status, 0) << c.path << "\n" << r.out << r.err;
        EXPECT_EQ(box.read(c.saved), T_CSV) << c.path;
        EXPECT_EQ(core::json::dumps(box.report()["session"]["input_files"]), core::json::dumps(core::List{url(c.path)}));
    }
}

// A download never replaces a local input, the file another address was downloaded into, or the
// JSON report: the run ends before any download, naming both, and the local table's digest stays.
TEST_F(DriverE2eInputsServer, ADownloadNeverReplacesAnInput) {
    const struct Case {
        Lines words;
        std::string critical;
        std::string report = "r.json";
    } cases[] = {
        {{"t.csv", url("/data/t.csv"), "-json", "r.json"},
         "49 Error: download from " + url("/data/t.csv") + " <t.csv> cannot be written, it is the input file t.csv. "
         "Rename the input, or fetch the file by hand under another name."},
        {{url("/data/t.csv"), url("/copy/t.csv"), "-json", "r.json"},
         "49 Error: download from " + url("/copy/t.csv") + " <t.csv> cannot be written, it is the file downloaded from " +
             url("/data/t.csv") + " into t.csv. Rename the input, or fetch the file by hand under another name."},
        {{url("/named"), "-json", "x.csv"},
         "49 Error: download from " + url("/named") + " <x.csv> cannot be written, it is the json file x.csv. Give "
         "-json another name.",
         "x.csv"},
    };
    for (const Case& c : cases) {
        Sandbox box;
        box.write("t.csv", "a,b,T\n9,9,no\n8,8,yes\n");
        const std::string before = digests(box, {"t.csv"});
        const RunResult r = box.run(with(c.words, {"-target", "T", "-y", "-cleanonly"}));
        EXPECT_EQ(r.status, 49) << r.out << r.err;
        EXPECT_EQ(criticals(box.report(c.report)), Lines{c.critical});
        Lines left{c.report, "t.csv"};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(visible_files(box), left);
        EXPECT_EQ(digests(box, {"t.csv"}), before);
    }
}

TEST_F(DriverE2eInputsServer, AddressesThatCannotBeHadStopWith49) {
    struct Case {
        std::string address;
        std::string existing;  // a file of the current folder before the run
        std::string critical;
    } cases[] = {
        {url("/missing.csv"), "", "49 Error: URL cannot be opened: " + url("/missing.csv")},
        {"ftp://127.0.0.1/t.csv", "", "49 Error: URL cannot be opened: ftp://127.0.0.1/t.csv"},
        {url("/data/t.csv"), "t.csv", "49 Error: User abort (overwriting output file)."},
    };
    for (const auto& c : cases) {
        Sandbox box;
        if (!c.existing.empty()) box.write(c.existing, "mine\n");
        const RunResult r = box.run(with({c.address}, CLEAN_ONLY));
        EXPECT_EQ(r.status, 49) << c.address << "\n" << r.out << r.err;
        EXPECT_EQ(criticals(box.report()), Lines{c.critical}) << c.address;
        if (!c.existing.empty()) {
            EXPECT_EQ(box.read(c.existing), "mine\n");
        }
    }
    Sandbox box;
    const RunResult r = box.run(with({url("/cut.csv")}, CLEAN_ONLY));
    EXPECT_EQ(r.status, 49) << r.out << r.err;
    EXPECT_EQ(visible_files(box), Lines{"r.json"});
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
