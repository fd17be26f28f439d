// The product's version identity at build time: the build facts probed from git and from the
// build environment, and the four version texts derived from them.
#pragma once

#include <optional>
#include <string>

namespace quvenor::version {

// The base version number, the one value edited by hand to change the product's version.
inline constexpr double VERSION = 1.006;

// The image name that the server image tags begin with.
inline constexpr const char* ZMK_SRV_TAG_PREFIX = "quvenor/zmk_srv";

// The branch probe's git commands, run without a shell in the current working folder.
inline constexpr const char* GIT_DETECT_MERGE_IN_PROGRESS[] = {"git", "rev-parse", "-q", "--verify", "MERGE_HEAD"};
inline constexpr const char* GIT_DETECT_DETACHED_HEAD[] = {"git", "symbolic-ref", "-q", "HEAD"};
inline constexpr const char* GIT_SHOW_TAGS[] = {"git", "describe", "--tags"};
inline constexpr const char* GIT_SHOW_BRANCH_CMD[] = {"git", "rev-parse", "--abbrev-ref", "HEAD"};

// Gathers the build facts once, at construction: the source branch (BRANCH_NAME, else git), its
// release stage, the build service's run number (GITHUB_RUN_NUMBER) and the building user. Debug
// records go to the logger "zmk_version".
class ZmkVersion {
public:
    ZmkVersion();

    // "prod" for a branch beginning with "v" or "refs-tags-v", "beta" for main, master and beta,
    // "alpha" for anything else.
    std::string get_release_stage() const;
    // "v1.006-<run number or user>-<stage>"; sets build() to "github" or "dev".
    std::string get_version_full();
    // "1.006" followed by "." and the run number when there is one (then build() is "github").
    std::string get_version_pep();
    // "latest" for the stage "prod", else the stage.
    std::string get_version_short() const;

    const std::string& build() const noexcept { return build_; }
    const std::string& branch() const noexcept { return branch_; }
    const std::optional<std::string>& run_number() const noexcept { return run_number_; }
    const std::string& user() const noexcept { return user_; }

private:
    std::string build_;
    std::string branch_;
    std::string release_stage_;
    std::optional<std::string> run_number_;
    std::string user_;
    std::string version_full_;
    std::string version_short_;
};

}  // namespace quvenor::version
