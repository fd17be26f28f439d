/*
 * Exercises the file helpers against real folders, with Python's answers as the yardstick where a
 * helper follows Python. In the writing tests an AtomicWriter gathers new content in a temporary
 * file beside the target, and commit() puts it under the target's name in one step. Listing the
 * folder afterwards shows whether a temporary file was left. WriteBehind passes blocks on to an
 * AtomicWriter, so its finish() comes before the writer's commit(). Two tests fork a child to keep
 * a lowered limit or an early exit out of the test process.
 */
#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>

#include "core/errors.hpp"
#include "core/write_behind.hpp"
#include "support/python_oracle.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::core::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sorted, because directory_iterator gives the entries in no set order. Names with a leading dot
// are listed too, so a leftover temporary file shows up.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The first usable of $TMPDIR, $TEMP, $TMP, /tmp, ..., as Python's tempfile.gettempdir() says.
TEST(Files, TheTemporaryFolderIsTheOnePythonWouldChoose) {
    quvenor::testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "temp");
    const std::string file = dir.write("file", "");
    // std::nullopt leaves a variable unset. In the first case TMPDIR names a folder that does not
    // exist, so TEMP is chosen, and Python gives it without the trailing slash.
    const struct {
        std::optional<std::string> tmpdir, temp, tmp;
    } cases[] = {
        {(dir.path() / "gone").string(), (dir.path() / "temp").string() + "/", std::nullopt},
        {file, std::nullopt, dir.path().string() + "/temp/../temp"},
        {"", (dir.path() / "gone").string(), std::nullopt},
        {(dir.path() / "temp").string(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The variables stay set until the end of the round, so that temp_dir() and the Python
        // process choose from the same values.
        const quvenor::testing::ScopedEnv tmpdir("TMPDIR", c.tmpdir), temp("TEMP", c.temp), tmp("TMP", c.tmp);
        EXPECT_EQ(quvenor::core::files::temp_dir() + "\n",
                  quvenor::testing::python("import tempfile\nprint(tempfile.gettempdir())\n"))
            << c.tmpdir.value_or("-") << " " << c.temp.value_or("-") << " " << c.tmp.value_or("-");
    }
    // Nothing is left in the folders that were tried.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "temp"));
}

TEST(Files, SplitextAndBasenameFollowPython) {
    // Leading dots of the last component start no extension: ".bashrc" has none, while "..a.b"
    // splits into "..a" and ".b". A dot in a folder's name does not count either, as in "d.d/f".
    const std::vector<std::string> paths = {
        "", "a", "a.b", "a.b.c", ".bashrc", ".", "..", "...", "..x", "..a.b", "d.d/f", "a.", "a..b", "a/.b", "a/..x",
        "a/..x.y", "a.b/c", "a.b/c.d", "a/b.tar.gz", "/", "//x.y", "dir/", "dir.x/", "x/y.", "ü.çsv",
        ". x", "a b/c d.e f", "/abs/p.csv", "./clean.csv", "../t.CSV"};
    std::string input, mine;
    for (const auto& p : paths) {
        input += p + "\n";
        auto [root, ext] = splitext(p);
        mine += basename(p) + "\t" + root + "\t" + ext + "\n";
    }
    std::string expected = testing::python(
        "import os.path, sys\n"
        "for p in sys.stdin.read().split('\\n')[:-1]:\n"
        "    r, e = os.path.splitext(p)\n"
        "    print(os.path.basename(p), r, e, sep='\\t')\n",
        input);
    EXPECT_EQ(mine, expected);
}

TEST(Files, ResolveInAcceptsOnlyPlainNames) {
    // Dots alone do not make a name unfit: "..." and "..a" are ordinary file names, and only "."
    // and ".." themselves point to a folder.
    for (const char* name : {"a.csv", "..a", "a..", "...", " x", "x y", ".hidden", "ü"}) {
        EXPECT_TRUE(is_base_name(name)) << name;
        EXPECT_EQ(resolve_in("/u/1", name), std::string("/u/1/") + name);
        // A folder that already ends in a slash gets no second one.
        EXPECT_EQ(resolve_in("/u/1/", name), std::string("/u/1/") + name);
    }
    // A name that can never be a file name gives ValueError; one that would lead to another place
    // than a file directly in the folder gives PermissionError. The names are std::string so that
    // the zero byte inside one of them survives.
    struct Refused {
        std::string name;
        std::string kind;
    } refused[] = {{"", "ValueError"},           {std::string("a\0b", 3), "ValueError"},
                   {".", "PermissionError"},     {"..", "PermissionError"},
                   {"a/b", "PermissionError"},   {"/etc/passwd", "PermissionError"},
                   {"../x", "PermissionError"},  {"x/", "PermissionError"}};
    for (const auto& r : refused) {
        EXPECT_FALSE(is_base_name(r.name));
        try {
            resolve_in("/u/1", r.name);
            ADD_FAILURE() << "accepted " << r.name;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), r.kind) << r.name;
        }
    }
}

TEST(Files, ReadFileReturnsBytesAndRaisesPythonsErrors) {
    TempDir dir;
    std::string content(200000, '\0');
    // The pattern repeats every 251 bytes, out of step with blocks of a power of two, so a block
    // put in the wrong place changes the content.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7919 % 251);
    EXPECT_EQ(read_file(dir.write("t.bin", content)), content);
    EXPECT_EQ(read_file(dir.write("empty", "")), "");

    std::string missing = dir.file("missing.csv");
    // The input has no newline at its end, so the script uses every piece of the split. Type and
    // message must both match, including the error number and the quoted path.
    std::string expected = testing::python(
        "import sys\n"
        "for p in sys.stdin.read().split('\\n'):\n"
        "    try: open(p, 'rb').read()\n"
        "    except OSError as e: print(type(e).__name__, e, sep='|')\n",
        missing + "\n" + dir.path().string());
    std::string mine;
    for (const auto& p : {missing, dir.path().string()}) {
        try {
            read_file(p);
        } catch (const OSError& e) {
            mine += e.kind() + "|" + e.what() + "\n";
        }
    }
    EXPECT_EQ(mine, expected);
}

TEST(Files, AtomicWriterStreamsAndReplacesInOneStep) {
    TempDir dir;
    std::string path = dir.write("clean.csv", "old\n");
    ::chmod(path.c_str(), 0640);
    std::string expected;
    {
        AtomicWriter w(path);
        // Small pieces and pieces larger than the buffer, interleaved.
        for (int i = 0; i < 3000; ++i) {
            std::string piece = std::to_string(i) + ",";
            // Pieces 999, 1999 and 2999 grow by 100000 bytes each.
            if (i % 1000 == 999) piece += std::string(100000, 'x');
            w.write(piece);
            expected += piece;
        }
        EXPECT_EQ(dir.read("clean.csv"), "old\n");  // readers still see the old table
        w.commit();
        // A committed writer is finished; a late write is refused and cannot reach the file now in
        // place.
        EXPECT_THROW(w.write("more"), ValueError);
    }
    EXPECT_EQ(dir.read("clean.csv"), expected);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"clean.csv"});
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The replacement takes over the mode of the file it replaces, set to 0640 above.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    write_file_atomic(dir.file("new.txt"), "hello");
    EXPECT_EQ(dir.read("new.txt"), "hello");
}

TEST(Files, AtomicWriterLeavesNothingBehindOnFailure) {
    TempDir dir;
    std::string path = dir.write("model.okt", "kept");
    {
        AtomicWriter w(path);
        // The destructor removes the temporary file when the block ends, and the target is never
        // touched.
        w.write("half a file");
    }  // abandoned without commit
    EXPECT_EQ(dir.read("model.okt"), "kept");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"model.okt"});

    // The rename fails when the target is a folder; the temporary file goes away.
    fs::create_directory(dir.path() / "sub");
    AtomicWriter w(dir.file("sub"));
    w.write("data");
    try {
        w.commit();
        ADD_FAILURE() << "commit over a folder succeeded";
    } catch (const OSError& e) {
        EXPECT_EQ(e.kind(), "IsADirectoryError");
        EXPECT_NE(std::string(e.what()).find("sub'"), std::string::npos) << e.what();
    }
    // A failed commit ends the writer as well. It is still in scope here, so the listing below
    // shows that commit() itself removed the temporary file.
    EXPECT_THROW(w.commit(), ValueError);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"model.okt", "sub"}));

    EXPECT_THROW(write_file_atomic(dir.file("nofolder/x.csv"), "x"), FileNotFoundError);
}

TEST(Files, WriteBehindWritesEveryBlockInOrder) {
    TempDir dir;
    const std::string path = dir.write("clean.csv", "old\n");
    std::string expected;
    {
        AtomicWriter output(path);
        WriteBehind behind(output);
        std::string block(1 << 20, '\0');
        // Full blocks, part-filled ones and an empty one; each comes back as a buffer of its size.
        for (std::size_t i = 0; i < 12; ++i) {
            // Round 0 uses all 1048576 bytes, round 1 uses 524288 - 1 = 524287 and round 5 none.
            // Subtracting i keeps the later lengths off round sizes.
            const std::size_t used = i == 5 ? 0 : (block.size() >> (i % 4)) - i;
            // The letters shift by one with each round, so that blocks written in the wrong order
            // show.
            for (std::size_t k = 0; k < used; ++k) block[k] = static_cast<char>('a' + (i + k) % 26);
            // Taken before write(), since block may hold other bytes once it comes back; only its
            // size is checked.
            expected.append(block, 0, used);
            behind.write(block, used);
            ASSERT_EQ(block.size(), std::size_t{1} << 20);
        }
        // Every block has to be in the temporary file before commit() renames it; until then the
        // target keeps its old content.
        behind.finish();
        EXPECT_EQ(dir.read("clean.csv"), "old\n");
        output.commit();
    }
    // EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(dir.read("clean.csv") == expected);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"clean.csv"});
}

TEST(Files, WriteBehindRaisesAFailedWriteOnTheCallerAndKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.write("clean.csv", "old\n");
    // A file size limit makes the writer's thread fail part way; the limit stays in the child.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Eight blocks of 1 MiB run into the limit of 3 MiB. With SIGXFSZ ignored, the write
        // beyond it fails with EFBIG; otherwise the signal would kill the child.
        const rlimit limit{rlim_t{3} << 20, rlim_t{3} << 20};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
        int status = 1;
        try {
            AtomicWriter output(path);
            WriteBehind behind(output);
            std::string block(1 << 20, 'x');
            // The failure happens on the other thread, so it may surface at a later write() or
            // only at finish(); both are inside the try.
            for (int i = 0; i < 8; ++i) behind.write(block, block.size());
            behind.finish();
            output.commit();
        } catch (const OSError& e) {
            // Unwinding has destroyed behind and then output by now. That matters because _exit
            // runs no destructors, and the parent expects no temporary file.
            status = e.kind() == "OSError" && std::string(e.what()).find("File too large") != std::string::npos ? 0 : 2;
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit status means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no failure raised, 2: another error, 3: not an OSError";
    EXPECT_EQ(dir.read("clean.csv"), "old\n");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"clean.csv"});
}

TEST(Files, CopyFileAtomicCopiesEveryByteOfSeveralBlocks) {
    TempDir dir;
    std::string bytes;
    // The 17 bytes past 3 MiB leave a last block that is only part filled.
    for (int i = 0; i < (3 << 20) + 17; ++i) bytes.push_back(static_cast<char>((i * 131) % 256));
    const std::string from = dir.write("big.bin", bytes);
    dir.write("copy.bin", "old");
    copy_file_atomic(from, dir.file("copy.bin"));
    EXPECT_TRUE(dir.read("copy.bin") == bytes);
    // An empty source still replaces the target, which must not keep its former bytes.
    copy_file_atomic(dir.write("empty", ""), dir.file("copy.bin"));
    EXPECT_EQ(dir.read("copy.bin"), "");

    // A source that cannot be read leaves the target as it was and nothing beside it.
    dir.write("kept.csv", "kept");
    EXPECT_THROW(copy_file_atomic(dir.file("missing.csv"), dir.file("kept.csv")), FileNotFoundError);
    EXPECT_THROW(copy_file_atomic(dir.path().string(), dir.file("kept.csv")), IsADirectoryError);
    EXPECT_EQ(dir.read("kept.csv"), "kept");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"big.bin", "copy.bin", "empty", "kept.csv"}));
}

TEST(Files, AWritersLeftoverOfAKilledProcessIsRemovedAsStale) {
    TempDir dir;
    dir.write("t.csv", "old");
    // A writer whose process is killed before commit() leaves its temporary file.
    const pid_t child = ::fork();
    if (child == 0) {
        // _exit skips the destructor that would remove the temporary file, which leaves the folder
        // as a kill would.
        AtomicWriter writer(dir.file("t.csv"), 0600);
        writer.write("half");
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(folder_entries(dir.path()).size(), 2u);
    // Near misses of a leftover's name, which the sweep must spare: three characters at the end,
    // capitals, another target, no leading dot, seven characters.
    for (const char* keep : {".t.csv.abc", ".t.csv.ABCDEF", ".u.csv.abcdef", "t.csv.abcdef", ".t.csv.abcdefg"}) {
        dir.write(keep, "");
    }
    // A folder stays too, although its name has the dot, the target's name and six small letters.
    fs::create_directory(dir.path() / ".t.csv.folder");
    remove_stale_temporaries(dir.file("t.csv"));
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{".t.csv.ABCDEF", ".t.csv.abc", ".t.csv.abcdefg", ".t.csv.folder",
                                                                     ".u.csv.abcdef", "t.csv", "t.csv.abcdef"}));
    EXPECT_EQ(read_file(dir.file("t.csv")), "old");
}

TEST(Files, AWriterAtWorkKeepsItsTemporaryFileThroughASweep) {
    TempDir dir;
    AtomicWriter writer(dir.file("t.csv"));
    writer.write("new");
    remove_stale_temporaries(dir.file("t.csv"));
    // The target does not exist before commit(), so the single entry is the temporary file. Had
    // the sweep taken it, commit() would have nothing to rename.
    ASSERT_EQ(folder_entries(dir.path()).size(), 1u);
    writer.commit();
    EXPECT_EQ(read_file(dir.file("t.csv")), "new");
}

TEST(Files, MakeTempDirIsPrivateAndUnique) {
    TempDir parent;
    std::string a = make_temp_dir("quvenor-", parent.path().string());
    std::string b = make_temp_dir("quvenor-", parent.path().string());
    EXPECT_NE(a, b);
    for (const auto& d : {a, b}) {
        EXPECT_EQ(fs::path(d).parent_path(), parent.path());
        EXPECT_EQ(basename(d).rfind("quvenor-", 0), 0u);
        struct stat st{};
        ASSERT_EQ(::stat(d.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Only the owner may enter. The mask 07777 also covers the setuid, setgid and sticky bits,
        // so none of them may be set.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // The parent folder has to exist; it is not created on the way.
    EXPECT_THROW(make_temp_dir("x", parent.file("missing")), FileNotFoundError);
}

}  // namespace
}  // namespace quvenor::core::files
