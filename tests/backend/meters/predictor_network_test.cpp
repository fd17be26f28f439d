// The network predictor program against libtorch: the same weights in a torch module and in the
// program's context, the same rows through the module's forward pass and through the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <torch/torch.h>

#include "core/process.hpp"
#include "core/pytext.hpp"
#include "reporting/reporting.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::meters {
namespace {

using core::Value;

// A float64 tensor of one or two dimensions as (nested) lists of floats.
Value nested(const torch::Tensor& t) {
    // Recurses once per row, so a weight matrix becomes a list with one list per output and a bias
    // becomes a flat list.
    Value out = Value::list();
    if (t.dim() == 1) {
        for (std::int64_t i = 0; i < t.size(0); ++i) out.append(t[i].item<double>());
        return out;
    }
    for (std::int64_t i = 0; i < t.size(0); ++i) out.append(nested(t[i]));
    return out;
}

// The final predictor of `net` (one Linear layer, or Linear, ReLU, Linear) on float64 inputs.
std::string network_program(torch::nn::Sequential& net, std::int64_t n_attrs) {
    // The boosted-tree settings stay empty for a network. The output layer's w_o and b_o start as
    // empty lists and are filled only when there is a hidden layer; a single layer is stored in
    // w_h and b_h.
    Value data = core::py::literal_eval(
        "{'header_str': '', 'system_meter_str': '', 'add_cleanfile_flag': False, 'model_type': \"'NN'\","
        " 'trainfile': ['t.csv'], 'mapping': '{}', 'ignore_labels': [], 'ignore_cols': [], 'target': \"''\","
        " 'ignore_idxs': [], 'preprocess_required': False, 'preprocess_in_clean': False, 'model_cap': 4,"
        " 'energy_thresholds': '', 'leaf_labels': '', 'default_label': '', 'start_label': '', 'n_boosters': '',"
        " 'logits_dict': '', 'split_feats_dict': '', 'split_vals_dict': '', 'yes_children_dict': '',"
        " 'list_of_cols_to_normalize': [], 'column_mappings': [], 'pcatrue': False, 'whiten': False,"
        " 'pca_mean': [], 'pca_components': [], 'explained_variance': [], 'w_o': [], 'b_o': []}");
    // With one layer, `first` and `last` are the same module, so the number of logits can be read
    // from `last` in both shapes. Both ends of the network must be Linear: as() gives a null
    // pointer for another type.
    const auto first = net[0]->as<torch::nn::Linear>();
    const auto last = net[net->size() - 1]->as<torch::nn::Linear>();
    data["w_h"] = nested(first->weight);
    data["b_h"] = nested(first->bias);
    if (net->size() > 1) {
        data["w_o"] = nested(last->weight);
        data["b_o"] = nested(last->bias);
    }
    const std::int64_t logits = last->weight.size(0);
    data["n_output_logits"] = logits;
    // One logit still separates two classes by its sign, so Linear(4, 1) has 1 logit and 2
    // classes, while Linear(4, 3) has 3 of each.
    data["n_classes"] = logits == 1 ? 2 : logits;
    data["n_attrs"] = n_attrs;
    // Columns count from zero, so with four attributes in columns 0 to 3 the target is column 4,
    // right after them.
    data["target_column"] = n_attrs;
    Value idxs = Value::list(), cols = Value::list();
    for (std::int64_t i = 0; i < n_attrs; ++i) {
        idxs.append(i);
        cols.append("x" + std::to_string(i));
    }
    data["important_idxs"] = idxs;
    data["important_cols"] = cols;
    return reporting::Reporting().print_predictor(data);
}

// The class the forward pass gives each row: output >= 0 for one logit, else the first largest.
std::vector<std::int64_t> torch_classes(torch::nn::Sequential& net, const torch::Tensor& rows) {
    const torch::Tensor out = net->forward(rows);
    // Both branches give 64-bit integers, which the typed pointer below relies on.
    const torch::Tensor classes = out.size(1) == 1 ? (out.reshape(-1) >= 0).to(torch::kLong) : out.argmax(1);
    return std::vector<std::int64_t>(classes.data_ptr<std::int64_t>(), classes.data_ptr<std::int64_t>() + classes.size(0));
}

// The classes the program prints for the rows, written headerless with their float repr.
std::vector<std::int64_t> program_classes(torch::nn::Sequential& net, const torch::Tensor& rows) {
    quvenor::testing::TempDir dir;
    std::string csv;
    for (std::int64_t i = 0; i < rows.size(0); ++i) {
        // Python's float repr reads back as exactly the same double, so the program classifies the
        // very rows the forward pass saw. Rounded cells could move a row across a class border.
        for (std::int64_t j = 0; j < rows.size(1); ++j)
            csv += (j > 0 ? "," : "") + core::py::float_repr(rows[i][j].item<double>());
        csv += "\n";
    }
    const std::string program = dir.write("a.py", network_program(net, rows.size(1)) + "\n");
    const core::process::Result r = core::process::run({"python3", program, dir.write("in.csv", csv), "-headerless"});
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. After a
    // failed run the list of classes will usually differ as well.
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    std::vector<std::int64_t> classes;
    std::istringstream lines(r.out);
    // The class is the text after the last comma: "2.5,2.5,1" gives 1. A line without a comma is
    // parsed as a whole, and one that does not begin with a number there makes stoll throw.
    for (std::string line; std::getline(lines, line);) classes.push_back(std::stoll(line.substr(line.rfind(',') + 1)));
    return classes;
}

torch::nn::Linear layer(std::int64_t in, std::int64_t out) {
    torch::nn::Linear l(torch::nn::LinearOptions(in, out));
    // Torch creates layers in single precision. The rows are float64, and a forward pass on mixed
    // types would throw.
    l->to(torch::kFloat64);
    return l;
}

TEST(PredictorNetwork, ProgramClassesEqualTheForwardPass) {
    torch::manual_seed(7);
    const torch::Tensor rows = torch::randn({200, 4}, torch::kFloat64) * 3;
    // One and several logits, each with and without a hidden layer, cover both decision rules and
    // both ways the weights are stored. The seed is set before the weights and rows are drawn,
    // which keeps them repeatable.
    std::vector<torch::nn::Sequential> nets = {
        torch::nn::Sequential(layer(4, 1)), torch::nn::Sequential(layer(4, 3)),
        torch::nn::Sequential(layer(4, 6), torch::nn::ReLU(), layer(6, 1)),
        torch::nn::Sequential(layer(4, 6), torch::nn::ReLU(), layer(6, 3))};
    for (std::size_t i = 0; i < nets.size(); ++i) {
        SCOPED_TRACE(i);
        torch::NoGradGuard no_grad;
        const std::vector<std::int64_t> expected = torch_classes(nets[i], rows);
        EXPECT_EQ(program_classes(nets[i], rows), expected);
        // Both classes occur, so a constant answer would not pass.
        EXPECT_NE(std::count(expected.begin(), expected.end(), expected[0]), static_cast<std::ptrdiff_t>(expected.size()));
    }
}

TEST(PredictorNetwork, ZeroOutputIsClassOneAndTiesGoToTheLowestId) {
    // Needed for the copies below: torch refuses to change a parameter in place while gradients
    // are recorded.
    torch::NoGradGuard no_grad;
    auto single = layer(2, 1);
    single->weight.copy_(torch::tensor({{1.0, -1.0}}, torch::kFloat64));
    single->bias.zero_();
    torch::nn::Sequential one(single);
    // The logit is the first cell minus the second: 0, 0 and -1. The two zeros fall on the border
    // and must give class 1, the -1 gives class 0.
    const torch::Tensor rows = torch::tensor({{2.5, 2.5}, {0.0, 0.0}, {1.0, 2.0}}, torch::kFloat64);
    EXPECT_EQ(torch_classes(one, rows), (std::vector<std::int64_t>{1, 1, 0}));
    EXPECT_EQ(program_classes(one, rows), torch_classes(one, rows));

    auto three = layer(2, 3);
    // Outputs 0 and 2 have equal weights and so always tie. The rows below give the logits (1, 1,
    // 1), (0, 1, 0) and (2, 0, 2), hence the classes 0, 1 and 0.
    three->weight.copy_(torch::tensor({{1.0, 0.0}, {0.0, 1.0}, {1.0, 0.0}}, torch::kFloat64));
    three->bias.zero_();
    torch::nn::Sequential tied(three);
    const torch::Tensor tie_rows = torch::tensor({{1.0, 1.0}, {0.0, 1.0}, {2.0, 0.0}}, torch::kFloat64);
    // The forward pass is held to written-out classes first, so the program is not merely compared
    // with whatever torch picks on a tie.
    EXPECT_EQ(torch_classes(tied, tie_rows), (std::vector<std::int64_t>{0, 1, 0}));
    EXPECT_EQ(program_classes(tied, tie_rows), torch_classes(tied, tie_rows));
}

}  // namespace
}  // namespace quvenor::meters
