// The network builder's small fixture: a folder W/ with an eight-row training table and a two-row
// validation table whose first column needs rank codes.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace quvenor::testing::autosizing_fixture {

inline const std::string TRAIN = "100,1,0\n65536,2,0\n70000,3,0\n100,4,0\n70000,5,1\n65536,6,1\n100,7,1\n70000,8,1\n";
inline const std::string VAL = "80000,1,0\n100,2,1\n";

inline void write_fixture(const TempDir& dir, const std::string& train = TRAIN, const std::string& val = VAL) {
    std::filesystem::create_directory(dir.path() / "W");
    dir.write("W/train.csv", train);
    dir.write("W/val.csv", val);
}

}  // namespace quvenor::testing::autosizing_fixture
