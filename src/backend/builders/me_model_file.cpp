/*
 * Writes a trained threshold model as the text of a small Python module. prefunc emits the
 * imports, the arrays and the energy function and ends just inside the body of classify;
 * model_file_text continues that body, so the indentation of the two has to match. The model needs
 * at least one cut, and its cuts must be in ascending order.
 */
#include "backend/builders/me_model_file.hpp"

#include "core/pytext.hpp"

namespace quvenor::builders {

std::string source_float_list(const std::vector<double>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += core::py::float_source(values[i]);
    }
    return out + "]";
}

std::string prefunc(const MEModel& model) {
    std::vector<double> cuts;
    std::vector<double> labels;
    for (const Cut& cut : model.ascending) {
        cuts.push_back(cut.energy);
        labels.push_back(static_cast<double>(cut.label));
    }
    std::string out = "# Imports -- external\n";
    out += "import numpy as np  # numerical arrays, https://numpy.org\n";
    out += "from numpy import array\n";
    out += "energy_thresholds = array(" + source_float_list(cuts) + ")\n";
    // The labels array is left out under the same condition that makes model_file_text use
    // start_label instead; the two tests must stay in step or the Python code would refer to an
    // undefined name.
    if (model.n_classes != 2) out += "labels = array(" + source_float_list(labels) + ")\n";
    if (model.w_zip) out += "w = array(" + source_float_list(model.w) + ")\n";
    const std::string summed = model.w_zip ? "w * rows" : "rows";
    out += "def eqenergy(rows):\n";
    // np.float128 does not exist on every platform; where it is missing, the generated except
    // branch sums in np.longdouble instead.
    out += "    try:\n";
    out += "        return np.sum(" + summed + ", axis=1, dtype=np.float128)\n";
    out += "    except:\n";
    out += "        return np.sum(" + summed + ", axis=1, dtype=np.longdouble)\n";
    out += "def classify(rows):\n";
    out += "    energys = eqenergy(rows)\n";
    return out;
}

std::string model_file_text(const MEModel& model) {
    const bool two_classes = model.n_classes == 2;
    std::string out = prefunc(model);
    if (two_classes) {
        out += "    start_label = " + std::to_string(model.ascending.front().label) + "\n";
    } else {
        out += "\n";
    }
    out += "    def thresh_search(input_energys):\n";
    // The index found is that of the highest cut strictly below the energy. For cuts [2, 4],
    // energy 3 gives 0 and 5 gives 1, while 2 gives -1, so an energy equal to a cut belongs to the
    // range beneath it.
    out += "        numers = np.searchsorted(energy_thresholds, input_energys, side='left') - 1\n";
    out += "        inrange = np.logical_and(numers >= 0, numers <= len(energy_thresholds))\n";
    out += "        indys = np.argwhere(inrange).flatten()\n";
    out += "        defaultindys = np.argwhere(np.logical_not(inrange)).flatten()\n";
    out += "        outputs = np.zeros(input_energys.shape[0])\n";
    if (two_classes) {
        // Works because the classes are 0 and 1 and alternate from cut to cut: with start_label 1,
        // the indices 0, 1, 2 yield 1, 0, 1.
        out += "        outputs[indys] = (numers[indys] + start_label) % 2\n";
    } else {
        out += "        outputs[indys] = labels[numers[indys]]\n";
    }
    // Energies at or below the lowest cut have index -1 and take the default label.
    out += "        if len(defaultindys) > 0:\n";
    out += "            outputs[defaultindys] = " + std::to_string(model.default_label) + "\n";
    out += "        return outputs\n";
    out += "    return thresh_search(energys)\n";
    out += "\n";
    out += "numthresholds = " + std::to_string(model.ascending.size()) + "\n";
    if (model.w_zip) {
        out += "#for weights\n";
        out += "numthresholds += " + std::to_string(model.n_attributes) + "\n";
    }
    return out;
}

}  // namespace quvenor::builders
