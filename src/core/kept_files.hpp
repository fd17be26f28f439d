// The files a run must never write over (its inputs, what it fetched for them, its outputs), and
// the one check of a file it is about to write against them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quvenor::core::files {

// A file of the run that nothing else the run writes may replace, and what it is to the run ("the
// input file", "the output file", "the file unpacked from t.csv.gz into").
struct KeptFile {
    std::string path;
    std::string role;
};

// The first of `kept` that `path` names (same_file: the same device and inode where both exist,
// else the same absolute normal path), or nullptr.
const KeptFile* kept_file_at(const std::string& path, const std::vector<KeptFile>& kept);

// Why `what` cannot be written to `path`, which is `file`:
// "json file <t.txt> cannot be written, it is the input file t.txt."
std::string cannot_be_written(std::string_view what, const std::string& path, const KeptFile& file);

}  // namespace quvenor::core::files
