#include "backend/meters/validation_shards.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string_view>

#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::meters {

namespace {

// A descriptor closed with its object.
class Descriptor {
public:
    Descriptor(const std::string& path, int flags, mode_t mode = 0) : fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {
        if (fd_ < 0) core::OSError::raise(errno, path);
    }
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

constexpr std::size_t SCAN_BYTES = std::size_t{1} << 20;
// More distinct label texts than this in one block: the shards are not compared, the table runs whole.
constexpr std::size_t MOST_LABELS = 256;

// A table's blocks of rows as its lines give them: where each starts, and the texts of the labels
// (the last fields) in each.
struct Blocks {
    std::vector<std::uint64_t> starts;
    std::vector<std::vector<std::string>> labels;  // sorted, distinct
    std::uint64_t rows = 0;
    std::uint64_t size = 0;
};

void add_label(std::vector<std::string>& labels, std::string_view label) {
    const auto at = std::lower_bound(labels.begin(), labels.end(), label);
    if (at == labels.end() || *at != label) labels.insert(at, std::string(label));
}

// Reads the table's lines, checking that each is one row as the program reads it. None for a table
// of other lines.
std::optional<Blocks> scan_blocks(const std::string& path) {
    const Descriptor in(path, O_RDONLY);
    Blocks blocks;
    std::vector<char> buffer(SCAN_BYTES);
    std::size_t held = 0;  // bytes of a line begun in the last read, at the start of the buffer
    for (;;) {
        if (held == buffer.size()) buffer.resize(buffer.size() * 2);
        const ssize_t got = ::read(in.get(), buffer.data() + held, buffer.size() - held);
        if (got < 0) {
            if (errno == EINTR) continue;
            core::OSError::raise(errno, path);
        }
        const char* const begin = buffer.data();
        const char* const end = begin + held + static_cast<std::size_t>(got);
        const auto length = static_cast<std::size_t>(got);
        if (std::memchr(begin + held, '#', length) != nullptr || std::memchr(begin + held, '\r', length) != nullptr)
            return std::nullopt;
        // The whole lines; at the end of the file, the last line without its line end too.
        const char* p = begin;
        for (;;) {
            const char* line_end = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (line_end == nullptr) {
                if (got != 0 || p == end) break;
                line_end = end;
            }
            if (p == line_end || static_cast<unsigned char>(*p) <= ' ') return std::nullopt;  // empty, or blank first
            if (blocks.rows % PREDICTOR_BLOCK_ROWS == 0) {
                blocks.starts.push_back(blocks.size + static_cast<std::uint64_t>(p - begin));
                blocks.labels.emplace_back();
            }
            ++blocks.rows;
            const auto* comma = static_cast<const char*>(memrchr(p, ',', static_cast<std::size_t>(line_end - p)));
            const char* label = comma == nullptr ? p : comma + 1;
            add_label(blocks.labels.back(), std::string_view(label, static_cast<std::size_t>(line_end - label)));
            if (blocks.labels.back().size() > MOST_LABELS) return std::nullopt;
            if (line_end == end) {
                p = end;
                break;
            }
            p = line_end + 1;
        }
        blocks.size += static_cast<std::uint64_t>(p - begin);
        held = static_cast<std::size_t>(end - p);
        std::memmove(buffer.data(), p, held);
        if (got == 0) return blocks;
    }
}

// The report's members, each of the way it comes from the shards' members.
enum class Member { Same, Sum, Accuracy, Rate, Ratio, Efficiency, Entropy, Balance, Matrix };

struct Known {
    const char* key;
    Member member;
};

constexpr std::array<Known, 19> MEMBERS = {{{"instance_count", Member::Sum},
                                            {"classifier_type", Member::Same},
                                            {"classes", Member::Same},
                                            {"number_correct", Member::Sum},
                                            {"accuracy", Member::Accuracy},
                                            {"false_negative_instances", Member::Sum},
                                            {"false_positive_instances", Member::Sum},
                                            {"true_positive_instances", Member::Sum},
                                            {"true_negative_instances", Member::Sum},
                                            {"false_negatives", Member::Rate},
                                            {"false_positives", Member::Rate},
                                            {"true_negatives", Member::Rate},
                                            {"true_positives", Member::Rate},
                                            {"model_capacity", Member::Same},
                                            {"generalization_ratio", Member::Ratio},
                                            {"model_efficiency", Member::Efficiency},
                                            {"shannon_entropy_of_labels", Member::Entropy},
                                            {"classbalance", Member::Balance},
                                            {"confusion_matrix", Member::Matrix}}};
// The class figures, multiclass_stats, come last.

// The members of the accuracy, in the program's order.
constexpr std::array<const char*, 3> ACCURACY = {"best_guess", "improvement", "model_accuracy"};

const Known* known(const core::Value& key) {
    if (!key.is_str()) return nullptr;
    for (const Known& k : MEMBERS) {
        if (key.as_str() == k.key) return &k;
    }
    return nullptr;
}

// The sum of the whole-number member at `key` of every shard; none where one is not a whole number.
std::optional<std::int64_t> summed(const std::vector<core::Value>& shards, const core::Value& key) {
    std::int64_t sum = 0;
    for (const core::Value& shard : shards) {
        const core::Value& v = shard[key];
        if (!v.is_int()) return std::nullopt;
        sum += v.as_int();
    }
    return sum;
}

// The shards' confusion matrices added up: all empty (the program had no confusion matrix to give)
// or all square of one size.
std::optional<core::Value> summed_matrix(const std::vector<core::Value>& shards, std::size_t n_labels) {
    const core::Value& first = shards.front()["confusion_matrix"];
    if (!first.is_list()) return std::nullopt;
    const std::size_t n = first.size();
    if (n != 0 && n != n_labels) return std::nullopt;
    std::vector<std::int64_t> cells(n * n, 0);
    for (const core::Value& shard : shards) {
        const core::Value& m = shard["confusion_matrix"];
        if (!m.is_list() || m.size() != n) return std::nullopt;
        for (std::size_t i = 0; i < n; ++i) {
            const core::Value& row = m[i];
            if (!row.is_list() || row.size() != n) return std::nullopt;
            for (std::size_t j = 0; j < n; ++j) {
                if (!row[j].is_int()) return std::nullopt;
                cells[i * n + j] += row[j].as_int();
            }
        }
    }
    core::List rows;
    for (std::size_t i = 0; i < n; ++i) rows.emplace_back(core::List(cells.begin() + static_cast<std::ptrdiff_t>(i * n),
                                                                     cells.begin() + static_cast<std::ptrdiff_t>((i + 1) * n)));
    return core::Value(std::move(rows));
}

// The four counts of a class in the program's order, each a whole number.
bool class_counts(const core::Value& figures) {
    static constexpr std::array<const char*, 4> FIGURES = {"TP", "FP", "FN", "TN"};
    if (!figures.is_dict() || figures.size() != FIGURES.size()) return false;
    std::size_t i = 0;
    for (const auto& [name, count] : figures.as_dict()) {
        if (!(name == core::Value(FIGURES[i++])) || !count.is_int()) return false;
    }
    return true;
}

// The shards' class figures added up; none unless every shard has the same classes in the same
// order.
std::optional<core::Value> summed_stats(const std::vector<core::Value>& shards) {
    core::Value sums = shards.front()["multiclass_stats"];
    if (!sums.is_dict()) return std::nullopt;
    for (std::size_t k = 0; k < shards.size(); ++k) {
        const core::Value& stats = shards[k]["multiclass_stats"];
        if (!stats.is_dict() || stats.size() != sums.size()) return std::nullopt;
        auto into = sums.as_dict().begin();
        for (const auto& [label, figures] : stats.as_dict()) {
            if (!(label == into->first) || !class_counts(figures)) return std::nullopt;
            auto sum = into->second.as_dict().begin();
            for (const auto& [name, count] : figures.as_dict()) {
                if (k > 0) sum->second = core::Value(sum->second.as_int() + count.as_int());
                ++sum;
            }
            ++into;
        }
    }
    return sums;
}

}  // namespace

std::vector<Shard> plan_shards(const std::string& path, std::size_t shards) {
    if (shards < 2) return {};
    const std::optional<Blocks> blocks = scan_blocks(path);
    if (!blocks) return {};
    // Whole blocks, dealt out in turn; the last block takes the rows after it, the last shard's
    // last block.
    const std::size_t whole_blocks = static_cast<std::size_t>(blocks->rows / PREDICTOR_BLOCK_ROWS);
    const std::size_t count = std::min(shards, whole_blocks / SHARD_MIN_BLOCKS);
    if (count < 2) return {};
    std::vector<Shard> plan(count);
    std::vector<std::vector<std::string>> labels(count);
    for (std::size_t b = 0; b < whole_blocks; ++b) {
        const std::uint64_t to = b + 1 < whole_blocks ? blocks->starts[b + 1] : blocks->size;
        Shard& shard = plan[b % count];
        if (!shard.empty() && shard.back().second == blocks->starts[b]) {
            shard.back().second = to;
        } else {
            shard.emplace_back(blocks->starts[b], to);
        }
        for (std::size_t c = b; c < blocks->labels.size() && (c == b || b + 1 == whole_blocks); ++c)
            for (const std::string& label : blocks->labels[c]) add_label(labels[b % count], label);
    }
    // Shards of differing classes give differing confusion matrices and class figures.
    for (const auto& shard_labels : labels) {
        if (shard_labels != labels.front()) return {};
    }
    return plan;
}

void write_shard(const std::string& path, const Shard& ranges, const std::string& shard) {
    const Descriptor in(path, O_RDONLY);
    const Descriptor out(shard, O_WRONLY | O_CREAT | O_EXCL, 0600);
    for (const auto& [from, to] : ranges) {
        auto offset = static_cast<off_t>(from);
        while (static_cast<std::uint64_t>(offset) < to) {
            // The kernel copies the pages; none passes through this process.
            const ssize_t sent = ::sendfile(out.get(), in.get(), &offset,
                                            static_cast<std::size_t>(to - static_cast<std::uint64_t>(offset)));
            if (sent < 0) {
                if (errno == EINTR) continue;
                core::OSError::raise(errno, shard);
            }
            if (sent == 0) throw core::OSError(path + " ended before its byte " + std::to_string(to));
        }
    }
}

std::vector<std::size_t> shares_of_processors(const std::vector<std::string>& tables, unsigned processors) {
    std::vector<double> sizes;
    double total = 0;
    for (const std::string& table : tables) {
        std::error_code unknown;
        const std::uintmax_t size = std::filesystem::file_size(table, unknown);
        sizes.push_back(unknown ? 0.0 : static_cast<double>(size));
        total += sizes.back();
    }
    std::vector<std::size_t> shares;
    for (const double size : sizes) {
        const double share = total > 0 ? std::round(processors * size / total) : 1.0;
        shares.push_back(static_cast<std::size_t>(std::max(1.0, share)));
    }
    return shares;
}

std::optional<core::Value> merged_report(const std::vector<core::Value>& shards) {
    if (shards.empty()) return std::nullopt;
    const core::Value& first = shards.front();
    if (!first.is_dict() || first.size() == 0) return std::nullopt;
    // Every shard's report has the members of the first, in its order, each of a known kind, and
    // the class figures last.
    std::vector<core::Value> keys;
    for (const auto& [key, value] : first.as_dict()) keys.push_back(key);
    if (!(keys.back() == core::Value("multiclass_stats"))) return std::nullopt;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        if (known(keys[i]) == nullptr) return std::nullopt;
    }
    for (const core::Value& shard : shards) {
        if (!shard.is_dict() || shard.size() != keys.size()) return std::nullopt;
        std::size_t i = 0;
        for (const auto& [key, value] : shard.as_dict()) {
            if (!(key == keys[i++])) return std::nullopt;
        }
        for (const char* same : {"classifier_type", "classes", "model_capacity"}) {
            if (first.contains(core::Value(same)) && !(shard[same] == first[same])) return std::nullopt;
        }
    }
    for (const char* needed : {"instance_count", "number_correct", "accuracy", "model_capacity"}) {
        if (!first.contains(core::Value(needed))) return std::nullopt;
    }
    for (const core::Value& shard : shards) {
        const core::Value& a = shard["accuracy"];
        if (!a.is_dict() || a.size() != ACCURACY.size()) return std::nullopt;
        for (std::size_t i = 0; i < ACCURACY.size(); ++i) {
            if (!(a.as_dict().items()[i].first == core::Value(ACCURACY[i]))) return std::nullopt;
        }
    }

    const std::optional<core::Value> stats = summed_stats(shards);
    const std::optional<std::int64_t> count = summed(shards, core::Value("instance_count"));
    const std::optional<std::int64_t> correct = summed(shards, core::Value("number_correct"));
    if (!stats || !count || !correct || *count <= 0 || !first["model_capacity"].is_number()) return std::nullopt;
    const std::optional<core::Value> matrix = summed_matrix(shards, stats->size());
    if (!matrix) return std::nullopt;

    // The figures as the program computes them from its counts, in its order of operations.
    const auto n = static_cast<double>(*count);
    core::List balance;
    double most = 0;
    for (const auto& [label, figures] : stats->as_dict()) {
        // The rows of a class: those it classified right and those it missed.
        const double share = static_cast<double>(figures["TP"].as_int() + figures["FN"].as_int()) / n;
        if (share == 0) continue;
        most = balance.empty() ? share : std::max(most, share);
        balance.emplace_back(share);
    }
    if (balance.empty()) return std::nullopt;
    const double best_guess = core::py::round(100.0 * most, 2);
    // sum() of the terms as Python 3.11 adds floats: one after another from 0 (Python 3.12 adds them
    // compensated, which the equality tests would show).
    double terms = 0.0;
    for (const core::Value& p : balance) terms += p.as_float() * std::log(p.as_float()) / std::log(2.0);
    const double entropy = -1.0 * terms;
    const double accuracy = std::trunc(static_cast<double>(*correct * 10000) / n) / 100.0;
    const double capacity = first["model_capacity"].as_float();
    const double ratio = capacity == 0 ? 0.0 : std::trunc(static_cast<double>(*correct * 100) / capacity) / 100.0 * entropy;
    const double efficiency = capacity == 0 ? 0.0 : std::trunc(100 * (accuracy - best_guess) / capacity) / 100.0;

    core::Value report = first;
    for (auto& [key, value] : report.as_dict()) {
        if (key == core::Value("multiclass_stats")) {
            value = *stats;
            continue;
        }
        switch (known(key)->member) {
            case Member::Same:
                break;
            case Member::Sum: {
                const std::optional<std::int64_t> sum = summed(shards, key);
                if (!sum) return std::nullopt;
                value = core::Value(*sum);
                break;
            }
            case Member::Rate: {
                // false_negatives from false_negative_instances, and so on.
                const std::string& name = key.as_str();
                const std::optional<std::int64_t> instances =
                    summed(shards, core::Value(name.substr(0, name.size() - 1) + "_instances"));
                if (!instances) return std::nullopt;
                value = core::Value(static_cast<double>(*instances) * 100 / n);
                break;
            }
            case Member::Accuracy:
                value = core::Value::dict({{ACCURACY[0], best_guess},
                                           {ACCURACY[1], accuracy - best_guess},
                                           {ACCURACY[2], accuracy}});
                break;
            case Member::Ratio:
                value = core::Value(ratio);
                break;
            case Member::Efficiency:
                value = core::Value(efficiency);
                break;
            case Member::Entropy:
                value = core::Value(entropy);
                break;
            case Member::Balance:
                value = core::Value(balance);
                break;
            case Member::Matrix:
                value = *matrix;
                break;
        }
    }
    return report;
}

}  // namespace quvenor::meters
