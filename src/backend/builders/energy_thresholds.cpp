/*
 * Turns a labelled table into a list of energy cuts. compute_thresholds drives the work: it takes
 * weights from rank_weights when asked, gets one energy per row from row_energies, sorts the rows
 * by descending energy and walks them in groups of equal energy. Each group votes for its majority
 * class, and a cut is recorded between two neighbouring groups whose majorities differ, so cuts
 * come out from highest to lowest. The energies stay in row order throughout, and sorting works on
 * indices or copies. Exceptions carry the wording numpy and Python use for the same mistakes.
 */
#include "backend/builders/energy_thresholds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"

namespace quvenor::builders {
namespace {

// The records list whole arrays only for small tables and cut tables.
constexpr std::size_t LIST_LIMIT = 20;

std::string index_error(std::int64_t index, int axis, std::size_t size) {
    return "index " + std::to_string(index) + " is out of bounds for axis " + std::to_string(axis) + " with size " +
           std::to_string(size);
}

std::string float_list(const std::vector<double>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        core::py::append_float_repr(out, values[i]);
    }
    return out + "]";
}

std::string pair_list(const std::vector<std::pair<double, double>>& pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) out += ", ";
        out += "(" + core::py::float_repr(pairs[i].first) + ", " + core::py::float_repr(pairs[i].second) + ")";
    }
    return out + "]";
}

std::string cut_list(const std::vector<Cut>& cuts) {
    std::string out = "[";
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        if (i > 0) out += ", ";
        out += "(" + core::py::float_repr(cuts[i].energy) + ", " + std::to_string(cuts[i].label) + ")";
    }
    return out + "]";
}

// Ascending order with NaN last, as numpy sorts; the descending walk is its reverse.
bool energy_less(double a, double b) {
    // A NaN is less than nothing and every number is less than a NaN, which keeps this a strict
    // weak ordering. The sorts require one, and a plain < does not give it once a NaN is among the
    // values.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

std::size_t distinct_energies(std::vector<double> energies) {
    // The vector is taken by value because sorting reorders it, while the caller still needs its
    // energies in row order.
    std::sort(energies.begin(), energies.end(), energy_less);
    // numpy's unique keeps a single NaN.
    auto end = std::unique(energies.begin(), energies.end(),
                           [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); });
    return static_cast<std::size_t>(end - energies.begin());
}

}  // namespace

std::int64_t class_of(double value) {
    // Both checks come before the cast, since converting NaN or infinity to an integer is
    // undefined in C++. Finite values drop their fraction: 2.9 gives 2 and -0.7 gives 0.
    if (std::isnan(value)) throw core::ValueError("cannot convert float NaN to integer");
    if (std::isinf(value)) throw core::OverflowError("cannot convert float infinity to integer");
    return static_cast<std::int64_t>(std::trunc(value));
}

std::vector<double> rank_weights(const core::Value& attribute_rank, std::size_t d) {
    std::vector<double> w(d);
    if (attribute_rank.is_none()) {
        // Without a ranking the column position serves as the rank, so three columns weigh 1/2,
        // 1/3 and 1/4.
        for (std::size_t j = 0; j < d; ++j) w[j] = 1.0 / (static_cast<double>(j) + 2);
        return w;
    }
    const core::List& ranks = attribute_rank.as_list();
    // A single entry is accepted for any number of columns, as numpy broadcasting would stretch
    // it.
    if (ranks.size() != 1 && ranks.size() != d) {
        throw core::ValueError("operands could not be broadcast together with shapes (" + std::to_string(d) +
                               ",) (" + std::to_string(ranks.size()) + ",)");
    }
    for (std::size_t j = 0; j < d; ++j) {
        // The ranks [2, 0, 1] give the weights 1/4, 1/2 and 1/3. The lower bound is tested first
        // because the cast to an unsigned type would turn a negative rank into a huge one.
        std::int64_t rank = ranks[ranks.size() == 1 ? 0 : j].as_int();
        if (rank < 0 || static_cast<std::size_t>(rank) >= d) throw core::IndexError(index_error(rank, 0, d));
        w[j] = 1.0 / (static_cast<double>(rank) + 2);
    }
    return w;
}

std::vector<double> row_energies(const Table& arr, const std::optional<std::vector<double>>& w) {
    // Needs at least one column, or the unsigned subtraction wraps around; compute_thresholds
    // checks this before calling. When weights are given there must be d of them.
    const std::size_t d = arr.cols - 1;
    std::vector<double> energies(arr.rows);
    std::vector<double> weighted(d);
    for (std::size_t r = 0; r < arr.rows; ++r) {
        const double* row = arr.data.data() + r * arr.cols;
        if (w) {
            for (std::size_t j = 0; j < d; ++j) weighted[j] = (*w)[j] * row[j];
            // The order of summation decides the last bits of the result. That matters because
            // rows are grouped later by exact equality of their energies, so a different way of
            // adding could split or merge groups.
            energies[r] = core::numeric::pairwise_sum(weighted.data(), d);
        } else {
            energies[r] = core::numeric::pairwise_sum(row, d);
        }
    }
    return energies;
}

ThresholdResult compute_thresholds(const Table& arr, std::int64_t n_classes, const model::OKTModel* okt, bool w_zip) {
    core::log::Logger& log = core::log::root();
    log.info("Computing energies...");
    // Must precede the subtraction below, which would wrap around for a table without columns.
    if (arr.cols < 1) throw core::IndexError("index -1 is out of bounds for axis 1 with size 0");
    const std::size_t d = arr.cols - 1;
    const std::size_t r = arr.rows;

    // Each row's energy: the sum of its attributes, weighted by the attribute ranking with -w_zip.
    ThresholdResult result;
    if (w_zip) {
        if (okt == nullptr) throw core::AttributeError("'NoneType' object has no attribute 'attribute_rank'");
        result.w = rank_weights(okt->attribute_rank, d);
    }
    const std::vector<double> energies = row_energies(arr, result.w);
    // The generator is shared by the whole process, so draws made after this call start again from
    // seed 0.
    core::rng::seed(0);

    // The rows by descending energy, each as its pair of energy and class value.
    std::vector<std::size_t> order(r);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return energy_less(energies[a], energies[b]); });
    // Reversing an ascending stable sort puts NaN energies first and leaves rows of equal energy
    // in reverse row order. The votes do not depend on the order inside a group, but the logged
    // pairs do.
    std::reverse(order.begin(), order.end());
    std::vector<std::pair<double, double>> sorted(r);
    for (std::size_t i = 0; i < r; ++i) sorted[i] = {energies[order[i]], arr.at(order[i], d)};

    if (r < LIST_LIMIT) {
        log.info("Energies: " + float_list(energies));
        log.info("(Energy, Label): " + pair_list(sorted));
    }
    // An empty table has to stop here, because the walk would then never set olditem, which is
    // dereferenced after the loop.
    if (r == 0) throw core::ValueError("zero-size array to reduction operation maximum which has no identity");
    log.info("Clustering...");

    // Walk the energy groups from the highest: count each group's classes, take its majority.
    const std::size_t groups = distinct_energies(energies);
    // A negative class count is clamped to zero so that it cannot become an enormous vector size.
    const std::size_t width = static_cast<std::size_t>(std::max<std::int64_t>(n_classes, 0));
    std::vector<std::int64_t> counts(width);
    std::size_t energy_pointer = 0;
    std::optional<Cut> olditem;
    for (std::size_t i = 0; i < r;) {
        const std::pair<double, double> item = sorted[i];
        // With ordinary numbers there is one pass per distinct energy and this never fires. A NaN
        // energy equals nothing, itself included, so its group stays empty and i does not advance;
        // this check then ends the walk with an IndexError.
        if (energy_pointer >= groups) throw core::IndexError(index_error(static_cast<std::int64_t>(energy_pointer), 0, groups));
        std::fill(counts.begin(), counts.end(), 0);
        std::size_t same = 0;
        while (i + same < r && sorted[i + same].first == item.first) {
            const std::int64_t label = class_of(sorted[i + same].second);
            if (label < 0 || label >= n_classes) throw core::IndexError(index_error(label, 1, width));
            ++counts[static_cast<std::size_t>(label)];
            ++same;
        }
        if (width == 0) throw core::ValueError("attempt to get argmax of an empty sequence");
        const auto top = std::max_element(counts.begin(), counts.end());  // first maximum: smallest class
        const std::int64_t majority = top - counts.begin();
        // Rows outside the majority of their group count as errors, since rows of equal energy
        // cannot be told apart by a cut.
        result.n_correct += *top;
        ++energy_pointer;
        i += same;
        // A cut midway to the group above wherever the majority class changes.
        if (olditem && olditem->label != majority) {
            // The cut carries the class of the upper group. With majority 1 at energy 5.0 and
            // majority 0 at 3.0, the cut is (4.0, 1): class 1 applies above 4.0.
            result.thresholds.push_back({(olditem->energy + item.first) / 2, olditem->label});
        }
        // Updated for every group, even when the class stays the same, so that a cut lies between
        // direct neighbours. Groups 9 and 7 of class 1 followed by 4 of class 0 are cut at 5.5,
        // not at 6.5.
        olditem = Cut{item.first, majority};
    }
    // The lowest group gives the default label; without any change one cut above every energy.
    result.olditem = *olditem;
    // Callers take the first cut without checking, so the list must not stay empty. The substitute
    // cut has the default label, so both sides of it give the same class.
    if (result.thresholds.empty()) {
        result.thresholds.push_back({std::numeric_limits<double>::max(), result.olditem.label});
    }
    if (result.thresholds.size() < LIST_LIMIT) log.info("Thresholds(Energy Cut, Class): " + cut_list(result.thresholds));
    return result;
}

}  // namespace quvenor::builders
