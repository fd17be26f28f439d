#include "backend/capacity/engine.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "backend/capacity/empirical.hpp"
#include "backend/capacity/empirical_forest.hpp"
#include "backend/capacity/empirical_network.hpp"
#include "backend/capacity/energy_sort.hpp"
#include "backend/capacity/formulas.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/capacity/later_network.hpp"
#include "backend/capacity/risk_weighted.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/parallel.hpp"
#include "core/rng.hpp"

namespace quvenor::capacity {

namespace {

// Totals of the walk over the runs of equal energy, highest energy first.
struct Scan {
    std::int64_t changes = 0;
    std::int64_t collisions = 0;
    std::int64_t non_majority_collisions = 0;
    std::vector<std::int64_t> incorrects_per_class;
    std::vector<std::int64_t> param_count_per_class;
};

void check_rows_and_energies(std::span<const double> energies) {
    if (energies.empty()) throw core::ValueError("cannot measure a table without rows");
    for (std::size_t r = 0; r < energies.size(); ++r) {
        if (std::isnan(energies[r])) {
            throw core::ValueError("the energy of row " + std::to_string(r) +
                                   " is NaN: a summed column holds a NaN");
        }
    }
}

// Rows of each class; every label must be a class index and every class must occur.
std::vector<std::int64_t> class_counts(std::span<const std::int32_t> labels, int numclasses) {
    std::vector<std::int64_t> counts(static_cast<std::size_t>(std::max(numclasses, 0)), 0);
    for (std::int32_t label : labels) {
        if (label < 0 || label >= numclasses) {
            throw core::IndexError("label " + std::to_string(label) +
                                   " is out of bounds for " + std::to_string(numclasses) +
                                   " classes: the table has more distinct labels than classes");
        }
        ++counts[static_cast<std::size_t>(label)];
    }
    const auto present = std::count_if(counts.begin(), counts.end(), [](auto c) { return c > 0; });
    if (present != numclasses) {
        throw core::ValueError(std::to_string(numclasses) + " classes expected, but only " +
                               std::to_string(present) + " distinct labels are present");
    }
    // With a single class the Gini impurity is 0, no cluster is left and its logarithm fails.
    if (numclasses == 1) throw core::ValueError("math domain error");
    return counts;
}

// One count array of k entries serves every run; only the entries a run touched are reset.
Scan scan_runs(const core::LargeVector<KeyedLabel>& rows, int numclasses) {
    const auto k = static_cast<std::size_t>(numclasses);
    Scan scan;
    scan.incorrects_per_class.assign(k, 0);
    scan.param_count_per_class.assign(k, 0);
    std::vector<std::int64_t> counts(k, 0);
    std::vector<std::int32_t> touched;
    std::int32_t previous_majority = -1;
    // A majority class other than the previous run's is one more change, counted for it. The
    // classes of neighbouring runs follow no pattern, so this adds rather than branches.
    std::int64_t* const changes_to = scan.param_count_per_class.data();
    const auto follow = [&](std::int32_t majority) {
        const bool change = previous_majority >= 0 && previous_majority != majority;
        scan.changes += change;
        changes_to[majority] += change;
        previous_majority = majority;
    };
    const KeyedLabel* const row = rows.data();
    const std::size_t n = rows.size();
    std::size_t start = 0;
    while (start < n) {
        const double energy = energy_of(row[start].key);
        // A run of one row, the usual case: its class is the majority, nothing collides.
        if (start + 1 == n || energy_of(row[start + 1].key) != energy) {
            follow(row[start].label);
            ++start;
            continue;
        }
        // The run: the rows of one energy, counted by class.
        std::size_t end = start;
        while (end < n && energy_of(row[end].key) == energy) {
            const auto label = row[end].label;
            if (counts[static_cast<std::size_t>(label)]++ == 0) touched.push_back(label);
            ++end;
        }
        // The run's majority class: the largest count, the lowest class of equal counts.
        std::int32_t majority = touched.front();
        std::int64_t largest = 0;
        for (std::int32_t c : touched) {
            const auto count = counts[static_cast<std::size_t>(c)];
            if (count > largest || (count == largest && c < majority)) {
                largest = count;
                majority = c;
            }
        }
        const auto run_rows = static_cast<std::int64_t>(end - start);
        // A run of several classes collides; its rows outside the majority class are missed.
        if (touched.size() > 1) {
            scan.collisions += run_rows;
            scan.non_majority_collisions += run_rows - largest;
        }
        for (std::int32_t c : touched) {
            auto& count = counts[static_cast<std::size_t>(c)];
            if (c != majority) scan.incorrects_per_class[static_cast<std::size_t>(c)] += count;
            count = 0;
        }
        touched.clear();
        follow(majority);
        start = end;
    }
    return scan;
}

// Size of the one-hidden-layer threshold network with `cuts` hidden units.
std::int64_t network_size(std::int64_t cuts, std::int64_t numfeats, std::int64_t numclasses) {
    if (numclasses > 2) {
        return cuts == 1 ? (numfeats + 1) * numclasses : cuts * (numfeats + 1) + (cuts + 1) * numclasses;
    }
    return cuts == 1 ? numfeats + 1 : cuts * (numfeats + 1) + cuts + 1;
}

// 100 / (2 expcuts / absmaxcuts) ^ ceil(0.95 capacity); 0.0 where that cannot be computed.
double chance_to_guess(std::int64_t expcuts, std::int64_t absmaxcuts, std::int64_t capacity) {
    if (absmaxcuts == 0) return 0.0;
    const double base = static_cast<double>(2 * expcuts) / static_cast<double>(absmaxcuts);
    const double power = std::pow(base, std::ceil(0.95 * static_cast<double>(capacity)));
    if (std::isinf(power) || power == 0.0) return 0.0;
    return 100.0 / power;
}

std::vector<double> as_doubles(const std::vector<std::int64_t>& counts) {
    return {counts.begin(), counts.end()};
}

}  // namespace

namespace {

// The attribute columns a row's energy sums, checked.
std::vector<std::size_t> energy_columns(const Table& arr,
                                        const std::optional<std::vector<std::int64_t>>& collist) {
    if (arr.cols == 0) throw core::ValueError("the table has no label column");
    const auto attributes = static_cast<std::int64_t>(arr.cols) - 1;
    std::vector<std::size_t> columns;
    if (collist) {
        for (std::int64_t c : *collist) {
            if (c < 0 || c >= attributes) {
                throw core::IndexError("column index " + std::to_string(c) +
                                       " is out of bounds for " + std::to_string(attributes) +
                                       " attribute columns");
            }
            columns.push_back(static_cast<std::size_t>(c));
        }
    } else {
        for (std::int64_t c = 0; c < attributes; ++c) columns.push_back(static_cast<std::size_t>(c));
    }
    return columns;
}

// One pass over the rows: each row's energy and, when `labels` is not null, its label; row i is
// the one at row_start(i). Four rows at a time, each still summed left to right: the additions
// of different rows overlap instead of waiting on each other.
template <typename RowStart>
void project_rows(std::size_t rows, std::size_t cols, RowStart row_start, const std::vector<std::size_t>& columns,
                  double* energies, double* labels) {
    std::size_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const double* row0 = row_start(r);
        const double* row1 = row_start(r + 1);
        const double* row2 = row_start(r + 2);
        const double* row3 = row_start(r + 3);
        double e0 = 0.0, e1 = 0.0, e2 = 0.0, e3 = 0.0;
        for (std::size_t c : columns) {
            e0 += row0[c];
            e1 += row1[c];
            e2 += row2[c];
            e3 += row3[c];
        }
        energies[r] = e0;
        energies[r + 1] = e1;
        energies[r + 2] = e2;
        energies[r + 3] = e3;
        if (labels != nullptr) {
            labels[r] = row0[cols - 1];
            labels[r + 1] = row1[cols - 1];
            labels[r + 2] = row2[cols - 1];
            labels[r + 3] = row3[cols - 1];
        }
    }
    for (; r < rows; ++r) {
        const double* row = row_start(r);
        double energy = 0.0;
        for (std::size_t c : columns) energy += row[c];
        energies[r] = energy;
        if (labels != nullptr) labels[r] = row[cols - 1];
    }
}

// The same on several threads, each on its own block of rows: every row is summed as above.
template <typename RowStart>
void project_rows_in_parallel(std::size_t rows, std::size_t cols, RowStart row_start,
                              const std::vector<std::size_t>& columns, double* energies, double* labels) {
    constexpr std::size_t BLOCK = std::size_t{1} << 16;
    core::parallel_ranges(rows, BLOCK, [&](std::size_t first, std::size_t last) {
        project_rows(last - first, cols, [&](std::size_t r) { return row_start(first + r); }, columns,
                     energies + first, labels != nullptr ? labels + first : nullptr);
    });
}

ClassLabels class_labels_of(std::span<const double> labels, int numclasses) {
    ClassLabels out;
    out.index.resize(labels.size());
    for (std::size_t r = 0; r < labels.size(); ++r) {
        if (std::isnan(labels[r])) throw core::ValueError("the label of row " + std::to_string(r) + " is NaN");
    }
    // Labels that are already class indices, with every class present, need no renumbering.
    std::vector<bool> seen(static_cast<std::size_t>(std::max(numclasses, 0)), false);
    bool direct = true;
    for (std::size_t r = 0; r < labels.size() && direct; ++r) {
        const double label = labels[r];
        direct = label >= 0.0 && label < numclasses && label == std::trunc(label);
        if (direct) {
            out.index[r] = static_cast<std::int32_t>(label);
            seen[static_cast<std::size_t>(out.index[r])] = true;
        }
    }
    if (direct && std::all_of(seen.begin(), seen.end(), [](bool b) { return b; })) return out;

    // Otherwise each label becomes its position among the sorted distinct labels.
    std::vector<double> distinct(labels.begin(), labels.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() > static_cast<std::size_t>(std::max(numclasses, 0))) {
        throw core::IndexError("the table has " + std::to_string(distinct.size()) +
                               " distinct labels, more than its " + std::to_string(numclasses) +
                               " classes");
    }
    for (std::size_t r = 0; r < labels.size(); ++r) {
        out.index[r] = static_cast<std::int32_t>(
            std::lower_bound(distinct.begin(), distinct.end(), labels[r]) - distinct.begin());
    }
    out.renumbered = true;
    return out;
}

}  // namespace

std::vector<double> project(const Table& arr,
                            const std::optional<std::vector<std::int64_t>>& collist) {
    const auto columns = energy_columns(arr, collist);
    std::vector<double> energies(arr.rows);
    const double* data = arr.data.data();
    project_rows_in_parallel(arr.rows, arr.cols, [&](std::size_t row) { return data + row * arr.cols; }, columns,
                             energies.data(), nullptr);
    return energies;
}

void project_each(const Table& arr, std::size_t first, std::span<core::LargeVector<double>> out) {
    if (arr.cols == 0 || first + out.size() > arr.cols - 1) {
        throw core::IndexError("columns " + std::to_string(first) + " to " + std::to_string(first + out.size()) +
                               " are out of bounds for " + std::to_string(arr.cols == 0 ? 0 : arr.cols - 1) +
                               " attribute columns");
    }
    for (auto& energies : out) energies.resize(arr.rows);
    const std::size_t cols = arr.cols;
    core::parallel_ranges(arr.rows, std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            const double* row = arr.data.data() + r * cols + first;
            // As project sums a single column: 0.0 plus its value.
            for (std::size_t j = 0; j < out.size(); ++j) out[j][r] = 0.0 + row[j];
        }
    });
}

ClassLabels class_labels(const Table& arr, int numclasses) {
    if (arr.cols == 0) throw core::ValueError("the table has no label column");
    std::vector<double> labels(arr.rows);
    for (std::size_t r = 0; r < arr.rows; ++r) labels[r] = arr.data[r * arr.cols + arr.cols - 1];
    return class_labels_of(labels, numclasses);
}

CapacityResult measure_energies(std::span<const double> energies,
                                std::span<const std::int32_t> labels, std::int64_t numfeats,
                                int numclasses, unsigned threads) {
    core::LargeVector<KeyedLabel> sorted;
    return measure_energies(energies, labels, numfeats, numclasses, sorted, threads);
}

CapacityResult measure_energies(std::span<const double> energies,
                                std::span<const std::int32_t> labels, std::int64_t numfeats,
                                int numclasses, core::LargeVector<KeyedLabel>& sorted, unsigned threads) {
    check_rows_and_energies(energies);
    if (labels.size() != energies.size()) {
        throw core::ValueError("one label per energy expected: " + std::to_string(labels.size()) +
                               " labels for " + std::to_string(energies.size()) + " energies");
    }
    // Class counts, class shares and the entropy of the labels.
    const auto counts = class_counts(labels, numclasses);
    const auto k = static_cast<std::size_t>(numclasses);
    const auto n = static_cast<std::int64_t>(energies.size());
    const auto numpoints = static_cast<double>(n);

    CapacityResult r;
    r.numfeats = numfeats;
    r.numpoints = n;
    r.numclasses = numclasses;
    r.num_of_each_class = counts;
    r.classbalance.resize(k);
    std::vector<double> entropy_terms(k), gini_terms(k);
    for (std::size_t c = 0; c < k; ++c) {
        const double p = static_cast<double>(counts[c]) / numpoints;
        r.classbalance[c] = p;
        entropy_terms[c] = p * log_base2(p);
        gini_terms[c] = p * (1.0 - p);
    }
    r.H = -1.0 * core::numeric::pairwise_sum(entropy_terms.data(), k);

    // Rows by descending energy, scanned run by run: class changes and collisions.
    sort_by_descending_energy(energies, labels, sorted, threads);
    const Scan scan = scan_runs(sorted, numclasses);
    r.changes = scan.changes;
    r.collisions = static_cast<double>(scan.collisions);
    r.non_majority_collisions = static_cast<double>(scan.non_majority_collisions);
    r.param_count_per_class = as_doubles(scan.param_count_per_class);
    r.num_corrects_per_class.resize(k);
    r.TPR_per_class.resize(k);
    for (std::size_t c = 0; c < k; ++c) {
        r.num_corrects_per_class[c] =
            static_cast<double>(counts[c]) - static_cast<double>(scan.incorrects_per_class[c]);
        r.TPR_per_class[c] = r.num_corrects_per_class[c] / static_cast<double>(counts[c]);
    }
    // What a classifier answering the majority class of each energy gets right.
    const double nmc = r.non_majority_collisions;
    r.ncorrect = numpoints - nmc;
    r.accuracy = r.ncorrect / numpoints;

    // Cuts: expected from the clusters and collisions, at most from what guessing generalises.
    const double G_chance = 1.0 / core::numeric::pairwise_sum(gini_terms.data(), k);
    const std::int64_t clusters = r.changes + 1;
    const double maxclusters = numpoints / G_chance;
    r.expcuts = static_cast<std::int64_t>(std::ceil(log_base2(static_cast<double>(clusters) + nmc)));
    const auto absmaxcuts = static_cast<std::int64_t>(std::ceil(log_base2(maxclusters)));
    const auto maxcount = *std::max_element(counts.begin(), counts.end());
    r.bestguess = (static_cast<double>(maxcount) / numpoints) * 100.0;

    // The threshold network's size, its generalisation and its risk.
    r.capacity = network_size(r.expcuts, numfeats, numclasses);
    const std::int64_t worstcap = network_size(absmaxcuts, numfeats, numclasses);
    r.G_best_NN = (numpoints / static_cast<double>(r.capacity)) * r.H;
    const double G_worst_NN = (numpoints / static_cast<double>(worstcap)) * r.H;
    r.risk_NN = std::min((100.0 * G_worst_NN) / r.G_best_NN, 100.0);

    // The clustering's generalisation and risk; the forest's risk until a forest is measured.
    r.G_clustering = ((numpoints - nmc) / std::max(static_cast<double>(r.changes), 1.0)) * r.H;
    r.risk_clustering = (100.0 * (G_chance * r.H)) / r.G_clustering;
    r.RF_risk = forest_risk(-1.0, -1.0);
    r.chancetoguess = chance_to_guess(r.expcuts, absmaxcuts, r.capacity);
    return r;
}

namespace {

// network() on this thread and rest() beside it on a thread of its own, with the outcome of
// network() followed by rest(). Neither changes the table. The network's last draws are a split
// of the table, and every split of a table leaves the generator in one state (it reseeds before
// its per-class shuffles), so rest() draws from a generator of its own put there by the split's
// draws alone, and the process-wide generator ends as rest() leaves it. Rest's records are held
// and written after the network's; a failing network's error is raised once rest() is done, with
// nothing of rest's written, and rest's own failure after its records.
void network_beside(const Table& arr, const std::function<void()>& network, const std::function<void()>& rest) {
    core::log::HeldRecords records;
    core::rng::RandomState generator;
    std::exception_ptr failure;
    std::thread beside;
    {
        // The thread inherits a mask that blocks SIGINT: only the main thread takes interrupts.
        core::interrupt::SigintBlocked blocked;
        beside = std::thread([&] {
            const core::log::HeldRecords::Holding holding(records);
            const core::rng::ThreadGenerator drawing(generator);
            try {
                draw_class_split(arr);
                rest();
            } catch (...) {
                failure = std::current_exception();
            }
        });
    }
    try {
        network();
    } catch (...) {
        beside.join();
        throw;
    }
    beside.join();
    records.write();
    core::rng::global() = generator;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void add_network(CapacityResult& r, NetworkMeasurement measured) {
    r.post_training_capacity = measured.true_MEC;
    r.post_training_G_best_NN = measured.true_generalization;
    r.sk_run_dict_nn = std::move(measured.run_dict);
}

void begin_exact_part(bool renumbered) {
    auto& log = core::log::root();
    if (renumbered) log.info("Remapping labels inside multiclasscapreq_np_fast.");
    core::rng::seed(0);
    log.info("Getting naive capacity.");
    log.info("Counting collisions.");
}

RowsMeasurement measure_rows(const Table& arr, std::span<const std::size_t> rows, std::span<const double> labels,
                             int numclasses) {
    core::LargeVector<double> energies;
    try {
        const auto columns = energy_columns(arr, std::nullopt);
        energies.resize(rows.size());
        const double* data = arr.data.data();
        const std::size_t cols = arr.cols;
        project_rows_in_parallel(rows.size(), cols, [&](std::size_t i) { return data + rows[i] * cols; }, columns,
                                 energies.data(), nullptr);
    } catch (...) {
        RowsMeasurement failed;
        failed.failure = std::current_exception();
        return failed;
    }
    return measure_projected(energies, labels, static_cast<std::int64_t>(arr.cols) - 1, numclasses);
}

RowsMeasurement measure_projected(std::span<const double> energies, std::span<const double> labels,
                                  std::int64_t numfeats, int numclasses) {
    RowsMeasurement out;
    try {
        ClassLabels classes = class_labels_of(labels, numclasses);
        out.renumbered = classes.renumbered;
        out.reached_records = true;
        out.result = measure_energies(energies, classes.index, numfeats, numclasses, 0);
    } catch (...) {
        out.failure = std::current_exception();
    }
    return out;
}

CapacityResult finish(RowsMeasurement& m) {
    if (m.reached_records) begin_exact_part(m.renumbered);
    if (m.failure) std::rethrow_exception(m.failure);
    return std::move(m.result);
}

CapacityResult multiclasscapreq_np_fast(Table& arr, int numclasses, const CapacityOptions& options) {
    auto& log = core::log::root();
    // The per-row arrays of the exact part are released before the trained-model measurements.
    CapacityResult r = [&] {
        // Each row's energy and label; labels renumbered to class indices where they are not.
        core::LargeVector<double> energies(arr.rows);
        ClassLabels labels;
        {
            core::LargeVector<double> label_values(arr.rows);
            const double* data = arr.data.data();
            project_rows_in_parallel(arr.rows, arr.cols, [&](std::size_t row) { return data + row * arr.cols; },
                                     energy_columns(arr, options.collist), energies.data(), label_values.data());
            labels = class_labels_of(label_values, numclasses);
        }
        // The exact part, from the energies alone; the caller's labels renumbered in place.
        begin_exact_part(labels.renumbered);
        CapacityResult exact =
            measure_energies(energies, labels.index, static_cast<std::int64_t>(arr.cols) - 1, numclasses, 0);
        if (labels.renumbered) {
            for (std::size_t row = 0; row < arr.rows; ++row) {
                arr.data[row * arr.cols + arr.cols - 1] = static_cast<double>(labels.index[row]);
            }
        }
        return exact;
    }();

    // The trained-model measurements the options ask for: perceptron, forests, risk-weighted trees.
    // With the network, the forests and then the risk-weighted trees run beside it, filling their
    // own fields of the result: the trees' single-column measurements on all cores start once the
    // forests have released their memory.
    const auto perceptron = [expcuts = r.expcuts](const Table& table) {
        core::log::root().info("Measuring with SKLearn MLP.");
        return measure_SK_MLP(table, expcuts);
    };
    const auto network = [&] { add_network(r, perceptron(arr)); };
    const auto forests = [&] {
        if (!options.measure_RF) return;
        log.info("Measuring with SKLearn RF.");
        const auto numpoints = static_cast<double>(r.numpoints);
        auto forest = measure_for_RF(arr);
        r.RF_MEC = forest.true_MEC;
        r.RF_gen = numpoints / static_cast<double>(forest.true_MEC);
        r.sk_run_dict = std::move(forest.run_dict);
        const auto noise = measure_for_RF_of_random_data(arr, r.classbalance);
        r.RF_risk = forest_risk(numpoints / static_cast<double>(noise.true_MEC), *r.RF_gen);
    };
    const auto weighted_trees = [&] {
        if (!options.RWDT) return;
        const auto weighted = RWDT_measure(arr, numclasses);
        r.RWDT_MEC = weighted.RWDT_MEC;
        r.RWDT_Risk = weighted.RWDT_Risk;
        r.RWDT_Gen = weighted.RWDT_Gen;
        r.RWDT_acc = weighted.RWDT_acc;
    };
    const auto rest = [&] {
        forests();
        weighted_trees();
    };
    if (options.post_training_NN && options.measure_RF && options.later != nullptr) {
        // As beside the network: the forests draw from the state the network's last split leaves.
        options.later->start(perceptron);
        draw_class_split(arr);
        rest();
    } else if (options.post_training_NN && options.measure_RF) {
        network_beside(arr, network, rest);
    } else {
        if (options.post_training_NN) network();
        rest();
    }
    return r;
}

}  // namespace quvenor::capacity
