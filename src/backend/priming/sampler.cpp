/*
 * Chooses the row positions of a training mini-batch and gathers the rows found there.
 * class_indices_of groups the row positions by label; batch_positions picks from those groups or
 * from all rows, and make_batch turns the picks into an input tensor and a label tensor. Every
 * draw advances one process-wide generator, so the number and the order of the draws decide all
 * later batches. Bad arguments end in the exceptions, and the messages, that Python and numpy
 * users know.
 */
#include "backend/priming/sampler.hpp"

#include <cmath>
#include <set>
#include <string>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/rng.hpp"

namespace quvenor::priming {

namespace {

using Positions = std::vector<std::int64_t>;

// A count of draws; numpy refuses a negative one.
std::size_t draw_size(std::int64_t count) {
    // Checked before the cast, which would turn -1 into a huge unsigned count.
    if (count < 0) throw core::ValueError("negative dimensions are not allowed");
    return static_cast<std::size_t>(count);
}

// int(x) of a finite float.
std::int64_t whole(double x) { return static_cast<std::int64_t>(std::trunc(x)); }

// Python's a % b for b > 0.
std::int64_t py_mod(std::int64_t a, std::int64_t b) {
    // The C++ remainder takes the sign of the dividend, so -1 % 3 is -1; adding b gives Python's
    // 2.
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// numpy's randint(0, rows, size=count).
Positions uniform_draw(std::int64_t rows, std::int64_t count) {
    return core::rng::global().randint(0, rows, draw_size(count));
}

// numpy's choice(positions, size=count): uniform picks with replacement.
Positions class_draw(const Positions& positions, std::int64_t count) {
    const std::size_t size = draw_size(count);
    // An empty class is harmless while nothing is drawn from it: a balanced batch of 2 over 3
    // classes asks each class for int(0.67) = 0 picks and passes.
    if (positions.empty() && size != 0) throw core::ValueError("'a' cannot be empty unless no samples are taken");
    Positions picked = core::rng::global().choice(static_cast<std::int64_t>(positions.size()), size);
    // The generator yields places within the list, which are replaced here by the row positions
    // held there: with positions {4, 9}, the draws 1, 0, 1 become 9, 4, 9.
    for (auto& p : picked) p = positions[static_cast<std::size_t>(p)];
    return picked;
}

// Returns a reference into the caller's lists, so nothing is copied per draw. The sign is tested
// before the cast to an unsigned index.
const Positions& entry(const ClassIndices& class_indices, std::int64_t c) {
    if (c < 0 || c >= static_cast<std::int64_t>(class_indices.size())) throw core::IndexError("list index out of range");
    return class_indices[static_cast<std::size_t>(c)];
}

std::string list_text(const Positions& positions) {
    std::string text = "[";
    for (std::size_t i = 0; i < positions.size(); ++i) text += (i ? ", " : "") + std::to_string(positions[i]);
    return text + "]";
}

std::string lists_text(const std::vector<Positions>& lists) {
    std::string text = "[";
    for (std::size_t i = 0; i < lists.size(); ++i) text += (i ? ", " : "") + list_text(lists[i]);
    return text + "]";
}

// For each list, the distinct class identifiers of the rows at its positions, ascending.
std::string classes_present(const std::vector<Positions>& lists, const torch::Tensor& dataset) {
    // The label column of a row-major matrix is strided; contiguous() packs it so that label[p] is
    // the label of row p. The raw pointer borrows from `labels`, which must stay alive while it is
    // read.
    const torch::Tensor labels = dataset.select(1, dataset.size(1) - 1).to(torch::kCPU).to(torch::kInt64).contiguous();
    const std::int64_t* label = labels.data_ptr<std::int64_t>();
    std::vector<Positions> present;
    for (const auto& list : lists) {
        // The set both drops the repeats that drawing with replacement brings and puts the classes
        // in ascending order.
        std::set<std::int64_t> classes;
        for (std::int64_t p : list) classes.insert(label[p]);
        present.emplace_back(classes.begin(), classes.end());
    }
    return lists_text(present);
}

void append(Positions& to, const Positions& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

// Compares every row with every class, so the cost is rows times n_classes. The outer loop runs
// over the rows, which keeps each list ascending. A label that equals no class number, such as
// 1.5, NaN or n_classes itself, puts its row in no list.
ClassIndices class_indices_of(const torch::Tensor& data, std::int64_t n_classes) {
    const torch::Tensor labels = data.select(1, data.size(1) - 1).to(torch::kCPU).to(torch::kFloat32).contiguous();
    const float* label = labels.data_ptr<float>();
    // A negative class count gives no lists instead of a huge allocation.
    ClassIndices indices(static_cast<std::size_t>(std::max<std::int64_t>(n_classes, 0)));
    for (std::int64_t row = 0; row < labels.size(0); ++row) {
        for (std::int64_t c = 0; c < n_classes; ++c) {
            if (label[row] == static_cast<float>(c)) indices[static_cast<std::size_t>(c)].push_back(row);
        }
    }
    return indices;
}

// `balance` wins over favor_class, and only the plain branch works without class_indices. Logging
// takes place after the draws and draws nothing itself, so first_batch has no effect on the
// positions. The result is grouped by origin, not shuffled.
std::vector<std::int64_t> batch_positions(std::int64_t batch_size, const torch::Tensor& dataset, bool balance,
                                          const ClassIndices* class_indices, std::int64_t favor_class, bool first_batch) {
    auto& log = core::log::root();
    const std::int64_t rows = dataset.size(0);
    Positions indys;
    if (!balance && favor_class < 0) {
        indys = uniform_draw(rows, batch_size);
        if (first_batch) log.info("Using Regular Randomly Sampled Mini-Batches");
    } else {
        if (class_indices == nullptr) throw core::TypeError("object of type 'NoneType' has no len()");
        const auto n_classes = static_cast<std::int64_t>(class_indices->size());
        std::vector<Positions> per_class;
        std::vector<Positions> leftoverindy;
        if (balance) {
            if (first_batch) log.info("Using Balanced Mini-Batches");
            if (n_classes == 0) throw core::ZeroDivisionError("division by zero");
            // An equal share of the batch from each class, the remainder drawn from all rows.
            const std::int64_t indices_per_class = whole(static_cast<double>(batch_size) / static_cast<double>(n_classes));
            // The draws follow class order, and changing it would change the batches for a given
            // seed. A batch of 32 over 3 classes takes int(10.67) = 10 rows from each class.
            for (std::int64_t c = 0; c < n_classes; ++c) per_class.push_back(class_draw(entry(*class_indices, c), indices_per_class));
            const std::int64_t leftovers = py_mod(batch_size, n_classes);
            // For 32 rows and 3 classes the remainder is 2, which completes 3 x 10 to 32. These
            // rows may belong to any class. Without a remainder the generator is left untouched.
            if (leftovers > 0) leftoverindy.push_back(uniform_draw(rows, leftovers));
            for (const auto& drawn : per_class) append(indys, drawn);
            for (const auto& drawn : leftoverindy) append(indys, drawn);
            if (first_batch) {
                log.info("First Batches Indices:");
                log.info("Randomly sampled indices per class:" + lists_text(per_class));
                log.info("Classes present:" + classes_present(per_class, dataset));
                log.info("Leftover random indices:" + lists_text(leftoverindy));
            }
        } else {
            if (first_batch) log.info("Using Mini-Batches that favor class " + std::to_string(favor_class));
            // The favoured class drawn first at twice the others' share; its rows go last in the batch.
            const double favored_perc = 2.0 / static_cast<double>(n_classes + 1);
            const double unfavored_perc = 1.0 / static_cast<double>(n_classes + 1);
            const std::int64_t indices_for_favored_class = whole(static_cast<double>(batch_size) * favored_perc);
            const std::int64_t indices_per_class = whole(static_cast<double>(batch_size) * unfavored_perc);
            // A favor_class beyond the lists fails in entry before anything has been drawn.
            const std::vector<Positions> favoured = {class_draw(entry(*class_indices, favor_class), indices_for_favored_class)};
            for (std::int64_t c = 0; c < n_classes; ++c) {
                if (c != favor_class) per_class.push_back(class_draw(entry(*class_indices, c), indices_per_class));
            }
            const std::int64_t leftovers = py_mod(batch_size, n_classes + 1);
            if (leftovers > 0) leftoverindy.push_back(uniform_draw(rows, leftovers));
            for (const auto& drawn : per_class) append(indys, drawn);
            for (const auto& drawn : leftoverindy) append(indys, drawn);
            append(indys, favoured.front());
            if (first_batch) {
                log.info("First Batches Indices:");
                log.info("Randomly sampled indices per nonfavored class:" + lists_text(per_class));
                log.info("Classes present:" + classes_present(per_class, dataset));
                log.info("Randomly sampled indices for favored class:" + lists_text(favoured));
                log.info("Classes present:" + classes_present(favoured, dataset));
                log.info("Leftover random indices:" + lists_text(leftoverindy));
            }
        }
    }
    return indys;
}

Batch make_batch(std::int64_t batch_size, const torch::Tensor& dataset, bool balance, const ClassIndices* class_indices,
                 std::int64_t favor_class, bool first_batch) {
    const Positions indys = batch_positions(batch_size, dataset, balance, class_indices, favor_class, first_batch);
    // The rows at the drawn positions: attributes as 32-bit floats, labels as integers.
    const torch::Tensor index = torch::tensor(indys, torch::kInt64).to(dataset.device());
    // Copies the rows, so the batch shares no storage with the dataset; a position drawn twice
    // gives two equal rows.
    const torch::Tensor picked = dataset.index_select(0, index);
    const std::int64_t last = dataset.size(1) - 1;
    // With 5 columns `last` is 4: the slice takes columns 0 to 3, while select takes column 4 and
    // drops that dimension.
    return {picked.slice(1, 0, last).to(torch::kFloat32), picked.select(1, last).to(torch::kInt64)};
}

}  // namespace quvenor::priming
