/*
 * Trains a network for a few epochs while a clock runs, and hands back the elapsed time together
 * with the best weights seen. Each epoch steps the schedule when due, trains on random batches,
 * measures validation accuracy and then decides whether to keep a snapshot. The model is a shared
 * handle, so the caller's network is the one that changes.
 */
#include "backend/estimators/probe_trainer.hpp"

#include <chrono>
#include <string>

#include "backend/estimators/estimate.hpp"
#include "backend/network/sequential.hpp"
#include "backend/priming/sampler.hpp"
#include "backend/priming/torch_setup.hpp"
#include "backend/priming/train_model.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"

namespace quvenor::estimators {

ProbeResult train_model(const ProbeArgs& args) {
    using Clock = std::chrono::steady_clock;
    core::log::Logger& log = core::log::root();
    const torch::Device& device = network::compute_device();
    torch::nn::Sequential model = args.model;
    torch::nn::AnyModule criterion = args.criterion;
    const bool one_logit = priming::linear_layer(model, -1, "out_features").options.out_features() == 1;
    const double n_val = static_cast<double>(args.val_tensor.size(0));
    const double n_train = static_cast<double>(args.train_tensor.size(0));
    // Switches the model to evaluation mode and leaves it there; each epoch must therefore call
    // train() again before its batches.
    const auto validation_accuracy = [&] {
        model->eval();
        return priming::measure(model, args.val_tensor, device).accuracy;
    };

    const Clock::time_point since = Clock::now();
    // Gives restore() something valid to load when no epoch is kept.
    priming::Weights best_model_wts = priming::snapshot(*model);
    double best_acc = 0.0;
    std::int64_t epoch = 0;
    double e_loss = 0.0;
    // A first validation pass, counted in the elapsed time only.
    validation_accuracy();
    do {
        log.info("Prediction Epoch " + std::to_string(epoch));
        // Phase "train".
        if (epoch > 1) args.scheduler.step(e_loss);
        // Cleared only after the schedule has read the previous epoch's sum. In a run of four
        // epochs the schedule steps twice, with the losses of epochs 1 and 2; epoch 0's sum is
        // never passed on.
        e_loss = 0.0;
        model->train();
        double correct_val = 0.0;
        for (std::int64_t b = 0; b < args.b_per_e; ++b) {
            core::stop::check();
            const priming::Batch batch = priming::make_batch(args.batch_size, args.train_tensor);
            const torch::Tensor inputs = batch.inputs.to(device);
            // Shaped n x 1 to match the single-logit output that the binary loss compares element
            // by element; the per-class loss takes them flattened.
            const torch::Tensor labels = batch.labels.to(device).reshape({-1, 1});
            args.optimizer.zero_grad();
            const torch::Tensor outputs = model->forward(inputs);
            const torch::Tensor predicted = one_logit ? outputs.ge(0).to(torch::kInt64) : outputs.argmax(1);
            const torch::Tensor loss = one_logit ? criterion.forward(outputs, labels.to(torch::kFloat32))
                                                 : criterion.forward(outputs, labels.flatten());
            loss.backward();
            args.optimizer.step();
            e_loss += loss.item<double>();
            // Both sides are flattened because comparing n x 1 with n values would broadcast to n
            // x n and count false matches.
            const double right = predicted.flatten().eq(labels.flatten()).sum().item<double>();
            // Sums per-batch accuracies, averaged after the loop: 3 and then 4 right in two
            // batches of 4 give 1.75, and 1.75 / 2 = 0.875.
            correct_val += divide(right, static_cast<double>(args.batch_size));
        }
        const double epoch_acc = divide(correct_val, static_cast<double>(args.b_per_e));
        // Phase "test".
        const double val_acc = validation_accuracy();
        // Selection: the best epoch's weights, by a weighted score from ten validation rows up.
        if (n_val >= 10) {
            // A validation row weighs as much as two training rows. With 80 training rows at 0.9
            // and 10 validation rows at 0.8: (16 + 72) / 100 = 0.88.
            const double score = (2 * val_acc * n_val + epoch_acc * n_train) / (n_train + 2 * n_val);
            if (score >= best_acc && val_acc >= 0.01) {
                best_acc = score;
                best_model_wts = priming::snapshot(*model);
            }
        } else if (val_acc >= best_acc) {
            // A tie replaces the snapshot, so the later of two equal epochs is kept.
            best_acc = val_acc;
            best_model_wts = priming::snapshot(*model);
        }
        ++epoch;
    } while (epoch < args.max_epochs);
    // Read before the weights are restored, so that copy is not timed.
    const double time_elapsed = std::chrono::duration<double>(Clock::now() - since).count();
    priming::restore(*model, best_model_wts);
    return {model, best_acc, time_elapsed};
}

}  // namespace quvenor::estimators
