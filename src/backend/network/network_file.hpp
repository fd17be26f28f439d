// Network files for callers that do not use torch themselves (the model commands).
#pragma once

#include <ostream>
#include <string>

namespace quvenor::network {

// The text form (see print in sequential.hpp) of the network saved at `path`. Failures as load.
std::string print_file(const std::string& path);

// Writes the network of the build at `model_file` as an ONNX graph at `onnx_file`: the trained
// network that the model state model.okt beside it holds once priming has run, else the network
// saved in the file. The graph holds the forward pass in double precision (IR version 8, opset
// 13), one Gemm per Linear layer and one Relu per ReLU, the weights as initializers, the input
// "input" fixed at [1, in_features of layer 0] and the output "f(x)" at [1, outputs]. The network
// runs on "cuda:0" when a GPU is available, else on the processor. The graph is checked before it
// is written through a temporary file, so a failed export leaves `onnx_file` as it was. With
// `verbose` a listing of the graph goes to `out`. A first layer without input width is an
// AttributeError, as Python's.
void export_onnx(const std::string& model_file, const std::string& onnx_file, bool verbose, std::ostream& out);

}  // namespace quvenor::network
