// The bias meter's network road: a saved network evaluated on the random rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quvenor::meters {

// The class of each row (row-major, `width` columns) by the network saved at `model_file`, in
// float32 on the computing device: with k outputs the index of the first largest, with one
// output class 1 where it is at least 0. A network whose input width is not `width` fails with
// torch's RuntimeError text.
std::vector<double> network_predictions(const std::string& model_file, const std::vector<double>& rows,
                                        std::size_t width);

}  // namespace quvenor::meters
