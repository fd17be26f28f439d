#include "backend/priming/train_model.hpp"

#include <sstream>

#include "backend/network/sequential.hpp"
#include "backend/priming/batch_trainer.hpp"
#include "backend/priming/modes.hpp"
#include "backend/priming/settings.hpp"
#include "backend/priming/texts.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"
#include "core/stop.hpp"

namespace quvenor::priming {

namespace {

std::string shape_text(const torch::Tensor& t) {
    std::ostringstream text;
    text << t.sizes();
    return text.str();
}

double current_lr(const torch::optim::Optimizer& optimizer) {
    const std::optional<double> lr = get_lr(optimizer);
    if (!lr) throw core::TypeError("unsupported format string passed to NoneType.__format__");
    return *lr;
}

// The ascending positions of class `c` in the label column, on the device.
torch::Tensor class_positions(const torch::Tensor& data, std::int64_t c, const torch::Device& device) {
    const torch::Tensor labels = data.select(1, data.size(1) - 1).to(torch::kCPU).to(torch::kFloat32);
    return labels.eq(static_cast<float>(c)).nonzero().flatten().to(device);
}

// The class that the class variants track: the favoured class, or else the minority class (a
// favoured class below -1 favours none). Its positions in both tensors, which never change.
struct TrackedClass {
    torch::Tensor val, train;

    TrackedClass(const TrainModelArgs& args, const torch::Device& device) {
        const std::int64_t c = args.favor_class >= 0 ? args.favor_class : args.minority_class;
        val = class_positions(args.val_tensor, c, device);
        train = class_positions(args.train_tensor, c, device);
    }
};

// The share of the class's rows at `positions` predicted right, as float32; NaN for a class
// without rows.
float class_rate(const Measured& m, const torch::Tensor& positions) {
    const torch::Tensor right = m.correct.index_select(0, positions).sum().to(torch::kFloat32);
    return (right / static_cast<double>(positions.size(0))).to(torch::kCPU).item<float>();
}

// The float32 sum of an epoch's batch losses, the first loss taken as it is; 0 without a batch.
class LossSum {
public:
    void add(float loss) {
        sum_ = any_ ? sum_ + loss : loss;
        any_ = true;
    }
    float value() const { return sum_; }

private:
    float sum_ = 0.0f;
    bool any_ = false;
};

// The best epoch so far: the network's weights then and its figures. It starts as the network
// that enters, reporting its validation accuracy, or 0 where a class is favoured or batches are
// balanced.
struct BestEpoch {
    BestEpoch(Variant variant, const torch::nn::Module& network, const Measured& val, const Measured& train,
              bool report_zero)
        : variant(variant),
          weights(snapshot(network)),
          val_acc(val.accuracy),
          train_acc(train.accuracy),
          to_report(report_zero ? 0.0 : val.accuracy) {}

    // Takes the network's weights and the epoch's figures where the epoch becomes the best one
    // (see becomes_best): plain, its accuracies; the class variants, the tracked class's rates.
    void consider(const torch::nn::Module& network, const EpochFigures& epoch) {
        const auto val_rate = static_cast<double>(epoch.val_rate);
        if (!becomes_best(variant, epoch.val_acc, val_acc, val_rate, rate)) return;
        weights = snapshot(network);
        val_acc = epoch.val_acc;
        if (variant == Variant::Plain) {
            train_acc = epoch.epoch_acc;
            to_report = epoch.val_acc;
        } else {
            rate = val_rate;
            to_report = val_rate;
            train_acc = epoch.train_TPR;
        }
    }

    Variant variant;
    Weights weights;
    double val_acc;
    double rate = 0.0;  // the tracked class's validation rate
    double train_acc;
    double to_report;
};

}  // namespace

Measured measure(torch::nn::Sequential& model, const torch::Tensor& data, const torch::Device& device) {
    torch::NoGradGuard no_grad;
    const std::int64_t last = data.size(1) - 1;
    const torch::Tensor out = model->forward(data.slice(1, 0, last).to(device).to(torch::kFloat32));
    Measured m;
    m.preds = out.size(1) == 1 ? out.ge(0) : std::get<1>(torch::max(out, 1));
    const torch::Tensor labels = data.select(1, last).to(device).to(torch::kFloat32).flatten();
    m.correct = m.preds.to(torch::kFloat32).flatten().eq(labels);
    const double n_correct = m.correct.sum().to(torch::kCPU).item<double>();
    const std::int64_t rows = data.size(0);
    if (rows == 0) throw core::ZeroDivisionError("float division by zero");
    m.accuracy = n_correct / static_cast<double>(rows);
    return m;
}

Weights snapshot(const torch::nn::Module& network) {
    Weights weights;
    for (const auto& parameter : network.named_parameters()) {
        weights.emplace_back(parameter.key(), parameter.value().detach().clone());
    }
    return weights;
}

void restore(torch::nn::Module& network, const Weights& weights) {
    torch::NoGradGuard no_grad;
    auto parameters = network.named_parameters();
    for (const auto& [name, tensor] : weights) parameters[name].set_data(tensor);
}

std::optional<TrainResult> train_model(const TrainModelArgs& args, std::ostream& out) {
    auto& log = core::log::root();
    torch::nn::Sequential model = args.model;
    torch::nn::AnyModule criterion = args.criterion;
    const torch::Device device = network::compute_device();
    const Variant variant = variant_of(args.favor_class, args.balance);

    // Start-up: the network as it enters, measured on both tensors.
    const double since = core::epoch_seconds();
    const Measured entry_val = measure(model, args.val_tensor, device);
    const Measured entry_train = measure(model, args.train_tensor, device);
    BestEpoch best(variant, *model, entry_val, entry_train, args.favor_class >= 0 || args.balance);
    log.info("Val Tensor Shape: " + shape_text(args.val_tensor));
    log.info("Train Tensor Shape: " + shape_text(args.train_tensor));
    log.info("Train Predictions Tensor Shape: " + shape_text(entry_train.preds));
    log.info("Val Predictions Tensor Shape: " + shape_text(entry_val.preds));
    std::optional<TrackedClass> tracked;
    if (variant != Variant::Plain) tracked.emplace(args, device);
    log.info(startup_line(variant, args.max_epochs, current_lr(args.optimizer), entry_val.accuracy,
                          tracked ? class_rate(entry_val, tracked->val) : 0.0f));

    // The batches' rows come from the training tensor as contiguous float32 rows in host memory.
    const torch::Tensor batch_rows = args.train_tensor.to(torch::kCPU).to(torch::kFloat32).contiguous();
    BatchTrainer trainer(model, criterion, args.optimizer);
    bool first_batch = true;
    LossSum e_loss;
    std::int64_t beat_max_for = 0;  // epochs above the training target
    for (std::int64_t epoch = 0;;) {
        // Phase "train": mini-batches, one gradient step each.
        if (epoch > 1) args.scheduler.step(static_cast<double>(e_loss.value()));
        e_loss = LossSum();
        model->train();
        for (std::int64_t b = 0; b < args.b_per_e; ++b) {
            core::stop::check();
            const std::vector<std::int64_t> positions = batch_positions(
                args.batch_size, args.train_tensor, args.balance, args.class_indices, args.favor_class, first_batch);
            first_batch = false;
            e_loss.add(trainer.step(batch_rows, positions));
        }
        // Training accuracy, the tracked class's rate, and the fifth epoch's restart check.
        EpochFigures figures{.epoch = epoch, .max_epochs = args.max_epochs, .e_loss = static_cast<double>(e_loss.value())};
        const Measured trained = measure(model, args.train_tensor, device);
        figures.epoch_acc = trained.accuracy;
        if (tracked) figures.train_TPR = static_cast<double>(class_rate(trained, tracked->train));
        if (restart_wanted(args.num_restarts, epoch, figures.epoch_acc, args.best_guess)) return std::nullopt;

        // Phase "test", and the best weights.
        model->eval();
        const Measured val = measure(model, args.val_tensor, device);
        figures.val_acc = val.accuracy;
        if (tracked) figures.val_rate = class_rate(val, tracked->val);
        if (variant == Variant::Favoured) log.info("Checking wether favored class TPR improved...");
        if (variant == Variant::Minority) log.info("Checking wether minority class TPR improved...");
        best.consider(*model, figures);

        // Progress, early stopping and the stop rules.
        if (args.json) out << progress_line(epoch, args.max_epochs, figures.epoch_acc, figures.val_acc) << '\n' << std::flush;
        figures.lr = current_lr(args.optimizer);
        log.info(epoch_line(variant, figures));
        args.early_stopping.step(percent(figures.val_acc));
        // Stop at the epoch limit, on early stop, or on the sixth pass above the training target.
        epoch += 1;
        if (epoch >= args.max_epochs) break;
        if (args.early_stopping.early_stop) break;
        const double level = variant == Variant::Plain ? figures.epoch_acc : figures.train_TPR;
        if (level > args.min_train_acc) beat_max_for += 1;
        if (beat_max_for > 5) break;
    }

    // End stage.
    const double time_elapsed = core::epoch_seconds() - since;
    const std::string completed = completion_line(time_elapsed);
    log.info(completed);
    log.info(best_line(variant, best.to_report));
    out << completed << '\n' << best_line(Variant::Plain, best.to_report) << '\n' << std::flush;
    log.info("best train acc: " + core::py::float_repr(best.train_acc));
    log.info("best val acc: " + core::py::float_repr(best.val_acc));
    restore(*model, best.weights);
    return TrainResult{best.to_report, best.train_acc};
}

}  // namespace quvenor::priming
