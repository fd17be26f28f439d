/*
 * Checks scoped logging and the helpers that print exceptions and plain lines, by comparing whole
 * texts. The scope tests put a capturing handler on the root logger, open scopes bound to a Job's
 * streams, log, and then read what reached the Job. The root logger and the switch that turns
 * logging off are shared state, so each test has to put back what it changed, or later tests would
 * see it.
 */
#include "core/logme.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/errors.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::core::logme {
namespace {

// The root logger with one capturing handler in the default layout in place of its own, at
// `level`, for the life of the object.
class CapturedRoot {
public:
    explicit CapturedRoot(int level) : saved_handlers_(log::root().handlers()), saved_level_(log::root().level()) {
        // Walks the saved copy, so taking handlers off the logger does not disturb the loop, and
        // the shared pointers keep them alive until the destructor adds them back.
        for (const auto& h : saved_handlers_) log::root().remove_handler(h);
        handler_->set_formatter(log::Formatter(log::BASIC_FORMAT));
        log::root().add_handler(handler_);
        log::root().set_level(level);
    }
    ~CapturedRoot() {
        log::root().remove_handler(handler_);
        for (const auto& h : saved_handlers_) log::root().add_handler(h);
        log::root().set_level(saved_level_);
    }
    std::string text;

private:
    // The callback holds `this`, so the object has to stay where it was built. `text` is declared
    // earlier and therefore exists before this handler and outlives this member.
    std::shared_ptr<log::Handler> handler_ =
        std::make_shared<log::Handler>([this](std::string_view s) { text += s; });
    std::vector<std::shared_ptr<log::Handler>> saved_handlers_;
    int saved_level_;
};

struct Job {
    std::ostringstream out, err;
    commands::JobIO io{out, err};
};

TEST(Logme, ScopedHandlerWritesBareMessagesToItsJobUntilTheScopeEnds) {
    CapturedRoot root(log::ERROR);
    testing::TempDir dir;
    Job job;
    {
        auto scope = logme(false, dir.file("never.log"), job.io);
        log::root().error("placeholders %s {} stay");
        log::get_logger("ostrelle.split").error("from a named logger");
        log::root().warning("below the handler's level");
    }
    log::root().error("after the scope");
    EXPECT_EQ(job.err.str(), "placeholders %s {} stay\nfrom a named logger\n");
    EXPECT_EQ(root.text,
              "ERROR:root:placeholders %s {} stay\nERROR:ostrelle.split:from a named logger\nERROR:root:after the scope\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("never.log")));
    // The capturing handler alone is left, so the scope took its own handler off again.
    EXPECT_EQ(log::root().handlers().size(), 1u);
}

TEST(Logme, VerboseScopesWriteInfoAndNestedScopesKeepTheirOwnJobs) {
    CapturedRoot root(log::INFO);
    Job outer, inner;
    {
        auto outer_scope = logme(true, std::nullopt, outer.io);
        {
            auto inner_scope = logme(false, std::nullopt, inner.io);
            log::root().info("info inside");
            log::root().error("error inside");
        }
        log::root().info("info outside");
    }
    // The verbose outer scope sees records logged while the inner one is open, and the inner
    // scope, not verbose, takes just the error.
    EXPECT_EQ(outer.err.str(), "info inside\nerror inside\ninfo outside\n");
    EXPECT_EQ(inner.err.str(), "error inside\n");
}

TEST(Logme, PrintExceptionNamesTheCatchSiteAtInfo) {
    for (int level : {log::INFO, log::ERROR}) {
        CapturedRoot root(level);
        int line = 0;
        try {
            throw ValueError("bad value");
        } catch (const std::exception& e) {
            // Has to stay directly above the call, because the expected text names the line of
            // print_exception and not that of the throw.
            line = __LINE__ + 1;
            print_exception(e);
        }
        std::string site = std::string(__FILE__) + ", line " + std::to_string(line);
        std::string expected = "INFO:root:EXCEPTION in (" + site + " \"\"): bad value\n" +
                               "INFO:root:Traceback:\nTraceback (most recent call last):\n  File \"" + __FILE__ +
                               "\", line " + std::to_string(line) + ", in TestBody\nValueError: bad value\n\n";
        // Both messages are logged at INFO, so a root level of ERROR leaves the text empty.
        EXPECT_EQ(root.text, level == log::INFO ? expected : "") << log::level_name(level);
    }
}

TEST(Logme, EprintWritesOneLineAlsoWhileLoggingIsOff) {
    Job job;
    // CRITICAL shuts off the highest standard level too, so a line that still arrives did not pass
    // through logging.
    log::disable(log::CRITICAL);
    eprint(job.io, "Usage:");
    log::disable(log::NOTSET);
    EXPECT_EQ(job.err.str(), "Usage:\n");
    EXPECT_EQ(job.out.str(), "");
}

}  // namespace
}  // namespace quvenor::core::logme
