// A large cleaned table validated in shards side by side: the predictor reads and classifies a
// table in one process, so the table is cut into shards of whole blocks of the predictor's main
// loop, each shard validated by a run of its own, and their reports put together into the report
// that one run on the whole table prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.hpp"

namespace quvenor::meters {

// The rows the predictor's main loop classifies together (its BLOCK_ROWS). A shard holds whole
// blocks, the last shard the table's last block too, so every row is classified in the very block
// of rows it is in when the program runs on the whole table.
inline constexpr std::size_t PREDICTOR_BLOCK_ROWS = 65536;
// The fewest blocks of a shard: a run's start-up (its interpreter, numpy, scipy and the program)
// costs about as much as classifying two blocks of rows, so a shard of two classifies for as long
// as it starts; each run adds an interpreter's memory.
inline constexpr std::size_t SHARD_MIN_BLOCKS = 2;
// The rows times trees of a block from which the boosted-tree predictor walks its trees in a pool of
// workers of its own (its POOL_MIN_WORK): such a program uses the processors in one run.
inline constexpr std::int64_t PREDICTOR_POOL_MIN_WORK = 5000000;

// How many shards each table's run may take, for the runs of `tables` side by side on `processors`
// processors: each table its share by size, at least 1.
std::vector<std::size_t> shares_of_processors(const std::vector<std::string>& tables, unsigned processors);

// A shard: the byte ranges [from, to) of the table that it holds, in order.
using Shard = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The table at `path` cut into at most `shards` shards: its whole blocks dealt out in turn (the
// rows after the last whole block go with it), so that each shard holds rows from all over the
// table (a table grouped by class gives each shard each class). Empty where the table is run whole:
// fewer rows than two shards take, shards that would not all hold the same labels, or a table
// whose lines the program might not read one row each (an empty line, one that starts with white
// space, a '#' or a carriage return anywhere).
std::vector<Shard> plan_shards(const std::string& path, std::size_t shards);

// Writes the bytes of `ranges` of the file at `path` to a new file `shard`.
void write_shard(const std::string& path, const Shard& ranges, const std::string& shard);

// The validation report that the predictor prints for a table, from the reports it printed for the
// table's shards, in order: the counts added up, and every figure drawn from them computed as the
// program computes it. None where the shards' reports cannot give it exactly: reports of differing
// forms or keys, or shards that do not all hold the same classes (the program's confusion matrix
// and class figures cover the classes of its input).
std::optional<core::Value> merged_report(const std::vector<core::Value>& shards);

}  // namespace quvenor::meters
