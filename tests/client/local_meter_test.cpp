/*
 * Tests the client that stands in for a remote server by using a private folder on the same
 * machine. The constructor makes a folder named after the process id. upload() puts links to the
 * user's files into it, download() copies results out, prepareTemplates() writes the template
 * table below it, and wipe() removes it again. Tests work in temporary folders, and several write
 * straight into the working folder to play the part of a job. The template table is global state,
 * so the staging tests swap in their own and put the old one back.
 */
#include "client/local_meter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/template_files.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "support/python_oracle.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using quvenor::client::LocalMeter;
using quvenor::core::digest::file_crc32;
using quvenor::testing::TempDir;

namespace {

// Rebuilds the expected folder name from the process id, for example parent/local4242 for process
// 4242.
std::string pid_folder(const TempDir& parent) { return parent.file("local" + std::to_string(::getpid())); }

// The constructor makes the working folder but not the templates folder, which appears only when
// templates are staged. There is no server behind the client, so both ports are -1 and the token
// is handed back as given.
TEST(MeterLocalClient, MakesOnlyItsFolderAndRefusesOneThatExists) {
    TempDir parent;
    LocalMeter client(parent.path().string(), "tok");
    EXPECT_EQ(client.workingdir(), pid_folder(parent));
    EXPECT_EQ(client.templatedir(), pid_folder(parent) + "/templates");
    EXPECT_TRUE(fs::is_directory(client.workingdir()));
    EXPECT_FALSE(fs::exists(client.templatedir()));
    EXPECT_TRUE(client.login());
    EXPECT_EQ(client.getRPCport(), -1);
    EXPECT_EQ(client.getPort(), -1);
    EXPECT_EQ(client.getActualServer(), "localhost");
    EXPECT_EQ(client.getToken(), "tok");
    try {
        // A second client in the same process and parent arrives at the same name. It has to fail,
        // because two clients sharing one folder would wipe each other's files.
        LocalMeter again(parent.path().string(), "tok");
        FAIL() << "an existing folder was taken over";
    } catch (const quvenor::core::Error& e) {
        EXPECT_EQ(e.kind(), "FileExistsError");
    }
}

TEST(MeterLocalClient, FileCrc32MatchesZlib) {
    TempDir dir;
    EXPECT_EQ(file_crc32(dir.write("abc", "abc")), "352441c2");
    // The CRC-32 of no bytes is zero, so an empty file, a missing one and a folder all give the
    // same text. A caller cannot tell them apart by the checksum.
    EXPECT_EQ(file_crc32(dir.write("empty", "")), "00000000");
    EXPECT_EQ(file_crc32(dir.file("missing")), "00000000");
    EXPECT_EQ(file_crc32(dir.path().string()), "00000000");
    // One size is exactly 64 KiB and the other a byte more, so a read that stops at that boundary
    // would give a wrong sum for the second.
    for (std::size_t size : {65536u, 65537u}) {
        std::string bytes(size, '\0');
        // The pattern repeats every 251 bytes, which does not divide 65536, so a block read twice
        // or out of order changes the sum. The first bytes are 0, 138 and 25.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
        const std::string path = dir.write("f" + std::to_string(size), bytes);
        // The path goes to Python on standard input, which spares it any quoting inside the
        // script.
        const std::string expected = quvenor::testing::python(
            "import sys, zlib\nprint('%08x' % zlib.crc32(open(sys.stdin.read(), 'rb').read()), end='')", path);
        EXPECT_EQ(file_crc32(path), expected) << size;
    }
}

TEST(MeterLocalClient, UploadLinksByAbsolutePathAndReplacesStaleEntries) {
    TempDir dir;
    fs::create_directories(dir.path() / "data");
    fs::create_directories(dir.path() / "other");
    dir.write("data/x.csv", "a,b\n1,2\n");
    dir.write("other/x.csv", "a,b\n3,4\n");
    dir.write("empty.csv", "");
    fs::create_directories(dir.path() / "tmp");
    LocalMeter client(dir.file("tmp"), "t");
    const std::string link = client.workingdir() + "/x.csv";
    {
        // Relative paths are resolved against the current folder, so the uploads run from inside
        // the temporary one.
        quvenor::testing::InFolder in(dir.path());
        // Doubled slashes and "." are dropped from the link's target, while the ".." further down
        // is kept. Folding "data/.." away as text would name another file if data were itself a
        // link.
        EXPECT_TRUE(client.upload(".//data/./x.csv"));
        EXPECT_EQ(fs::read_symlink(link).string(), dir.file("data/x.csv"));
        // The link already points at this path, so nothing changes and the answer is false. The
        // next call has the same base name but another source, so it replaces the link.
        EXPECT_FALSE(client.upload("data/x.csv"));
        EXPECT_TRUE(client.upload("data/../other/x.csv"));
        EXPECT_EQ(fs::read_symlink(link).string(), dir.file("data/../other/x.csv"));
        // An empty file is not linked and the answer is false, although exists() still reports it.
        // That makes exists() an answer about the caller's path, not about the working folder.
        EXPECT_FALSE(client.upload("empty.csv"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(client.workingdir() + "/empty.csv")));
        EXPECT_TRUE(client.exists("empty.csv"));
        EXPECT_TRUE(client.exists("other/x.csv"));
        EXPECT_FALSE(client.exists("missing.csv"));
        try {
            client.upload("missing.csv");
            FAIL();
        } catch (const quvenor::core::Error& e) {
            EXPECT_EQ(e.kind(), "FileNotFoundError");
            EXPECT_STREQ(e.what(), "TOvrel: file missing.csv not found");
        }
    }
    // A dangling link and a file a job wrote are both replaced by the new link.
    fs::remove(link);
    // A test that follows links sees nothing here, yet making a new link would fail because the
    // name is taken. upload() therefore has to look at the link itself.
    fs::create_symlink(dir.file("gone.csv"), link);
    EXPECT_TRUE(client.upload(dir.file("data/x.csv")));
    EXPECT_EQ(fs::read_symlink(link).string(), dir.file("data/x.csv"));
    fs::remove(link);
    // The link must be gone before this write, or the bytes would go through it into the user's
    // data/x.csv.
    dir.write("tmp/local" + std::to_string(::getpid()) + "/x.csv", "job output\n");
    EXPECT_TRUE(client.upload(dir.file("data/x.csv")));
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(MeterLocalClient, DownloadCopiesAndRefusesCopyOntoItself) {
    TempDir dir;
    LocalMeter client(dir.path().string(), "t");
    const std::string remote = "local" + std::to_string(::getpid());
    dir.write(remote + "/train.csv", "a\n1\n");
    {
        quvenor::testing::InFolder in(dir.path());
        // Without a second argument the copy keeps its name and lands in the current folder.
        client.download("train.csv");
        EXPECT_EQ(dir.read("train.csv"), "a\n1\n");
        try {
            client.download("missing.csv", "x.csv");
            FAIL();
        } catch (const quvenor::core::Error& e) {
            EXPECT_EQ(e.kind(), "FileNotFoundError");
            EXPECT_EQ(std::string(e.what()), "TOvrel: File not found: " + client.workingdir() + "/missing.csv");
        }
        // A failed download must not leave an empty target behind.
        EXPECT_FALSE(fs::exists("x.csv"));
        dir.write("mine.csv", "keep\n");
        EXPECT_TRUE(client.upload("mine.csv"));
        // The working folder's mine.csv is a link to this very file. Opening the target for
        // writing would empty the source before it was read, so the copy is refused and the
        // content stays.
        EXPECT_THROW(client.download("mine.csv", "mine.csv"), quvenor::core::OSError);
        EXPECT_EQ(dir.read("mine.csv"), "keep\n");
    }
    EXPECT_EQ(client.remote_crc32("train.csv"), file_crc32(dir.file("train.csv")));
    EXPECT_EQ(client.remote_crc32("missing.csv"), "00000000");
    // A local client has no server to stop and no account, so both calls throw.
    EXPECT_THROW(client.terminate(), quvenor::core::OSError);
    EXPECT_THROW(client.change_passwd(), quvenor::core::OSError);
}

TEST(MeterLocalClient, WipeRemovesLinksNotTheirTargets) {
    TempDir dir;
    dir.write("user.csv", "u\n");
    fs::create_directories(dir.path() / "userdir");
    dir.write("userdir/inside.txt", "i\n");
    fs::create_directories(dir.path() / "tmp");
    LocalMeter client(dir.file("tmp"), "t");
    const fs::path work = client.workingdir();
    EXPECT_TRUE(client.upload(dir.file("user.csv")));
    // A link to a folder is the dangerous case: a recursive removal that followed it would delete
    // the user's inside.txt.
    fs::create_directory_symlink(dir.file("userdir"), work / "linked");
    dir.write("tmp/local" + std::to_string(::getpid()) + "/model.okt", "{}");
    fs::create_directories(work / "templates");
    fs::create_directories(work / "__pycache__");
    dir.write("tmp/local" + std::to_string(::getpid()) + "/templates/a.tmpl", "t");
    dir.write("tmp/local" + std::to_string(::getpid()) + "/__pycache__/a.pyc", "c");
    // The job log lies beside the working folder, not in it, so wipe() has to remove it
    // separately.
    dir.write("tmp/local" + std::to_string(::getpid()) + ".log", "log\n");
    EXPECT_TRUE(client.wipe());
    // symlink_status also notices a dangling link, which a plain exists() would miss.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
    EXPECT_FALSE(fs::exists(work.string() + ".log"));
    EXPECT_EQ(dir.read("user.csv"), "u\n");
    EXPECT_EQ(dir.read("userdir/inside.txt"), "i\n");
    // Gone already: the listing fails, and the job log is still removed.
    dir.write("tmp/local" + std::to_string(::getpid()) + ".log", "log\n");
    EXPECT_THROW(client.wipe(), quvenor::core::OSError);
    EXPECT_FALSE(fs::exists(work.string() + ".log"));
}

// Files go, but a subfolder other than templates and __pycache__ stays with its content, and so
// the working folder stays too.
TEST(MeterLocalClient, WipeLeavesAForeignSubfolder) {
    TempDir dir;
    LocalMeter client(dir.path().string(), "t");
    const fs::path work = client.workingdir();
    fs::create_directories(work / "keep");
    dir.write("local" + std::to_string(::getpid()) + "/keep/k", "k");
    dir.write("local" + std::to_string(::getpid()) + "/f", "f");
    client.wipe();
    EXPECT_TRUE(fs::exists(work / "keep" / "k"));
    EXPECT_FALSE(fs::exists(work / "f"));
}

// The staging table of a test, put in place of the compiled-in one for the object's life.
class StagedTable {
public:
    // template_files() returns a reference to the live table, so the exchange installs the new one
    // and keeps the old in a single step.
    explicit StagedTable(quvenor::client::TemplateFiles table)
        : saved_(std::exchange(quvenor::client::template_files(), std::move(table))) {}
    // Runs on every way out of the scope, so a failed test cannot pass its table on to the next.
    ~StagedTable() { quvenor::client::template_files() = std::move(saved_); }
    // A copy would restore the saved table a second time.
    StagedTable(const StagedTable&) = delete;
    StagedTable& operator=(const StagedTable&) = delete;

private:
    quvenor::client::TemplateFiles saved_;
};

// Every entry below `folder` by relative path: a file with its bytes, a folder as "<dir>".
std::map<std::string, std::string> contents(const fs::path& folder) {
    // The map sorts by path, so the order in which the file system lists entries does not matter.
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        found[name] = entry.is_directory() ? "<dir>" : quvenor::core::files::read_file(entry.path().string());
    }
    return found;
}

TEST(MeterStaging, WritesTheTableByAbsolutePathAndKeepsTheCurrentFolder) {
    struct Case {
        const char* what;
        std::vector<std::string> filenames;
        std::vector<std::string> txtfiles;
        std::map<std::string, std::string> staged;  // the working folder afterwards
        const char* error_kind;                     // nullptr: staging succeeds
    };
    // Names and texts are paired by position. With names a, b, c, d and texts x, y, the file c is
    // created before its text is found missing, so it stays empty and d is never reached. Files
    // written before a failure are kept, as the refused "../a" shows too.
    const std::vector<Case> cases = {
        {"a text per name, bytes as given",
         {"a", "b.tmpl"},
         {"x\r\n\xe2\x82\xac", ""},
         {{"templates", "<dir>"}, {"templates/a", "x\r\n\xe2\x82\xac"}, {"templates/b.tmpl", ""}},
         nullptr},
        {"more names than texts: the first name without one stays empty",
         {"a", "b", "c", "d"},
         {"x", "y"},
         {{"templates", "<dir>"}, {"templates/a", "x"}, {"templates/b", "y"}, {"templates/c", ""}},
         "IndexError"},
        {"more texts than names: the extras are not written",
         {"a"},
         {"x", "y"},
         {{"templates", "<dir>"}, {"templates/a", "x"}},
         nullptr},
        {"an empty table still makes the folder", {}, {}, {{"templates", "<dir>"}}, nullptr},
        {"a name reaching outside the folder is refused",
         {"a", "../a"},
         {"x", "y"},
         {{"templates", "<dir>"}, {"templates/a", "x"}},
         "PermissionError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir parent;
        LocalMeter client(parent.path().string(), "t");
        StagedTable table({c.filenames, c.txtfiles});
        // The current folder belongs to the whole process, so staging must leave it alone, after a
        // failure as well.
        const fs::path before = fs::current_path();
        if (c.error_kind == nullptr) {
            client.prepareTemplates();
        } else {
            try {
                client.prepareTemplates();
                ADD_FAILURE() << "staging succeeded";
            } catch (const quvenor::core::Error& e) {
                EXPECT_EQ(e.kind(), c.error_kind) << e.what();
            }
        }
        EXPECT_EQ(fs::current_path(), before);
        EXPECT_EQ(contents(client.workingdir()), c.staged);
        client.finishTemplates();
        EXPECT_EQ(fs::current_path(), before);
    }
}

TEST(MeterStaging, UsesAFolderAsFoundOverwritesAndIsWipedWithTheWorkingFolder) {
    TempDir parent;
    LocalMeter client(parent.path().string(), "t");
    fs::create_directory(client.templatedir());
    parent.write("local" + std::to_string(::getpid()) + "/templates/a", "an older and longer text");
    parent.write("local" + std::to_string(::getpid()) + "/templates/keep", "k");
    StagedTable table({{"a", "b"}, {"x", "y"}});
    // The new text "x" is shorter than the old one, so this also proves that the file is cut and
    // not just overwritten from the start. Files the table does not name survive.
    const std::map<std::string, std::string> staged = {
        {"templates", "<dir>"}, {"templates/a", "x"}, {"templates/b", "y"}, {"templates/keep", "k"}};
    client.prepareTemplates();
    EXPECT_EQ(contents(client.workingdir()), staged);
    client.prepareTemplates();
    EXPECT_EQ(contents(client.workingdir()), staged);
    // Unlike other subfolders, templates is removed with everything in it, including the file that
    // staging did not write.
    EXPECT_TRUE(client.wipe());
    EXPECT_FALSE(fs::exists(fs::symlink_status(client.workingdir())));
    // With the working folder gone the templates folder cannot be made.
    try {
        client.prepareTemplates();
        FAIL() << "staging without a working folder succeeded";
    } catch (const quvenor::core::Error& e) {
        EXPECT_EQ(e.kind(), "FileNotFoundError");
    }
    // Staging makes only the last folder of the path and must not bring a wiped working folder
    // back.
    EXPECT_FALSE(fs::exists(fs::symlink_status(client.workingdir())));
}

}  // namespace
