// A data folder for the system meter: the fake validation stub, its canned reports, the tables
// and the model state, and a run of the command in this process.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backend/meters/meter_commands.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/errors.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::meters::testing {

struct MeterRun {
    int status = 0;  // -1 for the failure path, as ExitRequest carries it
    std::string out;
    std::string err;
};

class MeterFolder {
public:
    MeterFolder() {
        std::filesystem::copy_file(
            quvenor::testing::source_dir() + "/tests/backend/meters/fixtures/fake_predictor.py",
            dir.file("stub.py"));
        for (const char* table : {"clean.csv", "train.csv", "val.csv", "train_unchanged.csv", "val_unchanged.csv"})
            dir.write(table, "1.0,0\n");
    }

    // The report the stub prints for the table of that base name.
    void report(const std::string& table, const std::string& text) const { dir.write(table + ".report", text); }

    // A model state of this kind and split in the folder.
    void state(int modeltype, double train_perc, double test_perc) const {
        model::OKTModel s(dir.file("model.okt"));
        s.modeltype = modeltype;
        s.train_perc = train_perc;
        s.test_perc = test_perc;
        s.save();
    }

    MeterRun run(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{dir.file("stub.py"), dir.file("model.pt"), dir.file("clean.csv")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::ostringstream out, err;
        core::commands::JobIO io{out, err, "ostrelle"};
        MeterRun result;
        try {
            result.status = run_system_meter(args, io);
        } catch (const core::ExitRequest& request) {
            result.status = request.status;
        }
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    // The base names of the tables the stub ran on, in order.
    std::vector<std::string> runs() const {
        std::vector<std::string> names;
        std::ifstream in(dir.file("runs.log"));
        std::string name, cwd;
        while (in >> name >> cwd) names.push_back(name);
        std::sort(names.begin(), names.end());  // the runs go side by side: their order says nothing
        return names;
    }

    quvenor::testing::TempDir dir;
};

}  // namespace quvenor::meters::testing
