#include "frontend/driver/main.hpp"

#include "frontend/args_build.hpp"
#include "frontend/driver/ctrl_c.hpp"
#include "frontend/driver/guard.hpp"
#include "frontend/driver/later_measurements.hpp"
#include "frontend/driver/steps.hpp"
#include "reporting/model_kinds.hpp"

namespace quvenor::frontend::driver {

void main(const std::vector<std::string>& args, const Platform& platform, const boot::StartUp& start) {
    DriverRun run(platform, start);
    // A Ctrl-C that ends a step's wait goes to the handler in force at that moment: none before
    // the connection, ctrlchandler from the output names on, ctrlchandler2 in a rigorous build.
    // Inside the guards the handler acts before the guard's clean-up, as it would where the
    // signal arrived.
    acting_on_ctrl_c([&run, &args] {
        set_up(run, args);
        connect_backend(run);
        settle_output(run);
        retrieve_inputs(run);
    });
    removing_inputs_on_stop(run, [&run] {
        acting_on_ctrl_c([&run] {
            select_columns(run);
            subsample_and_clean(run);
            check_classes(run);
            settle_model_kind(run);
        });
    });
    // What the data meter leaves running is joined as the run ends, before its report is written.
    later_measurements::joined_at_end([&run] { guarded(run, [&run] {
        acting_on_ctrl_c([&run] {
            rank_attributes(run);
            split_and_measure(run);
            measurement_notes(run);
            build_model(run);
            if (const auto* kind = reporting::kind_named(run.algorithm); kind && kind->network) network_stops(run);
            model_info_and_context(run);
            write_predictor_files(run);
            if (!run.group<options::BuildOptions>().novalidation) {
                validate_predictor(run);
                write_final_predictor(run);
            }
            measure_bias(run);
            package_executable(run);
        });
    }); });
    clear_remote_folder(run);
}

}  // namespace quvenor::frontend::driver
