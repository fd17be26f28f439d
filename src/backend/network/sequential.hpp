// Networks as torch modules: a torch::nn::Sequential of Linear and ReLU layers, rebuilt from and
// turned into the tagged form that the model state and the network files hold
// (backend/model/network_form.hpp), saved to and loaded from network files, and printed.
//
// A network file is one line of JSON, data only:
//     {"format": "quvenor-network", "version": 1, "network": {"__network__": {"layers": [...]}}}
// No torch archive is used: archives carry code, and a network file may be a user's upload.
#pragma once

#include <string>

#include <torch/torch.h>

#include "core/value.hpp"

namespace quvenor::network {

// The device networks run on, chosen once per process: the first GPU when torch sees one
// ("cuda:0"), else the processor.
const torch::Device& compute_device();

// The network of a tagged Value: each tensor with its own dtype and shape (a bias of no
// dimension stays so), the declared widths of each Linear layer, every parameter trainable.
// A ValueError names the layer and what is wrong with it.
torch::nn::Sequential from_value(const core::Value& v);

// The tagged form of `net`. A layer other than Linear (with bias) and ReLU, or a tensor other
// than float32 and float64, is a ValueError.
core::Value to_value(const torch::nn::Sequential& net);

// Writes the network file at `path` through a temporary file renamed into place; float32 values
// are written as the repr of their float64 value, so they read back bit for bit.
void save(const std::string& path, const torch::nn::Sequential& net);

// Reads the network file at `path`. A missing or unreadable file is an OSError with Python's
// text ("[Errno 2] No such file or directory: 'model.pt'"); any file that is not a network file
// (a predictor program, a truncated file, unknown layers, wrong shapes or dtypes) an
// UnpicklingError that says what is wrong.
torch::nn::Sequential load(const std::string& path);

// The network's text form as Python prints it:
//     Sequential(
//       (0): Linear(in_features=7, out_features=3, bias=True)
//       (1): ReLU()
//     )
std::string print(const torch::nn::Sequential& net);

}  // namespace quvenor::network
