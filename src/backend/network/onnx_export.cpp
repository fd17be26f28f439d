// The ONNX graph of a network, built by hand: torch's C++ API has no exporter.
#include <cstdint>
#include <string>
#include <vector>

#include <onnx/checker.h>
#include <onnx/onnx_pb.h>
#include <onnx/shape_inference/implementation.h>

#include <filesystem>

#include "backend/model/network_form.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/network/network_file.hpp"
#include "backend/network/sequential.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"

namespace quvenor::network {
namespace {

constexpr std::int64_t kIrVersion = 8;
constexpr std::int64_t kOpset = 13;
constexpr const char* kInput = "input";
constexpr const char* kOutput = "f(x)";

void set_double_tensor_type(onnx::ValueInfoProto& info, const std::string& name, std::vector<std::int64_t> dims) {
    info.set_name(name);
    auto* tensor = info.mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(onnx::TensorProto::DOUBLE);
    auto* shape = tensor->mutable_shape();
    for (std::int64_t d : dims) shape->add_dim()->set_dim_value(d);
}

void add_initializer(onnx::GraphProto& graph, const std::string& name, const torch::Tensor& parameter) {
    torch::Tensor t = parameter.detach().to(torch::kCPU).to(torch::kFloat64).contiguous();
    auto* init = graph.add_initializer();
    init->set_name(name);
    init->set_data_type(onnx::TensorProto::DOUBLE);
    for (std::int64_t d : t.sizes()) init->add_dims(d);
    const double* data = t.data_ptr<double>();
    for (std::int64_t i = 0; i < t.numel(); ++i) init->add_double_data(data[i]);
}

// The graph of a double-precision network whose output has `outputs` values per row.
onnx::ModelProto model_of(const torch::nn::Sequential& net, std::int64_t in_features, std::int64_t outputs) {
    onnx::ModelProto model;
    model.set_ir_version(kIrVersion);
    model.set_producer_name("quvenor");
    auto* opset = model.add_opset_import();
    opset->set_domain("");
    opset->set_version(kOpset);
    onnx::GraphProto& graph = *model.mutable_graph();
    graph.set_name("main_graph");
    set_double_tensor_type(*graph.add_input(), kInput, {1, in_features});
    std::string previous = kInput;
    for (std::size_t i = 0; i < net->size(); ++i) {
        const auto& module = net->ptr(i);
        const std::string prefix = "/" + std::to_string(i) + "/";
        auto* node = graph.add_node();
        node->add_input(previous);
        if (const auto* linear = module->as<torch::nn::Linear>()) {
            const std::string weight = std::to_string(i) + ".weight", bias = std::to_string(i) + ".bias";
            add_initializer(graph, weight, linear->weight);
            add_initializer(graph, bias, linear->bias);
            node->set_op_type("Gemm");
            node->add_input(weight);
            node->add_input(bias);
            auto* trans_b = node->add_attribute();
            trans_b->set_name("transB");
            trans_b->set_type(onnx::AttributeProto::INT);
            trans_b->set_i(1);
        } else {
            node->set_op_type("Relu");
        }
        node->set_name(prefix + node->op_type());
        previous = i + 1 == net->size() ? kOutput : prefix + node->op_type() + "_output_0";
        node->add_output(previous);
    }
    set_double_tensor_type(*graph.add_output(), kOutput, {1, outputs});
    return model;
}

// Checks the model as onnx.checker.check_model(model, full_check=True) does.
void check(const onnx::ModelProto& model) {
    try {
        onnx::checker::check_model(model);
        onnx::ModelProto inferred = model;
        onnx::shape_inference::InferShapes(inferred, onnx::OpSchemaRegistry::Instance(),
                                           onnx::ShapeInferenceOptions(true, 1, false));
    } catch (const std::exception& e) {
        throw core::RuntimeError(std::string("the ONNX graph does not check: ") + e.what());
    }
}

std::string dims_text(const onnx::TypeProto& type) {
    std::string text;
    for (const auto& d : type.tensor_type().shape().dim()) text += (text.empty() ? "" : "x") + std::to_string(d.dim_value());
    return text;
}

// A listing of the graph in the layout of onnx.helper.printable_graph.
std::string listing(const onnx::GraphProto& graph) {
    std::string text = "graph " + graph.name() + " (\n";
    for (const auto& input : graph.input()) text += "  %" + input.name() + "[DOUBLE, " + dims_text(input.type()) + "]\n";
    text += ") initializers (\n";
    for (const auto& init : graph.initializer()) {
        std::string dims;
        for (std::int64_t d : init.dims()) dims += (dims.empty() ? "" : "x") + std::to_string(d);
        text += "  %" + init.name() + "[DOUBLE, " + (dims.empty() ? "scalar" : dims) + "]\n";
    }
    text += ") {\n";
    for (const auto& node : graph.node()) {
        text += "  %" + node.output(0) + " = " + node.op_type() + (node.op_type() == "Gemm" ? "[transB = 1]" : "") + "(";
        for (int i = 0; i < node.input_size(); ++i) text += (i == 0 ? "%" : ", %") + node.input(i);
        text += ")\n";
    }
    return text + "  return %" + graph.output(0).name() + "\n}\n";
}

// The network of a build: the trained one that the model state beside the network file holds once
// the network has been primed (priming leaves the file with the grown network), else the file's.
torch::nn::Sequential build_network(const std::string& model_file) {
    const std::string state_file = model::state_path_beside(model_file);
    if (std::filesystem::exists(state_file)) {
        model::OKTModel state(state_file);
        state.load();
        if (state.model.is_dict() && state.model.contains(core::Value(model::NETWORK_TAG))) return from_value(state.model);
    }
    return load(model_file);
}

}  // namespace

void export_onnx(const std::string& model_file, const std::string& onnx_file, bool verbose, std::ostream& out) {
    // The saved network, on the first GPU when there is one, else on the processor.
    const torch::Device& device = compute_device();
    torch::nn::Sequential net = build_network(model_file);
    net->to(device);
    // The network and a row of zeros as wide as its first layer's inputs, in double precision.
    const auto* first = net->ptr(0)->as<torch::nn::Linear>();
    if (first == nullptr) throw core::AttributeError("'ReLU' object has no attribute 'in_features'");
    const std::int64_t in_features = first->options.in_features();
    net->to(torch::kFloat64);
    torch::NoGradGuard no_grad;
    torch::Tensor example = torch::zeros({1, in_features}, torch::kFloat32).to(device).to(torch::kFloat64);
    // One forward pass over the example input, as an exporter traces it, gives the output width.
    torch::Tensor result = net->forward(example);
    // The graph with its one output f(x): checked, listed when verbose, written to the ONNX file.
    onnx::ModelProto model = model_of(net, in_features, result.size(1));
    check(model);
    if (verbose) out << listing(model.graph());
    std::string bytes;
    if (!model.SerializeToString(&bytes)) throw core::RuntimeError("the ONNX graph cannot be serialised");
    core::files::write_file_atomic(onnx_file, bytes);
}

}  // namespace quvenor::network
