/*
 * Checks the logging code: formatting against Python's logging module, levels and handlers along
 * dotted names, records held back per thread, and the set-up of the root logger. Output is mostly
 * caught in memory by a small capturing handler and compared as a whole. Loggers, the disable
 * threshold and the root belong to the whole process, so tests use logger names of their own,
 * detach their handlers and put back the global settings they change.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <thread>

#include "core/errors.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::core::log {
namespace {

// A handler that keeps what it writes.
struct Capture {
    std::string text;
    // The sink points back at this object, so a Capture must not be copied or moved, and its
    // handler has to be detached from the logger before it goes out of scope.
    std::shared_ptr<Handler> handler =
        std::make_shared<Handler>([this](std::string_view s) { text += s; });
    explicit Capture(std::string_view fmt = "%(name)s:%(levelname)s:%(message)s") {
        handler->set_formatter(Formatter(fmt));
    }
};

std::string join(const std::vector<std::string>& parts, char sep) {
    std::string s;
    // Empty parts keep their separators, so a, nothing and b joined by a comma give "a,,b" and
    // Python's split finds every field in its place.
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? std::string(1, sep) : "") + parts[i];
    return s;
}

TEST(Log, FormatterMatchesPythonLogging) {
    struct Rec {
        Record record;
        std::int64_t ns;
    };
    auto make = [](std::string name, int level, std::string path, int line, std::string msg, std::string func,
                   std::int64_t ns, int pid, std::string exc) {
        Record r;
        r.name = std::move(name);
        r.level = level;
        r.pathname = std::move(path);
        r.lineno = line;
        r.message = std::move(msg);
        r.func_name = std::move(func);
        // This compiles only where the system clock counts in nanoseconds or finer, since a
        // conversion that loses precision is not implicit.
        r.created = std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns));
        r.process = pid;
        r.exc_text = std::move(exc);
        return Rec{r, ns};
    };
    // The last record has a message that already ends in a newline, so its failure text follows
    // without a blank line. Its file name x.tar.gz loses only the last suffix and gives the module
    // x.tar.
    const std::vector<Rec> records = {
        make("reporting.reporting", WARNING, "/src/quvenor/reporting/report.cpp", 42, "héllo %s wörld 100%",
             "render", 1700000000123000000, 4242, ""),
        // The float time stamp rounds up to the next second.
        make("root", 51, "noext", 7, "", "main", 1699999999999999999, 7, "ValueError: bad value"),
        make("a", ERROR, "dir.d/x.tar.gz", 1, "line\n", "f", 86400000000000, 1, "Trace"),
    };
    const std::vector<std::pair<std::string, std::string>> formats = {
        {"%(asctime)s %(filename)s %(process)d %(levelname)s %(message)s", "%Y-%m-%d %H:%M:%S"},
        {BASIC_FORMAT, ""},
        {"%(asctime)s|%(msecs)d|%(msecs)03d|%(msecs)s|%(created)f|%(created)s|%(created).2f|%(created)14.1f", ""},
        {"%(name)s %(levelno)d %(levelno)s %(lineno)05d %(lineno)-6d| %(funcName)s %(module)s %(pathname)s "
         "%% %(process)+d %(process) 8d %(lineno)i",
         ""},
        {"[%(levelname)-8s] [%(levelname)8s] [%(message).4s] [%(message)-14s] [%(message)14.3s]",
         "%d/%m/%y %a %b %j %H%%"},
        {"%(message)s", ""},
    };
    std::vector<std::string> recs, fmts, mine;
    for (const auto& [r, ns] : records) {
        recs.push_back(join({r.name, std::to_string(r.level), r.pathname, std::to_string(r.lineno), r.message,
                             r.func_name, std::to_string(ns), std::to_string(r.process), r.exc_text},
                            '\x1f'));
        // Records form the outer loop and formats the inner one, as in the script below, so the 3
        // * 6 = 18 results line up.
        for (const auto& [fmt, datefmt] : formats) mine.push_back(Formatter(fmt, datefmt).format(r));
    }
    for (const auto& [fmt, datefmt] : formats) fmts.push_back(fmt + '\x1f' + datefmt);
    // Three control characters nest the input: 0x1d parts records from formats, 0x1e parts the
    // items and 0x1f their fields. The time is set by hand because LogRecord stamps itself with
    // the present. As a double, 1700000000.123 is slightly below its decimal value, so its
    // milliseconds are cut to 122, and the formatter has to agree.
    std::string expected = testing::python(
        "import logging, sys\n"
        "recs, fmts = sys.stdin.read().split('\\x1d')\n"
        "out = []\n"
        "for r in recs.split('\\x1e'):\n"
        "    name, level, path, line, msg, func, ns, pid, exc = r.split('\\x1f')\n"
        "    rec = logging.LogRecord(name, int(level), path, int(line), msg, None, None, func)\n"
        "    ct = float(int(ns)) / 1e9\n"
        "    rec.created, rec.msecs = ct, int((ct - int(ct)) * 1000) + 0.0\n"
        "    rec.process, rec.exc_text = int(pid), exc or None\n"
        "    for f in fmts.split('\\x1e'):\n"
        "        fmt, datefmt = f.split('\\x1f')\n"
        "        out.append(logging.Formatter(fmt, datefmt or None).format(rec))\n"
        "sys.stdout.write('\\x1e'.join(out))\n",
        join(recs, '\x1e') + '\x1d' + join(fmts, '\x1e'));
    EXPECT_EQ(join(mine, '\x1e'), expected);
}

TEST(Log, InvalidFormatsAreRefused) {
    // Each format is refused when the Formatter is built, before there is a record. Python notices
    // some of these, such as an unknown field, only when it formats.
    for (const char* fmt : {"hello", "%(nosuch)s", "%(message)", "%(message)x", "%s", "50% %(message)s",
                            "%(message"}) {
        EXPECT_THROW(Formatter{fmt}, ValueError) << fmt;
    }
    EXPECT_THROW(Formatter{"%(levelname)d"}, TypeError);
}

TEST(Log, LevelNamesAreLoggingsNames) {
    for (int level : {NOTSET, DEBUG, INFO, WARNING, ERROR, CRITICAL}) {
        EXPECT_EQ(level_number(level_name(level)), level);
    }
    EXPECT_EQ(level_name(51), "Level 51");
    // WARN and FATAL are read as aliases, but the levels are written as WARNING and CRITICAL.
    // Names are matched by exact case, and digits are no name.
    EXPECT_EQ(level_number("WARN"), WARNING);
    EXPECT_EQ(level_number("FATAL"), CRITICAL);
    for (const char* bad : {"debug", "", "10", "Info", "NONE"}) EXPECT_EQ(level_number(bad), std::nullopt) << bad;
}

TEST(Log, LevelsAndHandlersFollowTheDottedHierarchy) {
    Logger& top = get_logger("logtest");
    Logger& leaf = get_logger("logtest.mid.leaf");
    // A name always leads to the same object, and the references taken here stay usable while
    // further loggers are created.
    EXPECT_EQ(&get_logger("logtest.mid.leaf"), &leaf);
    EXPECT_EQ(&get_logger("root"), &root());
    EXPECT_EQ(leaf.effective_level(), root().level());

    Capture all;
    top.add_handler(all.handler);
    top.set_level(DEBUG);
    EXPECT_EQ(leaf.effective_level(), DEBUG);
    // A logger created between the two becomes the leaf's parent.
    Logger& mid = get_logger("logtest.mid");
    Capture errors;
    errors.handler->set_level(ERROR);
    mid.add_handler(errors.handler);
    mid.set_level(INFO);
    EXPECT_EQ(leaf.effective_level(), INFO);

    // The nearest ancestor with a level decides, here logtest.mid with INFO. An accepted record
    // then climbs through the handlers of mid and top, and each handler applies its own level, so
    // the error reaches both captures and the info only the upper one.
    leaf.debug("dropped by the level of logtest.mid");
    leaf.info("kept %s unchanged");
    leaf.error("both");
    top.debug("top");
    EXPECT_EQ(all.text, "logtest.mid.leaf:INFO:kept %s unchanged\nlogtest.mid.leaf:ERROR:both\nlogtest:DEBUG:top\n");
    EXPECT_EQ(errors.text, "logtest.mid.leaf:ERROR:both\n");

    auto names = logger_names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "logtest.mid"), names.end());
    top.remove_handler(all.handler);
    mid.remove_handler(errors.handler);
    EXPECT_TRUE(top.handlers().empty());
}

TEST(Log, RecordsNameTheirCallSiteAndAttachedFailure) {
    Logger& logger = get_logger("logtest.site");
    logger.set_level(DEBUG);
    Capture c("%(filename)s:%(lineno)d:%(funcName)s:%(message)s");
    logger.add_handler(c.handler);
    // The three calls must stay on consecutive lines directly below this one, because the expected
    // sites are line, line + 1 and line + 2. TestBody is the function GoogleTest makes of a test's
    // body.
    int line = __LINE__ + 1;
    logger.warning("here");
    logger.log(ERROR, "failed", ValueError("bad value"));
    logger.log(ERROR, "no text", std::bad_alloc());
    std::string site = "log_test.cpp:" + std::to_string(line) + ":TestBody:";
    std::string site2 = "log_test.cpp:" + std::to_string(line + 1) + ":TestBody:";
    std::string site3 = "log_test.cpp:" + std::to_string(line + 2) + ":TestBody:";
    EXPECT_EQ(c.text, site + "here\n" + site2 + "failed\nValueError: bad value\n" + site3 + "no text\nMemoryError\n");
    logger.remove_handler(c.handler);
}

TEST(Log, DisableSilencesEveryLoggerUpToItsLevel) {
    Logger& logger = get_logger("logtest.disable");
    logger.set_level(DEBUG);
    Capture c;
    logger.add_handler(c.handler);
    // The threshold holds for the whole process, so it also silences a logger created after the
    // call. It includes the level named: disable(INFO) drops INFO and lets WARNING through.
    disable(CRITICAL);
    logger.critical("silenced");
    get_logger("logtest.disable.created.later").critical("silenced too");
    disable(INFO);
    logger.info("silenced");
    logger.warning("written");
    // This lifts the threshold; left in place, it would silence the tests that run later.
    disable(NOTSET);
    logger.debug("written again");
    EXPECT_EQ(c.text, "logtest.disable:WARNING:written\nlogtest.disable:DEBUG:written again\n");
    logger.remove_handler(c.handler);
}

TEST(Log, ConcurrentRecordsStayWhole) {
    Logger& logger = get_logger("logtest.threads");
    logger.set_level(DEBUG);
    Capture c("%(message)s");
    logger.add_handler(c.handler);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&logger, t] {
            // Each thread repeats its own letter, so a record with another thread's text mixed in
            // can be told from a whole one. The capture appends without a lock, which makes the
            // test depend on the handler taking one record at a time.
            for (int i = 0; i < 500; ++i) logger.info(std::string(40, static_cast<char>('a' + t)));
        });
    }
    for (auto& th : threads) th.join();
    logger.remove_handler(c.handler);
    // Each record is 40 letters and a newline, 164000 bytes in all. With the size settled first,
    // every slice of 41 below lies inside the text.
    ASSERT_EQ(c.text.size(), 8u * 500u * 41u);
    for (std::size_t pos = 0; pos < c.text.size(); pos += 41) {
        ASSERT_EQ(c.text.substr(pos, 41), std::string(40, c.text[pos]) + "\n") << pos;
    }
}

// Records of a thread that holds them reach the handlers only when written, in the order made,
// with the levels and formats of their loggers; other threads' records go out at once.
TEST(Log, HeldRecordsFollowWhenWritten) {
    Logger& logger = get_logger("logtest.held");
    logger.set_level(INFO);
    Capture c;
    logger.add_handler(c.handler);
    HeldRecords held;
    std::thread beside([&] {
        // Holding affects only the thread that creates it, and only until it goes out of scope.
        // The level is still checked when the record is made, so the debug record is never stored.
        const HeldRecords::Holding holding(held);
        logger.info("beside 1");
        logger.debug("below the level");
        get_logger("logtest.held.child").warning("beside 2");
    });
    beside.join();
    logger.info("here");
    EXPECT_EQ(c.text, "logtest.held:INFO:here\n");
    held.write();
    logger.info("after");
    EXPECT_EQ(c.text,
              "logtest.held:INFO:here\nlogtest.held:INFO:beside 1\nlogtest.held.child:WARNING:beside 2\n"
              "logtest.held:INFO:after\n");
    held.write();  // nothing is written twice
    // Records written on a thread that holds records itself are held again; an unwritten store
    // drops its records.
    HeldRecords outer;
    {
        HeldRecords inner;
        std::thread([&] {
            const HeldRecords::Holding holding(outer);
            {
                const HeldRecords::Holding nested(inner);
                logger.info("inner");
            }
            // The nested Holding has ended and the one for outer is in force again, so this write
            // moves the record into outer instead of to the handlers.
            inner.write();
        }).join();
        HeldRecords dropped;
        std::thread([&] {
            const HeldRecords::Holding holding(dropped);
            logger.info("dropped");
        }).join();
    }
    // inner no longer exists here, yet its record is safe in outer and appears once that is
    // written.
    EXPECT_EQ(c.text.find("inner"), std::string::npos);
    outer.write();
    EXPECT_TRUE(c.text.ends_with("logtest.held:INFO:after\nlogtest.held:INFO:inner\n")) << c.text;
    EXPECT_EQ(c.text.find("dropped"), std::string::npos);
    logger.remove_handler(c.handler);
}

TEST(Log, BasicConfigSetsUpTheRootOnce) {
    Logger& r = root();
    auto saved_handlers = r.handlers();
    int saved_level = r.level();
    // basic_config leaves a root that has handlers alone, so they are taken off for the test and
    // put back at the end.
    for (const auto& h : saved_handlers) r.remove_handler(h);

    testing::TempDir dir;
    std::string path = dir.file("log.txt");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    BasicConfig bad;
    bad.level = "debug";
    bad.fd = fd;
    try {
        basic_config(bad);
        ADD_FAILURE() << "accepted level 'debug'";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Unknown level: 'debug'");
    }
    // A refused level must leave nothing behind: a handler added before the error would make the
    // next call return false.
    EXPECT_TRUE(r.handlers().empty());

    BasicConfig config;
    config.level = "INFO";
    config.fd = fd;
    EXPECT_TRUE(basic_config(config));
    config.level = "DEBUG";
    // The root now has a handler, so the second call changes nothing and the level stays INFO.
    EXPECT_FALSE(basic_config(config));
    EXPECT_EQ(r.level(), INFO);
    Logger& child = get_logger("logbasic.child");
    child.debug("dropped");
    child.info("kept");
    r.warning("from root");
    EXPECT_EQ(dir.read("log.txt"), "INFO:logbasic.child:kept\nWARNING:root:from root\n");

    for (const auto& h : r.handlers()) r.remove_handler(h);
    for (const auto& h : saved_handlers) r.add_handler(h);
    r.set_level(saved_level);
    ::close(fd);
}

TEST(Log, StartupStderrSurvivesARedirectionOfDescriptor2) {
    int fd = startup_stderr();
    ASSERT_GE(fd, 3);
    // Close-on-exec keeps the descriptor from being passed on to programs this process starts.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    struct stat original{}, kept{}, now{};
    ASSERT_EQ(::fstat(2, &original), 0);
    // Descriptor 2 points at the pipe only while the two fstat calls run. It is restored from this
    // copy before anything is checked, so no message can end up in the pipe.
    int saved = ::dup(2);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::dup2(pipe_fds[1], 2);
    ::fstat(2, &now);
    ::fstat(fd, &kept);
    ::dup2(saved, 2);
    for (int f : {saved, pipe_fds[0], pipe_fds[1]}) ::close(f);
    // Device and inode together identify a file: the kept descriptor still refers to the first
    // stderr. The last check confirms that descriptor 2 really had been redirected meanwhile.
    EXPECT_EQ(kept.st_ino, original.st_ino);
    EXPECT_EQ(kept.st_dev, original.st_dev);
    EXPECT_NE(now.st_ino, original.st_ino);
}

}  // namespace
}  // namespace quvenor::core::log
