// Children started without waiting: output appended to a file, standard input closed, nothing
// else of this process inherited.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::core::process {
namespace {

int wait_for(int pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessStart, AppendsOutputAndInheritsNoDescriptor) {
    testing::TempDir dir;
    const std::string out = dir.file("child.out");
    // A descriptor without close-on-exec, as a library's socket would be.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const std::vector<std::string> argv = {"/bin/sh", "-c", "echo \"$X\"; echo err >&2; cat; ls /proc/self/fd; exit 3"};
    int first = start(argv, {.env = std::map<std::string, std::string>{{"X", "one"}}, .output_file = out});
    EXPECT_EQ(wait_for(first), 3);
    int second = start(argv, {.env = std::map<std::string, std::string>{{"X", "two"}}, .output_file = out});
    EXPECT_EQ(wait_for(second), 3);
    ::close(leaked);
    // ls lists its own descriptor of the folder as 3.
    EXPECT_EQ(files::read_file(out), "one\nerr\n0\n1\n2\n3\ntwo\nerr\n0\n1\n2\n3\n");
    struct stat st{};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ProcessStart, MissingProgramIsFileNotFound) {
    EXPECT_THROW(start({"/nonexistent/program"}), FileNotFoundError);
    EXPECT_THROW(start({}), ValueError);
}

}  // namespace
}  // namespace quvenor::core::process
