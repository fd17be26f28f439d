/*
 * Runs one training step in hand-written float32 loops and direct tensor library calls. The
 * constructor checks the network, loss and optimiser and binds each optimised tensor to a gradient
 * buffer, so the later stages can work on raw pointers. Each step copies the drawn rows, runs the
 * layers upwards, turns the loss into a gradient at the top, carries it down and then updates the
 * parameters in place. The stages share the buffers in the layer list, so their order is fixed.
 * Activations and gradients exist in two layouts, by row and by feature, and both must be kept in
 * agreement.
 */
#include "backend/priming/batch_trainer.hpp"

#include <cmath>
#include <string>
#include <cstring>

#include "core/errors.hpp"

namespace quvenor::priming {

// A layer's output for the batch and the loss's gradient with respect to it; a Linear layer also
// holds its parameters and their gradients.
struct BatchTrainer::Layer {
    // False means ReLU, and the parameter and gradient tensors below then stay undefined.
    bool linear = false;
    torch::Tensor weight, bias;          // the network's own tensors, updated in place
    torch::Tensor grad_weight, grad_bias, grad_bias_rows;  // grad_bias_rows: 1 x out view of a 1-D bias's gradient
    torch::Tensor output, grad_output;   // rows x width
    std::vector<float> output_t, grad_output_t;  // the same, width x rows
};

// One tensor that the optimiser updates, with its gradient and, for Adam, its state.
struct BatchTrainer::Parameter {
    torch::Tensor value, grad;
    // Points at the options held by the optimiser's group, so a learning rate changed there takes
    // effect at the next update.
    const torch::optim::OptimizerOptions* options = nullptr;
    bool fresh = false;  // no gradient yet: the first one is taken as it is, later ones are added to 0
    torch::optim::AdamParamState* state = nullptr;
};

namespace {

// The update loop has no term for weight decay or amsgrad, so options that use either must be
// refused.
bool plain_adam(const torch::optim::AdamOptions& o) { return o.weight_decay() == 0 && !o.amsgrad(); }

bool plain_sgd(const torch::optim::SGDOptions& o) {
    return o.momentum() == 0 && o.dampening() == 0 && o.weight_decay() == 0 && !o.nesterov();
}

// The products of the tensor library's matrix kernel (the reference BLAS: each element a sum of
// unfused products in the order of the inner index, from 0), repeated element for element. The
// loops run across independent elements, so that they vectorise without reordering any sum;
// activations are kept row by row and, for the products, feature by feature (transposed).

void transpose(const float* __restrict from, std::int64_t rows, std::int64_t cols, float* __restrict to) {
    for (std::int64_t r = 0; r < rows; ++r) {
        // With 2 rows and 3 columns, the element at row 0, column 2 moves from index 2 to index 2
        // * 2 + 0 = 4.
        for (std::int64_t c = 0; c < cols; ++c) to[c * rows + r] = from[r * cols + c];
    }
}

// yt[o][r] = (w[o] . x[r]) + bias[o] (a bias of no dimension is broadcast), x given as xt[i][r].
void linear_forward(const float* __restrict xt, std::int64_t rows, std::int64_t in, const float* __restrict w,
                    std::int64_t out, const float* __restrict bias, bool one_bias, float* __restrict yt) {
    for (std::int64_t o = 0; o < out; ++o) {
        float* __restrict acc = yt + o * rows;
        for (std::int64_t r = 0; r < rows; ++r) acc[r] = 0.0f;
        for (std::int64_t i = 0; i < in; ++i) {
            const float wi = w[o * in + i];
            const float* __restrict xi = xt + i * rows;
            // The inner loop runs over rows, so each output still gains its products in the order
            // of i; swapping in a reduction over i could change the rounding.
            for (std::int64_t r = 0; r < rows; ++r) acc[r] = acc[r] + wi * xi[r];
        }
        const float b = bias[one_bias ? 0 : o];
        for (std::int64_t r = 0; r < rows; ++r) acc[r] = acc[r] + b;
    }
}

// gw[o][i] = sum over r of g[r][o] x a[r][i].
void weight_gradient(const float* __restrict g, const float* __restrict a, std::int64_t rows, std::int64_t in,
                     std::int64_t out, float* __restrict gw) {
    // Both operands come in row layout here, because the independent elements are the inputs i of
    // one output, while the sum over r runs in row order.
    for (std::int64_t o = 0; o < out; ++o) {
        float* __restrict row = gw + o * in;
        for (std::int64_t i = 0; i < in; ++i) row[i] = 0.0f;
        for (std::int64_t r = 0; r < rows; ++r) {
            const float go = g[r * out + o];
            const float* __restrict ar = a + r * in;
            for (std::int64_t i = 0; i < in; ++i) row[i] = row[i] + go * ar[i];
        }
    }
}

// gat[i][r] = sum over o of w[o][i] x g[r][o], g given as gt[o][r].
void input_gradient(const float* __restrict gt, const float* __restrict w, std::int64_t rows, std::int64_t in,
                    std::int64_t out, float* __restrict gat) {
    for (std::int64_t i = 0; i < in; ++i) {
        float* __restrict acc = gat + i * rows;
        for (std::int64_t r = 0; r < rows; ++r) acc[r] = 0.0f;
        for (std::int64_t o = 0; o < out; ++o) {
            // Walks down column i of the weights, one output at a time, so that each sum is built
            // in the order of o across all rows at once.
            const float wo = w[o * in + i];
            const float* __restrict go = gt + o * rows;
            for (std::int64_t r = 0; r < rows; ++r) acc[r] = acc[r] + wo * go[r];
        }
    }
}

}  // namespace

BatchTrainer::BatchTrainer(const torch::nn::Sequential& model, const torch::nn::AnyModule& criterion,
                           torch::optim::Optimizer& optimizer)
    : optimizer_(optimizer) {
    for (const auto& module : model->children()) {
        Layer layer;
        if (auto* linear = module->as<torch::nn::LinearImpl>()) {
            // The passes read a bias either as a single value or as one value per output, so no
            // other shape can be handled.
            if (!linear->bias.defined() || linear->bias.dim() > 1) throw core::ValueError("a Linear layer without a bias of at most one dimension");
            layer.linear = true;
            layer.weight = linear->weight;
            layer.bias = linear->bias;
            // Left uninitialised, since the backward pass overwrites the gradients in full before
            // the update reads them.
            layer.grad_weight = torch::empty_like(linear->weight);
            layer.grad_bias = torch::empty_like(linear->bias);
            // Shares storage with the bias gradient, so a sum that keeps its reduced dimension can
            // write straight into it.
            if (linear->bias.dim() == 1) layer.grad_bias_rows = layer.grad_bias.view({1, -1});
            if (attributes_ == 0 && layers_.empty()) attributes_ = linear->weight.size(1);
        } else if (module->as<torch::nn::ReLUImpl>() == nullptr) {
            throw core::ValueError("a layer other than Linear and ReLU: " + module->name());
        }
        layers_.push_back(std::move(layer));
    }
    const Layer* last_linear = nullptr;
    for (const auto& layer : layers_) {
        if (layer.linear) last_linear = &layer;
        // Covers a network that opens with ReLU layers: they keep the width, so the first Linear
        // layer's input width is still the number of attributes.
        if (layer.linear && attributes_ == 0) attributes_ = layer.weight.size(1);
    }
    if (last_linear == nullptr) throw core::ValueError("a network without a Linear layer");
    // The last Linear layer fixes the number of logits even when ReLU layers follow it, because
    // those do not change the width.
    one_logit_ = last_linear->weight.size(0) == 1;
    auto* module = criterion.ptr().get();
    if (one_logit_) {
        auto* bce = module->as<torch::nn::BCEWithLogitsLossImpl>();
        // The cast gives null for another kind of loss, so that test must come before the options
        // are read. Class weights and other reductions are refused because the gradient formulas
        // in the forward pass leave them out.
        if (bce == nullptr || bce->weight.defined() || bce->pos_weight.defined() ||
            !c10::holds_alternative<torch::enumtype::kMean>(bce->options.reduction())) {
            throw core::ValueError("a one-logit network needs BCEWithLogitsLoss with its defaults");
        }
    } else {
        auto* ce = module->as<torch::nn::CrossEntropyLossImpl>();
        if (ce == nullptr || ce->weight.defined() || ce->options.ignore_index() != -100 ||
            ce->options.label_smoothing() != 0.0 || !c10::holds_alternative<torch::enumtype::kMean>(ce->options.reduction())) {
            throw core::ValueError("a network of several logits needs CrossEntropyLoss with its defaults");
        }
    }

    // The optimiser's tensors, each bound to the gradient of the layer parameter it is.
    for (auto& group : optimizer_.param_groups()) {
        if (auto* adam = dynamic_cast<torch::optim::AdamOptions*>(&group.options())) {
            if (!plain_adam(*adam)) throw core::ValueError("Adam with weight decay or amsgrad");
            adam_ = true;
        } else if (auto* sgd = dynamic_cast<torch::optim::SGDOptions*>(&group.options())) {
            if (!plain_sgd(*sgd)) throw core::ValueError("SGD with momentum, dampening, weight decay or Nesterov");
        } else {
            throw core::ValueError("an optimiser other than Adam and SGD");
        }
        for (const auto& p : group.params()) {
            // Whether the tensor already has a gradient is read once, here; the update clears the
            // flag after the first step.
            Parameter parameter{.value = p, .grad = {}, .options = &group.options(), .fresh = !p.grad().defined(), .state = nullptr};
            for (const auto& layer : layers_) {
                if (!layer.linear) continue;
                // Tensor handles are shared references, so identity is tested on the
                // implementation they point to and not on values. The assigned gradient shares the
                // layer's buffer, which is how the backward pass hands its results to the update.
                if (layer.weight.unsafeGetTensorImpl() == p.unsafeGetTensorImpl()) parameter.grad = layer.grad_weight;
                if (layer.bias.unsafeGetTensorImpl() == p.unsafeGetTensorImpl()) parameter.grad = layer.grad_bias;
            }
            if (!parameter.grad.defined()) throw core::ValueError("an optimised tensor that is not a parameter of the network");
            // The update walks value and gradient with one flat index, which needs contiguous
            // float32 memory that the processor can address.
            if (p.scalar_type() != torch::kFloat32 || !p.is_contiguous() || !p.device().is_cpu()) {
                throw core::ValueError("parameters other than contiguous float32 tensors in host memory");
            }
            parameters_.push_back(std::move(parameter));
        }
    }
    // One flag selects the update rule for all parameters, so a mix of Adam and SGD groups is
    // refused. This needs a second pass, because an SGD group may come before the first Adam
    // group.
    if (adam_) {
        for (const auto& group : optimizer_.param_groups()) {
            if (dynamic_cast<const torch::optim::AdamOptions*>(&group.options()) == nullptr) {
                throw core::ValueError("an optimiser other than Adam and SGD");
            }
        }
    }
    // The derivative of the loss with respect to itself, from which the gradient computation
    // starts.
    one_ = torch::ones({});
}

// Defined here, where the layer and parameter types are complete, as destroying the vectors
// requires.
BatchTrainer::~BatchTrainer() = default;

// Sizes every buffer that depends on the batch size. The contents are uninitialised, so the caller
// must fill the inputs and targets before the forward pass.
void BatchTrainer::allocate(std::int64_t rows) {
    rows_ = rows;
    inputs_ = torch::empty({rows, attributes_});
    inputs_t_.resize(static_cast<std::size_t>(rows * attributes_));
    targets_ = torch::empty({rows, 1});
    classes_ = torch::empty({rows}, torch::kInt64);
    const torch::Tensor* input = &inputs_;
    for (auto& layer : layers_) {
        // A ReLU layer takes its width from the layer before it, or from the attributes if it
        // comes first, which is why the input pointer advances with the loop.
        const std::int64_t width = layer.linear ? layer.weight.size(0) : input->size(1);
        layer.output = torch::empty({rows, width});
        layer.grad_output = torch::empty({rows, width});
        layer.output_t.resize(static_cast<std::size_t>(rows * width));
        layer.grad_output_t.resize(static_cast<std::size_t>(rows * width));
        input = &layer.output;
    }
    loss_ = torch::empty({});
    total_weight_ = torch::empty({});
    log_probs_ = torch::empty_like(layers_.back().output);
    grad_log_probs_ = torch::empty_like(layers_.back().output);
}

// Copies the batch, then runs forward, backward and update in that order, since each reads what
// the one before wrote. The returned loss belongs to the parameters as they were before this
// update.
float BatchTrainer::step(const torch::Tensor& data, const std::vector<std::int64_t>& positions) {
    if (data.scalar_type() != torch::kFloat32 || !data.is_contiguous() || !data.device().is_cpu() || data.dim() != 2 ||
        data.size(1) != attributes_ + 1) {
        throw core::ValueError("batches come from a contiguous float32 table in host memory of the network's width plus one");
    }
    const auto rows = static_cast<std::int64_t>(positions.size());
    // Batches of 64, 64 and 10 rows allocate twice, and a return to 64 allocates again.
    if (rows != rows_) allocate(rows);
    // The rows at the drawn positions: attributes, and the class truncated to an integer.
    const float* table = data.data_ptr<float>();
    float* inputs = inputs_.data_ptr<float>();
    float* targets = targets_.data_ptr<float>();
    std::int64_t* classes = classes_.data_ptr<std::int64_t>();
    const std::int64_t stride = attributes_ + 1;
    for (std::int64_t r = 0; r < rows; ++r) {
        // Each position must be a valid row index of the table. With 7 attributes the stride is 8,
        // so position 3 starts at element 24 and its class is element 31.
        const float* row = table + positions[static_cast<std::size_t>(r)] * stride;
        std::memcpy(inputs + r * attributes_, row, static_cast<std::size_t>(attributes_) * sizeof(float));
        // The same values by feature, the layout that the first layer's forward loop reads; the
        // row copy above serves the weight gradient.
        for (std::int64_t i = 0; i < attributes_; ++i) inputs_t_[static_cast<std::size_t>(i * rows + r)] = row[i];
        classes[r] = static_cast<std::int64_t>(row[attributes_]);
        // Taken from the truncated class, so both losses see the same label: 1.7 in the table
        // gives 1 in either form.
        targets[r] = static_cast<float>(classes[r]);
    }
    const float loss = forward_loss();
    backward();
    update();
    return loss;
}

float BatchTrainer::forward_loss() {
    // Turns off autograd recording, as the gradients are worked out by hand in the backward pass.
    c10::InferenceMode inference;
    const float* input_t = inputs_t_.data();
    std::int64_t width = attributes_;
    for (auto& layer : layers_) {
        float* output_t = layer.output_t.data();
        if (layer.linear) {
            width = layer.weight.size(0);
            linear_forward(input_t, rows_, layer.weight.size(1), layer.weight.data_ptr<float>(), width,
                           layer.bias.data_ptr<float>(), layer.bias.dim() == 0, output_t);
        } else {
            const std::int64_t n = rows_ * width;
            // A NaN fails the comparison and passes through unchanged, as does negative zero.
            for (std::int64_t i = 0; i < n; ++i) output_t[i] = input_t[i] < 0.0f ? 0.0f : input_t[i];
        }
        // The row layout is needed by the loss and by the weight gradient of the layer above.
        transpose(output_t, width, rows_, layer.output.data_ptr<float>());
        input_t = output_t;
    }
    const torch::Tensor& logits = layers_.back().output;
    Layer& top = layers_.back();
    if (one_logit_) {
        loss_ = at::binary_cross_entropy_with_logits(logits, targets_);
        // The gradient of the mean loss is (sigmoid(logit) - target) / rows. A logit of 0 with
        // target 1 in a batch of 4 gives (0.5 - 1) / 4 = -0.125.
        at::sigmoid_out(top.grad_output, logits).sub_(targets_).mul_(one_).div_(static_cast<double>(logits.numel()));
    } else {
        at::_log_softmax_out(log_probs_, logits, 1, false);
        // Also writes the total weight, which the backward call on the next line divides by, so
        // the two must stay in this order.
        at::nll_loss_forward_out(loss_, total_weight_, log_probs_, classes_, {}, at::Reduction::Mean, -100);
        at::nll_loss_backward_out(grad_log_probs_, one_, log_probs_, classes_, {}, at::Reduction::Mean, -100, total_weight_);
        // Gives (softmax - one-hot) / rows. For two equal logits, class 0 and 4 rows, the call
        // above yields -0.25 and 0, and this one turns them into -0.125 and 0.125.
        at::_log_softmax_backward_data_out(top.grad_output, grad_log_probs_, log_probs_, 1, torch::kFloat32);
    }
    return loss_.data_ptr<float>()[0];
}

// Relies on the activations of the latest forward pass and on the top gradient it left in row
// layout. The search for the first Linear layer ends because the constructor refuses a network
// without one.
void BatchTrainer::backward() {
    c10::InferenceMode inference;
    // Whether a layer's input needs its gradient: only behind a layer with parameters.
    std::size_t first_linear = 0;
    while (!layers_[first_linear].linear) ++first_linear;
    Layer& top = layers_.back();
    transpose(top.grad_output.data_ptr<float>(), rows_, top.grad_output.size(1), top.grad_output_t.data());
    // The test sees k before the decrement, so the loop visits the last layer first and the first
    // Linear layer last.
    for (std::size_t k = layers_.size(); k-- > first_linear;) {
        Layer& layer = layers_[k];
        const torch::Tensor& input = k == 0 ? inputs_ : layers_[k - 1].output;
        if (layer.linear) {
            const std::int64_t in = layer.weight.size(1), out = layer.weight.size(0);
            weight_gradient(layer.grad_output.data_ptr<float>(), input.data_ptr<float>(), rows_, in, out,
                            layer.grad_weight.data_ptr<float>());
            if (layer.bias.dim() == 0) {
                // A bias of no dimension was added to every output of every row, so its gradient
                // is the sum over all elements.
                at::sum_out(layer.grad_bias, layer.grad_output, c10::IntArrayRef{}, false);
            } else {
                at::sum_out(layer.grad_bias_rows, layer.grad_output, {0}, true);
            }
            // Below this layer there are no parameters, so the gradient of its input is not
            // needed.
            if (k == first_linear) break;
            Layer& below = layers_[k - 1];
            // Must follow the forward pass with the weights still unchanged, which is why the
            // update waits until all layers are done.
            input_gradient(layer.grad_output_t.data(), layer.weight.data_ptr<float>(), rows_, in, out, below.grad_output_t.data());
            transpose(below.grad_output_t.data(), in, rows_, below.grad_output.data_ptr<float>());
        } else {
            Layer& below = layers_[k - 1];
            const float* out = layer.output_t.data();
            const float* grad = layer.grad_output_t.data();
            float* to = below.grad_output_t.data();
            const auto n = static_cast<std::int64_t>(layer.output_t.size());
            // The slope at exactly 0 is taken as 0, so an output of 0 blocks the gradient.
            for (std::int64_t i = 0; i < n; ++i) to[i] = out[i] <= 0.0f ? 0.0f : grad[i];
            transpose(to, below.grad_output.size(1), rows_, below.grad_output.data_ptr<float>());
        }
    }
}

void BatchTrainer::update() {
    for (auto& p : parameters_) {
        float* value = p.value.data_ptr<float>();
        const float* grad = p.grad.data_ptr<float>();
        const std::int64_t n = p.value.numel();
        const bool fresh = p.fresh;
        p.fresh = false;
        // Adding 0 turns a negative zero into a positive one, as accumulating into a zeroed
        // gradient does. The local copy of the flag is used because the member has just been
        // cleared.
        auto gradient = [&](std::int64_t i) { return fresh ? grad[i] : 0.0f + grad[i]; };
        if (!adam_) {
            const auto alpha = static_cast<float>(-1 * p.options->get_lr());
            // The fused operation rounds once; a separate product and sum could differ in the last
            // bit.
            for (std::int64_t i = 0; i < n; ++i) value[i] = std::fma(gradient(i), alpha, value[i]);
            continue;
        }
        const auto& options = static_cast<const torch::optim::AdamOptions&>(*p.options);
        if (p.state == nullptr) {
            auto& states = optimizer_.state();
            // The state map is keyed by the tensor implementation's address as text, so moments
            // already stored by the optimiser are found and continued. The pointer is then cached,
            // so the entry must stay in the map while the trainer is in use.
            const std::string key = c10::guts::to_string(p.value.unsafeGetTensorImpl());
            auto found = states.find(key);
            if (found == states.end()) {
                auto state = std::make_unique<torch::optim::AdamParamState>();
                state->step(0);
                state->exp_avg(torch::zeros_like(p.value, torch::MemoryFormat::Preserve));
                state->exp_avg_sq(torch::zeros_like(p.value, torch::MemoryFormat::Preserve));
                found = states.emplace(key, std::move(state)).first;
            }
            p.state = static_cast<torch::optim::AdamParamState*>(found->second.get());
        }
        torch::optim::AdamParamState& state = *p.state;
        // Counted before the corrections are computed: at step 0 both would be 1 - 1 = 0 and the
        // divisions below would fail.
        state.step(state.step() + 1);
        const double beta1 = std::get<0>(options.betas());
        const double beta2 = std::get<1>(options.betas());
        const double bias_correction1 = 1 - std::pow(beta1, state.step());
        const double bias_correction2 = 1 - std::pow(beta2, state.step());
        // The subtraction is done in double and only then narrowed, since 1 - 0.9 in float32 gives
        // a slightly different number.
        const auto b1 = static_cast<float>(beta1), a1 = static_cast<float>(1 - beta1);
        const auto b2 = static_cast<float>(beta2), a2 = static_cast<float>(1 - beta2);
        const auto root = static_cast<float>(std::sqrt(bias_correction2));
        const auto eps = static_cast<float>(options.eps());
        const auto step = static_cast<float>(-(options.lr() / bias_correction1));
        float* m = state.exp_avg().data_ptr<float>();
        float* v = state.exp_avg_sq().data_ptr<float>();
        for (std::int64_t i = 0; i < n; ++i) {
            const float g = gradient(i);
            m[i] = std::fma(g, a1, m[i] * b1);
            v[i] = std::fma(a2 * g, g, v[i] * b2);
            const float denom = std::sqrt(v[i]) / root + eps;
            // The product is formed before the division, and another grouping could round
            // differently. With betas 0.9 and 0.999, rate 0.001 and a first gradient of 2, m is
            // 0.2, the denominator about 2 and the step -0.01, so the value moves by about -0.001.
            value[i] = value[i] + step * m[i] / denom;
        }
    }
}

}  // namespace quvenor::priming
