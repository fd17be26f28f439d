#include "core/standard_streams.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "core/errors.hpp"

namespace quvenor::core::standard_streams {
namespace {

// Unbuffered on its own, as the standard buffer of a synchronised stream: every write goes
// straight to the C stream, and the first one that fails leaves its errno.
class WatchedBuffer final : public std::streambuf {
public:
    WatchedBuffer(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {}

    // Throws the OSError of the first failed write, the first time it is asked for.
    void report_failure() {
        const int err = error_.load();
        if (err != 0 && !reported_.exchange(true)) OSError::raise(err, name_);
    }
    bool unreported_failure() const { return error_.load() != 0 && !reported_.load(); }
    int flush() { return sync(); }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
        if (std::fputc(traits_type::to_char_type(c), file_) == EOF) return failed();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::size_t written = std::fwrite(s, 1, static_cast<std::size_t>(n), file_);
        if (written < static_cast<std::size_t>(n)) failed();
        return static_cast<std::streamsize>(written);
    }
    int sync() override { return std::fflush(file_) == 0 ? 0 : (failed(), -1); }

private:
    int_type failed() {
        int none = 0;
        error_.compare_exchange_strong(none, errno != 0 ? errno : EIO);
        return traits_type::eof();
    }

    std::FILE* file_;
    std::string name_;
    std::atomic<int> error_{0};
    std::atomic<bool> reported_{false};
};

// Never destroyed: the streams may be written until the process ends.
WatchedBuffer& output() {
    static auto* buffer = new WatchedBuffer(stdout, "<stdout>");
    return *buffer;
}

WatchedBuffer& error_output() {
    static auto* buffer = new WatchedBuffer(stderr, "<stderr>");
    return *buffer;
}

}  // namespace

void watch() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::cout.rdbuf(&output());
        std::cerr.rdbuf(&error_output());
    });
}

std::ostream& process_output() {
    static auto* stream = new std::ostream(&output());
    return *stream;
}

void check(std::ostream& stream) {
    stream.flush();
    if (auto* watched = dynamic_cast<WatchedBuffer*>(stream.rdbuf())) watched->report_failure();
}

int finish(std::string_view program, int status) noexcept {
    output().flush();
    error_output().flush();
    std::fflush(nullptr);
    const bool lost = output().unreported_failure() || error_output().unreported_failure();
    try {
        output().report_failure();
    } catch (const std::exception& e) {
        std::cerr << program << ": " << error_line(describe(e)) << std::endl;
    }
    return lost && status == 0 ? 1 : status;
}

int run_main(std::string_view program, const std::function<int()>& body) {
    ::signal(SIGXFSZ, SIG_IGN);
    watch();
    return finish(program, body());
}

}  // namespace quvenor::core::standard_streams
