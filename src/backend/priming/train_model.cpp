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

// The share of the class's rows predicted right, a float32 tensor on the device; NaN for a class
// without rows.
torch::Tensor class_rate(const Measured& m, const torch::Tensor& positions) {
    const torch::Tensor right = m.correct.index_select(0, positions).sum().to(torch::kFloat32);
    return right / static_cast<double>(positions.size(0));
}

float host_rate(const torch::Tensor& rate) { return rate.to(torch::kCPU).item<float>(); }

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
    const bool favoured = args.favor_class >= 0;

    // Start-up: the network as it enters, measured on both tensors.
    const double since = core::epoch_seconds();
    std::int64_t beat_max_for = 0;
    Weights best_model_wts = snapshot(*model);
    std::int64_t epoch = 0;
    double epoch_acc = 0;
    Measured val = measure(model, args.val_tensor, device);
    double val_acc = val.accuracy;
    double best_acc = val_acc;
    double best_acc_to_report = val_acc;
    const Measured train = measure(model, args.train_tensor, device);
    double best_train_acc = train.accuracy;
    log.info("Val Tensor Shape: " + shape_text(args.val_tensor));
    log.info("Train Tensor Shape: " + shape_text(args.train_tensor));
    log.info("Train Predictions Tensor Shape: " + shape_text(train.preds));
    log.info("Val Predictions Tensor Shape: " + shape_text(val.preds));

    // The positions of the tracked classes in each tensor; the tensors never change.
    torch::Tensor val_favoured, val_minority, train_tracked;
    torch::Tensor val_TPR_for_favored_class, val_TPR_for_minority_class;
    double best_val_TPR_for_favored_class = 0.0;
    double best_val_TPR_for_minority_class = 0.0;
    if (favoured) {
        val_favoured = class_positions(args.val_tensor, args.favor_class, device);
        val_TPR_for_favored_class = class_rate(val, val_favoured);
        best_acc_to_report = 0.0;
    }
    // The minority class is tracked in balancing mode, and by the minority variant of a favoured
    // class below -1, which favours none.
    const bool minority_tracked = args.balance || variant == Variant::Minority;
    if (minority_tracked) {
        val_minority = class_positions(args.val_tensor, args.minority_class, device);
        val_TPR_for_minority_class = class_rate(val, val_minority);
        if (args.balance) best_acc_to_report = 0.0;
    }
    if (variant != Variant::Plain) {
        train_tracked = class_positions(args.train_tensor, favoured ? args.favor_class : args.minority_class, device);
    }
    auto tracked_val_rate = [&] {
        return host_rate(favoured ? val_TPR_for_favored_class : val_TPR_for_minority_class);
    };
    log.info(startup_line(variant, args.max_epochs, current_lr(args.optimizer), val_acc,
                          variant == Variant::Plain ? 0.0f : tracked_val_rate()));

    bool first_batchy = true;
    float e_loss = 0.0f;       // float32 sum of the batch losses of the epoch
    bool any_batch = false;    // whether the epoch had a batch
    double train_TPR = 0.0;
    // The batches' rows come from the training tensor as contiguous float32 rows in host memory.
    const torch::Tensor batch_rows = args.train_tensor.to(torch::kCPU).to(torch::kFloat32).contiguous();
    BatchTrainer trainer(model, criterion, args.optimizer);
    for (;;) {
        // Phase "train".
        if (epoch > 1) args.scheduler.step(static_cast<double>(e_loss));
        e_loss = 0.0f;
        any_batch = false;
        model->train();
        // Mini-batches, one gradient step each; their mean losses add up to the epoch's loss.
        for (std::int64_t b = 0; b < args.b_per_e; ++b) {
            core::stop::check();
            const std::vector<std::int64_t> positions = batch_positions(
                args.batch_size, args.train_tensor, args.balance, args.class_indices, args.favor_class, first_batchy);
            first_batchy = false;
            const float loss = trainer.step(batch_rows, positions);
            e_loss = any_batch ? e_loss + loss : loss;
            any_batch = true;
        }
        // Training accuracy, the tracked class's rate, and the fifth epoch's restart check.
        const Measured trained = measure(model, args.train_tensor, device);
        epoch_acc = trained.accuracy;
        if (variant != Variant::Plain) train_TPR = static_cast<double>(host_rate(class_rate(trained, train_tracked)));
        if (restart_wanted(args.num_restarts, epoch, epoch_acc, args.best_guess)) return std::nullopt;

        // Phase "test".
        model->eval();
        val = measure(model, args.val_tensor, device);
        val_acc = val.accuracy;
        if (favoured) val_TPR_for_favored_class = class_rate(val, val_favoured);
        if (minority_tracked) val_TPR_for_minority_class = class_rate(val, val_minority);

        // The best weights.
        const float val_rate = variant == Variant::Plain ? 0.0f : tracked_val_rate();
        if (variant == Variant::Favoured) log.info("Checking wether favored class TPR improved...");
        if (variant == Variant::Minority) log.info("Checking wether minority class TPR improved...");
        double& best_rate = favoured ? best_val_TPR_for_favored_class : best_val_TPR_for_minority_class;
        if (becomes_best(variant, val_acc, best_acc, static_cast<double>(val_rate), best_rate)) {
            best_model_wts = snapshot(*model);
            best_acc = val_acc;
            if (variant == Variant::Plain) {
                best_train_acc = epoch_acc;
                best_acc_to_report = val_acc;
            } else {
                best_rate = static_cast<double>(val_rate);
                best_acc_to_report = static_cast<double>(val_rate);
                best_train_acc = train_TPR;
            }
        }

        // Progress, early stopping and the stop rules.
        if (args.json) out << progress_line(epoch, args.max_epochs, epoch_acc, val_acc) << '\n' << std::flush;
        const double loss_sum = static_cast<double>(e_loss);
        log.info(epoch_line(variant, {.epoch = epoch,
                                      .max_epochs = args.max_epochs,
                                      .lr = current_lr(args.optimizer),
                                      .epoch_acc = epoch_acc,
                                      .e_loss = loss_sum,
                                      .val_acc = val_acc,
                                      .train_TPR = train_TPR,
                                      .val_rate = val_rate}));
        args.early_stopping.step(percent(val_acc));
        // Stop at the epoch limit, on early stop, or on the sixth pass above the training target.
        epoch += 1;
        if (epoch >= args.max_epochs) break;
        if (args.early_stopping.early_stop) break;
        const double level = variant == Variant::Plain ? epoch_acc : train_TPR;
        if (level > args.min_train_acc) beat_max_for += 1;
        if (beat_max_for > 5) break;
    }

    // End stage.
    const double time_elapsed = core::epoch_seconds() - since;
    const std::string completed = completion_line(time_elapsed);
    log.info(completed);
    log.info(best_line(variant, best_acc_to_report));
    out << completed << '\n' << best_line(Variant::Plain, best_acc_to_report) << '\n' << std::flush;
    log.info("best train acc: " + core::py::float_repr(best_train_acc));
    log.info("best val acc: " + core::py::float_repr(best_acc));
    restore(*model, best_model_wts);
    return TrainResult{best_acc_to_report, best_train_acc};
}

}  // namespace quvenor::priming
