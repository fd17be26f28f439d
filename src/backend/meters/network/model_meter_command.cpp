/*
 * Reports how many bits a saved network can hold and how many that makes per trainable parameter.
 * The command parses its options inside the shared command frame, loads the network and hands it
 * to report_network, which measures first, then logs the details, then prints the result. The log
 * therefore comes before any output, and a layer that cannot be described ends the run with
 * nothing printed.
 */
#include <sstream>
#include <string>

#include "backend/meters/division.hpp"
#include "backend/meters/network/model_meter.hpp"
#include "backend/meters/network/network_sizer.hpp"
#include "backend/model/command_frame.hpp"
#include "backend/network/sequential.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"

QUVENOR_COMMAND_NAMES(MODEL_METER_PT)

namespace quvenor::meters {

namespace {

// Uses the type's own stream output, so shapes and tensors are logged as torch prints them.
template <typename T>
std::string text_of(const T& item) {
    std::ostringstream out;
    out << item;
    return out.str();
}

core::Value list_of(const std::vector<std::int64_t>& numbers) { return core::Value(core::List(numbers.begin(), numbers.end())); }

// The texts of the (in_features, out_features) pairs of the top-level layers but ReLU.
core::Value layer_shapes(const torch::nn::Sequential& network) {
    core::List shapes;
    for (const auto& layer : network->children()) {
        if (layer->as<torch::nn::ReLUImpl>() != nullptr) continue;
        // Stricter than the sizer, which passes over BatchNorm2d and descends into nested
        // containers: at the top level either of them raises the error below.
        const auto* linear = layer->as<torch::nn::LinearImpl>();
        if (linear == nullptr)
            throw core::AttributeError("'" + layer->name() + "' object has no attribute 'in_features'");
        // Each pair is stored as text, so the list holds strings such as (6, 7) and not tuples.
        shapes.emplace_back(core::py::repr(core::Value::tuple({linear->options.in_features(), linear->options.out_features()})));
    }
    return core::Value(std::move(shapes));
}

// Applies the same requires_grad test as trainable_count, so the logged shapes and values belong
// to the parameters that are counted.
std::vector<torch::Tensor> trainable_parameters(const torch::nn::Module& module) {
    std::vector<torch::Tensor> kept;
    for (const auto& parameter : module.parameters())
        if (parameter.requires_grad()) kept.push_back(parameter);
    return kept;
}

}  // namespace

void report_network(const torch::nn::Sequential& network, bool as_json, core::commands::JobIO& io) {
    auto& log = core::log::root();
    const NetworkCapacity capacity = sizer(*network);
    const std::int64_t num_params = trainable_count(*network);

    // The debug records of capacity, shapes and parameters, all before the result is printed.
    log.info("Model capacity (MEC):    " + std::to_string(capacity.total) + " bits");
    log.info("Layer capacities (MEC):    " + core::py::str(list_of(capacity.layers)));
    log.info("Layer Shapes:" + core::py::str(layer_shapes(network)));
    core::List shapes;
    for (const auto& parameter : trainable_parameters(*network)) shapes.emplace_back(text_of(parameter.sizes()));
    log.info("Param Shapes:" + core::py::str(core::Value(std::move(shapes))));
    log.info("Parameters:");
    core::List values;
    for (const auto& parameter : trainable_parameters(*network)) values.emplace_back(text_of(parameter));
    log.info(core::py::str(core::Value(std::move(values))));
    log.info("Number Parameters:   " + std::to_string(num_params) + " params");

    // The efficiency, bits per trainable parameter; the text form prints its capacity line first.
    const auto bits = static_cast<double>(capacity.total);
    // One Linear layer from 6 to 7 with bias holds (6 + 1) x 7 = 49 bits and has 42 + 7 = 49
    // parameters, an efficiency of 1.0. The division comes before the write, so a failure leaves
    // no partial JSON.
    if (as_json) {
        const double efficiency = divide(bits, static_cast<double>(num_params));
        io.out << "{\"model_capacity\":" + core::py::float_repr(bits) +
                      ", \"architecture_efficiency\":" + core::py::float_repr(efficiency) + "}\n"
               << std::flush;
        return;
    }
    // Flushed before the division, so this line stays printed when there are no trainable
    // parameters.
    io.out << "Architecture capacity (MEC):     " + std::to_string(capacity.total) + " bits\n" << std::flush;
    const double efficiency = divide(bits, static_cast<double>(num_params));
    io.out << "Architecture efficiency:   " + core::py::float_repr(efficiency) + " bits/parameter\n" << std::flush;
}

int run_model_meter_pt(const std::vector<std::string>& args, core::commands::JobIO& io) {
    core::rng::seed(0);
    model::CommandFrame frame{
        .spec = {.prog = core::commands::names::MODEL_METER_PT,
                 .description = "Measures efficiency of a model",
                 .arguments = {{.flags = {"MODELFILE"}, .help = "Filename of model"},
                               {.flags = {"-json"},
                                .action = core::args::Action::StoreTrue,
                                .help = "report measurements as json"}}},
        .input = "MODELFILE",
    };
    // Options are looked up by flag name without the dash, so renaming a flag in the frame above
    // means changing its key here too.
    return model::run_in_frame(frame, args, io, [&io](const core::Value& options) {
        const torch::nn::Sequential network = network::load(options["MODELFILE"].as_str());
        report_network(network, options["json"].truthy(), io);
    });
}

}  // namespace quvenor::meters
