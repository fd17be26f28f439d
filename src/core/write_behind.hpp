// A file written on a thread of its own: the caller hands over full blocks and goes on making the
// next ones while the kernel copies the earlier ones into the page cache.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/files.hpp"

namespace quvenor::core::files {

// Writes the blocks handed to it, in order, to `file` on its own thread; at most two wait at a
// time. The first failure of a write is raised on the caller's thread by the next write() or by
// finish(), and nothing is written after it. The caller commits `file` after finish(); a
// WriteBehind destroyed earlier stops at once, dropping the blocks not yet written. Where no
// thread can be started, the blocks are written at once by the caller.
class WriteBehind {
public:
    explicit WriteBehind(AtomicWriter& file);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Hands over the first `size` bytes of `block`, which is given back as a buffer of the same
    // size with unspecified content.
    void write(std::string& block, std::size_t size);
    // Returns once every block handed over is written.
    void finish();

private:
    void run();
    void raise_failure() const;

    AtomicWriter& file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, std::size_t>> pending_;
    std::vector<std::string> spare_;
    bool writing_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace quvenor::core::files
