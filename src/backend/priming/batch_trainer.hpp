// The mini-batch step of the priming loop without autograd: a network of Linear and ReLU layers,
// its loss (BCEWithLogitsLoss for one logit, else CrossEntropyLoss) and one step of its Adam or
// SGD optimiser per batch, with every tensor allocated once and reused. Each number is the one
// that autograd and the optimiser's own step compute: the products and reductions are the tensor
// library's own kernels called on the same operands, and the element-wise steps repeat its
// kernels' float32 operations (fused multiply-adds where its kernels fuse, none elsewhere).
#pragma once

#include <cstdint>
#include <vector>

#include <torch/torch.h>

namespace quvenor::priming {

class BatchTrainer {
public:
    // The network's layers and the optimiser's state are bound here; the network and the
    // optimiser must outlive the trainer. Data tensors hold the attributes and then the class
    // identifier per row. Anything else than Linear layers with bias and ReLU layers, the two
    // losses with their default options, plain Adam (no weight decay, no amsgrad) or plain SGD
    // (no momentum, dampening, weight decay or Nesterov) is a ValueError. Adam's moments and step
    // counts live in the optimiser's state, as its own step keeps them.
    BatchTrainer(const torch::nn::Sequential& model, const torch::nn::AnyModule& criterion,
                 torch::optim::Optimizer& optimizer);
    ~BatchTrainer();
    BatchTrainer(const BatchTrainer&) = delete;
    BatchTrainer& operator=(const BatchTrainer&) = delete;

    // One gradient step on the rows of `data` at `positions`; returns the batch's mean loss.
    float step(const torch::Tensor& data, const std::vector<std::int64_t>& positions);

private:
    struct Layer;
    struct Parameter;
    void allocate(std::int64_t rows);
    float forward_loss();
    void backward();
    void update();

    std::vector<Layer> layers_;
    std::vector<Parameter> parameters_;
    torch::optim::Optimizer& optimizer_;
    bool adam_ = false;
    bool one_logit_ = false;
    std::int64_t attributes_ = 0;
    std::int64_t rows_ = 0;
    std::vector<float> inputs_t_;
    torch::Tensor inputs_, targets_, classes_, loss_, log_probs_, total_weight_, grad_log_probs_, one_;
};

}  // namespace quvenor::priming
