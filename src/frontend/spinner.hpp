// The progress display of the driver's long steps: a turning bar drawn on standard output
// while the step runs, "done." when it ends.
#pragma once

#include <string>

namespace quvenor::frontend {

// Lives around one step: construction announces the step (and starts the drawing thread when the
// output is a terminal), destruction ends it. Silent when the verbose level is below 1.
class Spinner {
public:
    // `ignore_this` is accepted and not used; `delay` is the seconds between two characters.
    Spinner(std::string text, bool ignore_this = false, double delay = 0.1);
    ~Spinner();
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

    // Stores the class-wide verbose level; below 1 every spinner is silent.
    static void set_verbose_level(long level);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace quvenor::frontend
