// The codes and the projection of a network's inputs that the state records.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "backend/model/column_norm.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"

namespace quvenor::model {
namespace {

// The column an index names, numpy's way: negative counts from the end.
Eigen::Index column_at(const core::Value& index, Eigen::Index columns) {
    if (!index.is_int()) {
        throw core::IndexError(
            "only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and integer or boolean arrays "
            "are valid indices");
    }
    std::int64_t i = index.as_int();
    // With 5 columns, -1 names column 4 and -5 column 0, while -6 and 5 are refused.
    if (i < -columns || i >= columns) {
        throw core::IndexError("index " + std::to_string(i) + " is out of bounds for axis 1 with size " +
                               std::to_string(columns));
    }
    return i < 0 ? i + columns : i;
}

}  // namespace

// Both lists are replaced together because Normalize pairs them by position.
void OKTModel::NormalizedColumns(core::Value list, core::Value column_mappings) {
    list_of_cols_to_normalize = std::move(list);
    mappings = std::move(column_mappings);
}

Matrix& OKTModel::Normalize(Matrix& data) {
    // With no columns recorded the table returns unchanged, before mappings, whose default is a
    // string and not a list, is looked at.
    if (list_of_cols_to_normalize.size() == 0) return data;
    const std::size_t pairs = std::min(list_of_cols_to_normalize.size(), mappings.size());
    for (std::size_t k = 0; k < pairs; ++k) {
        Eigen::Index c = column_at(list_of_cols_to_normalize[k], data.cols());
        // The table is row-major, so a column is not contiguous in memory; the copy gathers it
        // into a plain vector for the coding functions.
        std::vector<double> column(data.col(c).begin(), data.col(c).end());
        // The class column (the last) extends its mapping; attribute columns keep the training values.
        std::vector<double> codes =
            c == data.cols() - 1 ? column_norm(column, mappings[k]) : attribute_codes(column, mappings[k]);
        // The codes must number exactly the table's rows, since a column of a matrix cannot be
        // resized by assignment.
        data.col(c) = Eigen::Map<const Eigen::VectorXd>(codes.data(), static_cast<Eigen::Index>(codes.size()));
    }
    return data;
}

// Sets pcatrue and sklearn_obj together, which makes getPCA return the projection. The mean,
// components and variances are also stored as separate arrays, so that get_model_info can list
// them without unpacking the projection.
void OKTModel::addPCA(const PCA& pca) {
    pcatrue = true;
    sklearn_obj = pca.to_value();
    pca_mean = pca.mean_.to_value();
    components = pca.components_.to_value();
    n_components = pca.n_components_;
    // The message reads n_components from the state, so it must come after that assignment.
    core::log::root().info("Adding PCA with " + core::py::str(n_components) + " components to oktstate " +
                           core::py::str(filename));
    whiten = pca.whiten;
    explained_variance = pca.explained_variance_.to_value();
}

}  // namespace quvenor::model
