/*
 * Probes git and the environment for build facts and derives the version texts from them. The
 * constructor stores the facts first, and the getters then work from those members without probing
 * again. Two of the getters also set build_, so what build() reports depends on which calls were
 * made before.
 */
#include "version/zmk_version.hpp"

#include <cstdlib>
#include <iterator>
#include <vector>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "core/user_paths.hpp"
#include "core/utf8.hpp"

namespace quvenor::version {

namespace {

core::log::Logger& logger() { return core::log::get_logger("zmk_version"); }

// Keeps an unset variable (nullopt) apart from one set to an empty string, and copies the value
// out of the environment's own storage.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Taking the array by reference keeps its length N, so the command lists need no terminator.
template <std::size_t N>
core::process::Result run_git(const char* const (&words)[N]) {
    core::process::Options options;
    options.capture_stdout = true;
    options.capture_stderr = true;  // captured and dropped
    return core::process::run(std::vector<std::string>(std::begin(words), std::end(words)), options);
}

// A command's standard output as trimmed UTF-8 text; output that is not UTF-8 fails the probe.
std::string output_text(const core::process::Result& result) {
    if (core::utf8::first_invalid(result.out) != std::string::npos) {
        throw core::UnicodeDecodeError("git printed bytes that are not UTF-8");
    }
    return core::py::strip(result.out);
}

std::string probe_git_branch() {
    try {
        // BRANCH_NAME as it is; else a merge in progress, a detached head's tag or the branch name.
        std::string branch;
        if (auto name = environment("BRANCH_NAME")) {
            // A variable that is set wins even when empty, and no git command is run.
            branch = *name;
        } else if (run_git(GIT_DETECT_MERGE_IN_PROGRESS).ok()) {
            // MERGE_HEAD exists only while a merge is in progress, so a successful lookup means
            // one is under way.
            branch = "MERGE";
        } else if (!run_git(GIT_DETECT_DETACHED_HEAD).ok()) {
            // symbolic-ref fails when HEAD points straight at a commit, so failure here marks a
            // detached head, for which a branch name would be meaningless.
            branch = output_text(run_git(GIT_SHOW_TAGS));
        } else {
            branch = output_text(run_git(GIT_SHOW_BRANCH_CMD));
        }
        logger().debug("git branch is " + branch);
        return branch;
    } catch (const std::exception&) {
        // A failing probe does not stop the build: "unknown" matches no rule in get_release_stage
        // and so yields the stage "alpha".
        return "unknown";
    }
}

std::optional<std::string> probe_run_number() {
    std::optional<std::string> run = environment("GITHUB_RUN_NUMBER");
    logger().debug("run number is " + run.value_or("None"));
    return run;
}

std::string probe_user() {
    std::string user;
    if (core::files::home_folder() == "/root") {
        user = "root";
    } else {
        // Under sudo, USER usually names root, so SUDO_USER is asked first to get the person who
        // called it.
        user = environment("SUDO_USER").value_or(environment("USER").value_or("zmkuser"));
    }
    logger().debug("user is " + user);
    return user;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// The order matters: the stage is computed from branch_, and the full text needs the stage, run
// number and user. The "unknown" in build_ is replaced as soon as get_version_full runs.
ZmkVersion::ZmkVersion() {
    branch_ = probe_git_branch();
    release_stage_ = get_release_stage();
    run_number_ = probe_run_number();
    user_ = probe_user();
    build_ = "unknown";
    version_full_ = get_version_full();
    version_short_ = get_version_short();
    logger().debug("ZmkVersion initialized " + version_full_ + " " + version_short_);
}

std::string ZmkVersion::get_release_stage() const {
    if (starts_with(branch_, "v") || starts_with(branch_, "refs-tags-v")) return "prod";
    if (branch_ == "main" || branch_ == "master" || branch_ == "beta") return "beta";
    return "alpha";
}

std::string ZmkVersion::get_version_full() {
    build_ = run_number_ ? "github" : "dev";
    // The run number takes precedence over the user. Run 42 on main gives "v1.006-42-beta";
    // without a run number, user ann gives "v1.006-ann-beta".
    const std::string& middle = run_number_ ? *run_number_ : user_;
    std::string full = "v" + core::py::format(VERSION, ".3f") + "-" + middle + "-" + release_stage_;
    logger().info("current version is " + full);
    return full;
}

std::string ZmkVersion::get_version_pep() {
    std::string pep = core::py::float_repr(VERSION);
    // Without a run number build_ keeps its earlier value.
    if (!run_number_) return pep;
    build_ = "github";
    return pep + "." + *run_number_;
}

std::string ZmkVersion::get_version_short() const {
    std::string text = release_stage_ == "prod" ? "latest" : release_stage_;
    logger().debug("current version is " + text);
    return text;
}

}  // namespace quvenor::version
