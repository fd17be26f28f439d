#include "frontend/clean_report.hpp"

#include "core/files.hpp"
#include "frontend/args.hpp"

namespace quvenor::frontend {

namespace {

// `name` + "=[" + each entry in double quotes and followed by a comma + "]"; the entries are
// written as they are, with nothing escaped.
std::string list_line(const std::string& name, const std::vector<std::string>& entries) {
    std::string line = name + "=[";
    for (const auto& entry : entries) line += "\"" + entry + "\",";
    return line + "]";
}

core::Value text_list(const std::vector<std::string>& entries) {
    core::List list(entries.begin(), entries.end());
    return core::Value(std::move(list));
}

}  // namespace

CleanReport get_clean_report(const options::Args& ARGS, const std::string& classmap, const core::Value& remapping,
                             const std::vector<std::string>& ignorelabels, const std::vector<std::string>& igncol,
                             std::int64_t n_classes, std::int64_t n_attrs) {
    CleanReport result;
    core::Dict report;
    // The mapping line: the cleaner's mapping wins over -cm, and the document keeps the one used.
    result.mapping_line = "mapping={}";
    const bool cleaner_mapping = remapping.is_dict() && !remapping.as_dict().empty();
    if (cleaner_mapping || ARGS.classmapping != "{}") {
        result.mapping_line = "mapping=" + classmap;
        report.set("class_mapping", cleaner_mapping ? remapping : core::Value(ARGS.classmapping));
    }
    result.target_line = "target=\"" + ARGS.target + "\"";
    report.set("target", ARGS.target);
    // The ignored labels and columns, listed only where their options were given.
    const std::vector<std::string> no_entries;
    const auto& labels = ARGS.ignorelabels.empty() ? no_entries : ignorelabels;
    // -usecolumns sets the ignored columns itself, among them maybe one of no name, which the text
    // of -ignorecolumns that it leaves cannot show.
    const bool columns_given = !ARGS.ignorecolumns.empty() || !ARGS.importantcolumns.empty();
    const auto& columns = columns_given ? igncol : no_entries;
    result.ignorelabels_line = list_line("ignorelabels", labels);
    report.set("ignore_labels", text_list(labels));
    result.ignorecolumns_line = list_line("ignorecolumns", columns);
    report.set("ignore_columns", text_list(columns));

    // clean.state replaced as a whole, its seven lines in order.
    const std::string state = "# State from cleaning and preprocessing\nnum_attr=" + std::to_string(n_attrs) +
                              "\nn_classes=" + std::to_string(n_classes) + "\n" + result.mapping_line + "\n" +
                              result.target_line + "\n" + result.ignorelabels_line + "\n" +
                              result.ignorecolumns_line + "\n";
    core::files::write_file_atomic("clean.state", state);

    report.set("num_attributes", n_attrs);
    report.set("num_classes", n_classes);
    result.report = core::Value(std::move(report));
    return result;
}

}  // namespace quvenor::frontend
