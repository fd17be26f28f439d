// What the commands that train networks share: the process's one set-up, the silencing of the
// tensor library's warnings, the tables as they read them, and the layers and loss they look up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <c10/util/Exception.h>
#include <torch/torch.h>

#include "core/csv.hpp"

namespace quvenor::priming {

// Once per process: the log set-up (ZMKDEBUG), one compute thread (so that two runs on the same
// files give the same network) and the choice of the compute device.
void set_up_once();

// Swallows the tensor library's warnings while it lives, in whichever thread runs the command.
class QuietWarnings {
public:
    QuietWarnings() : guard_(&ignore_) {}

private:
    class Ignore : public c10::WarningHandler {
    public:
        void process(const c10::SourceLocation&, const std::string&, const bool) override {}
    };
    Ignore ignore_;
    c10::Warning::WarningHandlerGuard guard_;
};

// Runs `work`; a failure of the tensor library leaves it as a RuntimeError of the library's
// message alone ("mat1 and mat2 shapes cannot be multiplied (4x1 and 3x2)"), without the
// library's C++ backtrace, so the failure record of a command is one line.
void torch_failures_as_runtime_errors(const std::function<void()>& work);

// A cleaned table as 32-bit floats (each value parsed as a double, then rounded to float32).
core::csv::Table load_float32_table(const std::string& path);

// Layer `index` of the network (negative: from the end) as a Linear layer; `attribute` names what
// the caller wants of it. Out of range: IndexError; another kind of layer: AttributeError
// ("'ReLU' object has no attribute 'out_features'").
torch::nn::LinearImpl& linear_layer(const torch::nn::Sequential& network, std::int64_t index, const std::string& attribute);

// The loss of a network by the width of its last layer: BCEWithLogitsLoss for one logit, else
// CrossEntropyLoss.
torch::nn::AnyModule loss_for(const torch::nn::Sequential& network);

// A table as a tensor of its shape and of the given type, in host memory.
torch::Tensor table_tensor(const core::csv::Table& table, torch::ScalarType type);

}  // namespace quvenor::priming
