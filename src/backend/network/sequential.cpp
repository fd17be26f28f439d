/*
 * Converts networks of Linear and ReLU layers between torch modules, tagged Values, JSON files and
 * printed text. from_value and to_value are the core, and both pass the Value through
 * checked_network, so the same rules hold for reading and writing. save and load wrap that Value
 * in a document with a format name and a version, and print_file is load followed by print.
 * Weights travel as NdArrays and keep their float32 or float64 type on the way.
 */
#include "backend/network/sequential.hpp"

#include <cstdint>
#include <vector>

#include "backend/model/ndarray.hpp"
#include "backend/model/network_form.hpp"
#include "backend/network/network_file.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"

namespace quvenor::network {
namespace {

constexpr const char* kFormat = "quvenor-network";
constexpr int kVersion = 1;

// Copies an array into a new CPU tensor of the same shape. Float32 stays float32 and any other
// dtype becomes float64. torch::empty leaves the memory unset, so the loops must fill every
// element; the new tensor is contiguous, which lets one flat index reach them all.
torch::Tensor tensor_of(const model::NdArray& a) {
    std::vector<std::int64_t> sizes(a.shape().begin(), a.shape().end());
    auto dtype = a.dtype() == model::DType::Float32 ? torch::kFloat32 : torch::kFloat64;
    torch::Tensor t = torch::empty(sizes, torch::TensorOptions().dtype(dtype));
    if (dtype == torch::kFloat32) {
        float* data = t.data_ptr<float>();
        for (std::size_t i = 0; i < a.size(); ++i) data[i] = static_cast<float>(a.number(i));
    } else {
        double* data = t.data_ptr<double>();
        for (std::size_t i = 0; i < a.size(); ++i) data[i] = a.number(i);
    }
    return t;
}

// The reverse of tensor_of. The values pass through a vector of doubles, which holds each float32
// exactly, so nothing is lost before the array is built with its own dtype.
model::NdArray array_of(const torch::Tensor& tensor, const std::string& name) {
    // The loops below read through a raw pointer: the data must be in CPU memory, and contiguous,
    // or a transposed view would be read in the wrong order.
    torch::Tensor t = tensor.detach().to(torch::kCPU).contiguous();
    std::vector<double> data(static_cast<std::size_t>(t.numel()));
    model::DType dtype;
    if (t.scalar_type() == torch::kFloat32) {
        dtype = model::DType::Float32;
        const float* values = t.data_ptr<float>();
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<double>(values[i]);
    } else if (t.scalar_type() == torch::kFloat64) {
        dtype = model::DType::Float64;
        const double* values = t.data_ptr<double>();
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = values[i];
    } else {
        throw core::ValueError(name + " must be float32 or float64, not " + std::string(c10::toString(t.scalar_type())));
    }
    model::Shape shape(t.sizes().begin(), t.sizes().end());
    return model::NdArray(dtype, std::move(shape), data);
}

// The constructor allocates and initialises parameters that set_data then replaces, so the layer
// takes its dtype from the stored arrays and not from torch's default. set_data does not compare
// shapes with the declared widths; from_value therefore runs checked_network before it comes here.
torch::nn::Linear linear_of(const core::Value& layer) {
    torch::nn::Linear linear(torch::nn::LinearOptions(layer["in_features"].as_int(), layer["out_features"].as_int()));
    linear->weight.set_data(tensor_of(model::NdArray::from_value(layer["weight"])));
    linear->bias.set_data(tensor_of(model::NdArray::from_value(layer["bias"])));
    return linear;
}

[[noreturn]] void not_a_network(const std::string& path, const std::string& why) {
    throw core::UnpicklingError(core::py::repr_str(path) + " is not a network file: " + why);
}

}  // namespace

const torch::Device& compute_device() {
    // The static asks for a GPU once, on the first call, and later calls return the same device.
    static const torch::Device device = torch::cuda::is_available() ? torch::Device("cuda:0") : torch::Device(torch::kCPU);
    return device;
}

torch::nn::Sequential from_value(const core::Value& v) {
    // Kept in a local because the loop walks references into it; the layers must live until the
    // last one is built.
    core::Value checked = model::checked_network(v);
    torch::nn::Sequential net;
    for (const auto& layer : checked[core::Value(model::NETWORK_TAG)]["layers"].as_list()) {
        if (layer["kind"].as_str() == "Linear") {
            net->push_back(linear_of(layer));
        } else {
            // Every kind other than Linear becomes a ReLU here, so a new kind of layer needs a
            // branch of its own.
            net->push_back(torch::nn::ReLU());
        }
    }
    return net;
}

core::Value to_value(const torch::nn::Sequential& net) {
    core::List layers;
    for (std::size_t i = 0; i < net->size(); ++i) {
        const auto& module = net->ptr(i);
        std::string position = "network layer " + std::to_string(i);
        if (const auto* linear = module->as<torch::nn::Linear>()) {
            // linear_of reads a bias for each Linear layer, so a layer without one has no stored
            // form and is refused with its position.
            if (!linear->bias.defined()) throw core::ValueError(position + ": a Linear layer needs a bias");
            layers.push_back(core::Value::dict({{"kind", "Linear"},
                                                {"in_features", linear->options.in_features()},
                                                {"out_features", linear->options.out_features()},
                                                {"weight", array_of(linear->weight, position + " weight").to_value()},
                                                {"bias", array_of(linear->bias, position + " bias").to_value()}}));
        } else if (module->as<torch::nn::ReLU>() != nullptr) {
            layers.push_back(core::Value::dict({{"kind", "ReLU"}}));
        } else {
            throw core::ValueError(position + ": " + module->name() + " is not a Linear or ReLU layer");
        }
    }
    core::Value tagged = core::Value::dict(
        {{core::Value(model::NETWORK_TAG), core::Value::dict({{"layers", core::Value(std::move(layers))}})}});
    // Widths and shapes that do not fit together are refused here, not by a later reader.
    return model::checked_network(tagged);
}

void save(const std::string& path, const torch::nn::Sequential& net) {
    // to_value and dumps both run before the file is written, so a network that is refused leaves
    // the file at the path untouched.
    core::Value doc = core::Value::dict({{"format", kFormat}, {"version", kVersion}, {"network", to_value(net)}});
    core::files::write_file_atomic(path, core::json::dumps(doc));
}

torch::nn::Sequential load(const std::string& path) {
    // Outside the try blocks, so a file that cannot be read keeps its own error and is not
    // reported as a malformed network.
    std::string text = core::files::read_file(path);
    core::Value doc;
    try {
        doc = core::json::parse(text);
    } catch (const core::ValueError& e) {
        not_a_network(path, e.what());
    }
    const core::Value* format = doc.is_dict() ? doc.find("format") : nullptr;
    // For a document that is not a dict, format is null and the short circuit skips the remaining
    // tests.
    if (format == nullptr || !format->is_str() || format->as_str() != kFormat || doc.size() != 3 ||
        !doc.contains("network")) {
        not_a_network(path, "it does not hold {\"format\": \"quvenor-network\", \"version\": ..., \"network\": ...}");
    }
    const core::Value& version = doc["version"];
    if (!version.is_int() || version.as_int() != kVersion) {
        not_a_network(path, "version " + core::py::repr(version) + " is not the supported 1");
    }
    // Only a ValueError from the checks is turned into the error that names the file.
    // not_a_network does not return, so no value is needed after the catch.
    try {
        return from_value(doc["network"]);
    } catch (const core::ValueError& e) {
        not_a_network(path, e.what());
    }
}

// Lays the text out as Python prints a Sequential: a Linear from 4 to 3 followed by a ReLU gives "
// (0): Linear(in_features=4, out_features=3, bias=...)" and "  (1): ReLU()" between "Sequential("
// and ")". Unlike to_value, it accepts a Linear without a bias and shows that in the bias entry.
std::string print(const torch::nn::Sequential& net) {
    // An empty network takes a single line; the general path would put a line break between the
    // brackets.
    if (net->size() == 0) return "Sequential()";
    std::string text = "Sequential(\n";
    for (std::size_t i = 0; i < net->size(); ++i) {
        const auto& module = net->ptr(i);
        text += "  (" + std::to_string(i) + "): ";
        if (const auto* linear = module->as<torch::nn::Linear>()) {
            text += "Linear(in_features=" + std::to_string(linear->options.in_features()) +
                    ", out_features=" + std::to_string(linear->options.out_features()) +
                    ", bias=" + core::py::str_bool(linear->bias.defined()) + ")";
        } else if (module->as<torch::nn::ReLU>() != nullptr) {
            text += "ReLU()";
        } else {
            throw core::ValueError("network layer " + std::to_string(i) + ": " + module->name() +
                                   " is not a Linear or ReLU layer");
        }
        text += "\n";
    }
    return text + ")";
}

std::string print_file(const std::string& path) { return print(load(path)); }

}  // namespace quvenor::network
