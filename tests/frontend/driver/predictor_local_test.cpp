// The predictor steps against this process's own backend: the built model's information becomes
// a stub that the real system meter validates, and the final program, run by python3 on the raw
// table, counts what the system meter counted.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "backend/commands/all_commands.hpp"
#include "client/facade_fakes.hpp"
#include "client/local/in_process_endpoint.hpp"
#include "core/interrupt.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/local_session.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/spinner.hpp"
#include "runreport/run_report.hpp"
#include "runreport/session.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::frontend::driver {
namespace {

using client::Meter;
using core::Value;

// A local session over the cleaned form of t.csv (a, b, T; 60 rows, labels no and yes), split.
class DriverPredictorLocal : public LocalSessionFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        std::ostringstream clean, raw;
        raw << "a,b,T\n";
        for (int i = 0; i < 60; ++i) {
            const int a = i % 7, b = (i * 3) % 11, label = (a + b > 8) ? 1 : 0;
            clean << a << ',' << b << ',' << label << '\n';
            raw << a << ',' << b << ',' << (label ? "yes" : "no") << '\n';
        }
        dir.write("t.csv", raw.str());
        start_session(clean.str());

        run.group<options::TableOptions>().input = {"t.csv"};
        run.group<options::TableOptions>().target = "T";
        run.group<options::ReportOptions>().json = "r.json";
        run.group<options::BuildOptions>().optimize = Value(-1);
        run.outputfile = "a.py";
        run.csv_header = core::py::literal_eval("['a', 'b', 'T']");
        run.target_column = 2;
        run.column_index_map = {0, 1, 2};
        run.remapping = core::py::literal_eval("{'no': 0, 'yes': 1}");
        run.classmap = "{'no': 0, 'yes': 1}";
        run.n_instances = 60;
        run.n_attrs = 2;
        run.n_classes = 2;
    }

    core::process::Result python(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/python3"};
        argv.insert(argv.end(), args.begin(), args.end());
        return core::process::run(argv);
    }
};

TEST_F(DriverPredictorLocal, TheValidatedProgramAgreesWithTheSystemMeter) {
    for (const char* algorithm : {"DT", "RF"}) {
        SCOPED_TRACE(algorithm);
        const runreport::FreshRunReport own_report;  // one system_meter per run
        run.algorithm = algorithm;
        build_model(run);
        model_info_and_context(run);
        write_predictor_files(run);
        validate_predictor(run);

        const Value meter = runreport::get_session_value("system_meter");
        ASSERT_TRUE(meter.is_dict()) << core::py::repr(meter);
        EXPECT_EQ(core::py::repr(meter["confusion_matrix_labels"]), "['no', 'yes']");
        EXPECT_EQ(meter["system_type"], Value("Binary classifier"));
        if (run.algorithm == "RF") {
            for (const auto& [column, importance] : meter["RF_attribute_ranking"].as_dict())
                EXPECT_TRUE(column == Value(0) || column == Value(1)) << core::py::repr(column);
        }
        EXPECT_NE(run.systemmeter.find("Predictor:"), std::string::npos);

        write_final_predictor(run);
        const core::process::Result validation = python({"a.py", "t.csv", "-validate", "-json"});
        ASSERT_EQ(validation.exit_status, 0) << validation.out << validation.err;
        const Value own = core::json::parse(validation.out);
        EXPECT_EQ(own["instance_count"], meter["instance_count"]);
        EXPECT_EQ(own["number_correct"], meter["number_correct"]);
        run.predictor_vars = Value();
    }
}

// With -rank and a forced column the training table holds the ranked columns first and the
// forced one after them; the program must feed its model the input columns in that order.
TEST_F(DriverPredictorLocal, ARankedProgramFeedsTheTrainingTablesColumnOrder) {
    std::ostringstream clean, raw;
    raw << "a,b,c,d,T\n";
    for (int i = 0; i < 80; ++i) {
        const int a = (i * 5) % 9, b = i % 7, c = (i * 3) % 11, d = (i * 7) % 5, label = (b + 2 * d > 8) ? 1 : 0;
        clean << a << ',' << b << ',' << c << ',' << d << ',' << label << '\n';
        raw << a << ',' << b << ',' << c << ',' << d << ',' << (label ? "yes" : "no") << '\n';
    }
    dir.write(run.files.cleanfile, clean.str());
    dir.write("t.csv", raw.str());
    run.algorithm = "RF";
    run.group<options::TableOptions>().attributerank = 0;
    run.csv_header = core::py::literal_eval("['a', 'b', 'c', 'd', 'T']");
    run.target_column = 4;
    run.column_index_map = {0, 1, 2, 3, 4};
    run.processed_header = {"a", "b", "c", "d", "T"};
    run.col_idxs_to_keep = {0};
    run.n_instances = 80;
    run.n_attrs = 4;

    rank_attributes(run);
    Meter::splitTrainVal(run.files.cleanfile, "train.csv", "val.csv", false, false, false, false);
    build_model(run);
    model_info_and_context(run);
    write_predictor_files(run);
    validate_predictor(run);
    write_final_predictor(run);

    const Value ranking = runreport::get_session_value("attributerank");
    SCOPED_TRACE(core::py::repr(ranking));
    // The ranking picks b and d; the forced a comes after them, as in the training table.
    EXPECT_EQ(core::py::repr(run.predictor_vars["important_idxs"]), "[1, 3, 0]");
    const Value meter = runreport::get_session_value("system_meter");
    const core::process::Result validation = python({"a.py", "t.csv", "-validate", "-json"});
    ASSERT_EQ(validation.exit_status, 0) << validation.out << validation.err;
    const Value own = core::json::parse(validation.out);
    EXPECT_EQ(own["instance_count"], meter["instance_count"]);
    EXPECT_EQ(own["number_correct"], meter["number_correct"]);
}

}  // namespace
}  // namespace quvenor::frontend::driver
