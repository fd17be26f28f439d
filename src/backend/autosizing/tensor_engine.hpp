// What the network builder takes from the tensor library, behind an interface of plain types so
// that only one source file includes its headers: the tensor generator's seed, its Xavier draws
// and the writing of a network file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace quvenor::autosizing {

// Seeds the tensor library's process-wide generator (torch.manual_seed).
void seed_tensor_generator(std::uint64_t seed);

// A rows x cols float32 tensor filled by xavier_uniform_ with gain 1.0 from the tensor library's
// process-wide generator, in row-major order: uniform in [-b, b], b = sqrt(6 / (rows + cols)).
std::vector<float> xavier_uniform(std::size_t rows, std::size_t cols);

// Builds the torch Sequential of a tagged network (backend/model/network_form.hpp) and writes it
// as a network file at `path`, through a temporary file renamed into place.
void save_network(const std::string& path, const core::Value& tagged_network);

}  // namespace quvenor::autosizing
