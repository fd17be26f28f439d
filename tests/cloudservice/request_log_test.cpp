// The request log on a disk that fills: each line goes in whole or not at all.
#include "cloudservice/request_log.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/pytext.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloudservice {
namespace {

LoggedRequest request(const std::string& path) {
    return {.method = "GET", .path = path, .query = {{"file", std::string(200, 'q')}}, .headers = {}, .status = 200};
}

TEST(CloudServiceRequestLog, ALineThatDoesNotFitIsLeftOutWholeAndTheNextOneParses) {
    quvenor::testing::TempDir dir;
    const std::string path = dir.file("requests.log");
    // A child whose file size limit lets the second line in only in part, as a disk that fills
    // does; the limit is lifted for the third.
    EXPECT_EXIT(
        {
            ::signal(SIGXFSZ, SIG_IGN);
            RequestLog log(path);
            log.write(request("/v0/first"));
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(path)) + 40;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            log.write(request("/v0/second"));
            limit.rlim_cur = unlimited;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            log.write(request("/v0/third"));
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(quvenor::testing::python("import json\nfor line in open(" + core::py::repr_str(path) +
                                       ").read().split('\\n')[:-1]:\n    print(json.loads(line)['path'])\n"),
              "/v0/first\n/v0/third\n");
}

}  // namespace
}  // namespace quvenor::cloudservice
