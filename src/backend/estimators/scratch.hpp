// A private temporary folder (mode 0700) for one run's scratch files, removed with its content
// when the run ends, whichever way it ends: while it exists, a stop signal waits for it.
#pragma once

#include <string>
#include <string_view>

#include "core/stop.hpp"

namespace quvenor::estimators {

class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    const core::stop::SignalsDeferred deferred_;
    std::string path_;
};

}  // namespace quvenor::estimators
