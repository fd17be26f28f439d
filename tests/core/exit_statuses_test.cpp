// The table of exit statuses against itself, against the code that ends runs with them and against
// the status table of docs/statuses.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/exit_status.hpp"
#include "support/paths.hpp"

#define QUVENOR_EXIT_STATUS(NAME, ...) QUVENOR_EXIT_STATUSES(NAME)
#define QUVENOR_EXIT_STATUS_SHARED(NAME, ...) QUVENOR_EXIT_STATUSES(NAME)
#include "core/exit_statuses.def"
#undef QUVENOR_EXIT_STATUS
#undef QUVENOR_EXIT_STATUS_SHARED

namespace quvenor::core::exit_status {
namespace {

// One line of the table: `shares` names the status whose number a second cause takes on purpose.
struct Row {
    std::string_view name;
    int number;
    std::string_view meaning;
    std::string_view who;
    std::string_view shares;  // empty: the number is this status's own
};

const Row TABLE[] = {
#define QUVENOR_EXIT_STATUS(NAME, number, meaning, who) {#NAME, NAME, meaning, who, {}},
#define QUVENOR_EXIT_STATUS_SHARED(NAME, OTHER, meaning, who) {#NAME, NAME, meaning, who, #OTHER},
#include "core/exit_statuses.def"
#undef QUVENOR_EXIT_STATUS
#undef QUVENOR_EXIT_STATUS_SHARED
};

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text with comments removed and each string or character literal emptied, so that a number
// in a message or a comment is not taken for a status.
std::string code_only(const std::string& text) {
    std::string code;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            code += '\n';
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = text.find("*/", i + 2);
            if (i == std::string::npos) break;
            ++i;
        } else if (c == '"' || c == '\'') {
            code += c;
            for (++i; i < text.size() && text[i] != c; ++i) {
                if (text[i] == '\\') ++i;
            }
            code += c;
        } else {
            code += c;
        }
    }
    return code;
}

// The arguments, at the top level, of the call or braced list whose opening bracket is at `open`.
std::vector<std::string> arguments(const std::string& code, std::size_t open) {
    std::vector<std::string> args(1);
    int depth = 0;
    for (std::size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '{' || c == '[') {
            if (depth++ == 0) continue;
        } else if (c == ')' || c == '}' || c == ']') {
            if (--depth == 0) break;
        } else if (c == ',' && depth == 1) {
            args.emplace_back();
            continue;
        }
        args.back() += c;
    }
    return args;
}

// The integer literal of `expression`, if it holds one ("" if not): `-3`, `51`, `b ? 143 : -3`.
std::string literal_in(const std::string& expression) {
    static const std::regex number(R"((^|[^\w.])(-?\d+)(?![\w.]))");
    std::smatch found;
    return std::regex_search(expression, found, number) ? found[2].str() : "";
}

// Each call that ends a run with a status, and which of its arguments is the status.
struct StatusCall {
    const char* opening;  // the text before the bracket
    std::size_t argument;
};
constexpr StatusCall STATUS_CALLS[] = {
    {"stop(", 0},           {"critical(", 0},    {"set_exit_code(", 0}, {"end_after_basic_report(", 0},
    {"ExitRequest{", 0},    {"OnnxStop{", 0},    {"confirm_overwrite(", 2},
    // The option checks: the test, the status, the message.
    {".refuse(", 1},        {".lower_bound(", 1}, {".upper_bound(", 1},
};

// Every status a call in `code` gives as a bare number: "file:line: call(... N ...)".
std::vector<std::string> bare_statuses(const std::string& name, const std::string& code) {
    std::vector<std::string> found;
    for (const StatusCall& call : STATUS_CALLS) {
        const std::string opening = call.opening;
        for (std::size_t at = code.find(opening); at != std::string::npos; at = code.find(opening, at + 1)) {
            const bool word_start = opening[0] == '.' || at == 0 || !(std::isalnum(code[at - 1]) || code[at - 1] == '_');
            if (!word_start) continue;
            const auto args = arguments(code, at + opening.size() - 1);
            if (args.size() <= call.argument) continue;
            const std::string number = literal_in(args[call.argument]);
            if (number.empty()) continue;
            const auto line = 1 + std::count(code.begin(), code.begin() + static_cast<long>(at), '\n');
            found.push_back(name + ":" + std::to_string(line) + ": " + opening + "... " + number + " ...");
        }
    }
    return found;
}

TEST(ExitStatuses, NumbersAreDistinctUnlessShared) {
    std::map<int, std::string> owner;
    std::set<std::string> names;
    for (const Row& row : TABLE) {
        EXPECT_TRUE(names.insert(std::string(row.name)).second) << row.name << " is declared twice";
        EXPECT_FALSE(row.meaning.empty()) << row.name;
        EXPECT_FALSE(row.who.empty()) << row.name;
        if (row.shares.empty()) {
            const auto [it, fresh] = owner.emplace(row.number, row.name);
            EXPECT_TRUE(fresh) << row.name << " takes " << row.number << " of " << it->second
                               << "; declare it QUVENOR_EXIT_STATUS_SHARED if the two causes share it on purpose";
        } else {
            // A shared number is that of a status of its own, declared above.
            const auto it = owner.find(row.number);
            ASSERT_NE(it, owner.end()) << row.name;
            EXPECT_EQ(it->second, row.shares) << row.name;
        }
    }
}

TEST(ExitStatuses, ScanFindsABareStatusInEachKindOfCall) {
    const std::string code = code_only(R"(
        stop(40, "Error: Cannot run terminate. Try again.");
        runreport::critical(terminating ? TERMINATED : -3, text);  // critical(5, ...) in a comment
        throw core::ExitRequest{51};
        .refuse([](std::int64_t split) { return split < 10 || split > 100; }, 102, "Error: 20")
        confirm_overwrite(ARGS, name, 48);
        stop(exit_status::NO_FEATURES, "Error: 7 columns"); critical(check.status, text);
        stop_class_count(run, 3); xstop(4, "");
    )");
    EXPECT_EQ(bare_statuses("t.cpp", code),
              (std::vector<std::string>{"t.cpp:2: stop(... 40 ...", "t.cpp:3: critical(... -3 ...",
                                        "t.cpp:4: ExitRequest{... 51 ...", "t.cpp:6: confirm_overwrite(... 48 ...",
                                        "t.cpp:5: .refuse(... 102 ..."}));
}

// The folders whose code ends quvenor's runs; the backend's commands and the cloud service keep
// their own statuses.
TEST(ExitStatuses, TheCodeNamesEveryStatusFromTheTable) {
    const fs::path src = fs::path(quvenor::testing::source_dir()) / "src";
    std::vector<std::string> bare;
    std::size_t files = 0;
    for (const char* folder : {"frontend", "runreport", "reporting", "client", "cloud", "core"}) {
        for (const auto& entry : fs::recursive_directory_iterator(src / folder)) {
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".hpp") continue;
            ++files;
            const auto found = bare_statuses(fs::relative(entry.path(), src).string(), code_only(read_all(entry.path())));
            bare.insert(bare.end(), found.begin(), found.end());
        }
    }
    EXPECT_GT(files, 100u);
    std::string listed;
    for (const auto& line : bare) listed += line + "\n";
    EXPECT_TRUE(bare.empty()) << "statuses given as numbers; name them from core/exit_statuses.def:\n" << listed;
}

// The numbers of the first column of the status table of docs/statuses.md: "47, 48", "20–31", "999 (231)",
// "−3 (253)" (the process status in brackets is not one of the table's numbers).
std::set<int> documented_numbers() {
    const std::string text =
        read_all(fs::path(quvenor::testing::source_dir()) / "docs" / "statuses.md");
    const auto start = text.find("| Status | Meaning |");
    EXPECT_NE(start, std::string::npos) << "docs/statuses.md has no status table";
    std::set<int> numbers;
    std::istringstream lines(text.substr(start));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);  // |---|---|
    static const std::regex item(R"((−|-)?(\d+)(?:–(\d+))?)");
    while (std::getline(lines, line) && line.rfind("| ", 0) == 0) {
        std::string column = line.substr(2, line.find(" |", 1) - 2);
        column = std::regex_replace(column, std::regex(R"( \(\d+\))"), "");
        for (std::sregex_iterator it(column.begin(), column.end(), item), end; it != end; ++it) {
            const int first = std::stoi((*it)[2]) * ((*it)[1].matched ? -1 : 1);
            const int last = (*it)[3].matched ? std::stoi((*it)[3]) : first;
            for (int n = first; n <= last; ++n) numbers.insert(n);
        }
    }
    return numbers;
}

TEST(ExitStatuses, TheStatusDocumentListsEveryNumber) {
    const std::set<int> listed = documented_numbers();
    std::set<int> table;
    for (const Row& row : TABLE) {
        table.insert(row.number);
        EXPECT_TRUE(listed.count(row.number)) << row.name << " (" << row.number << ") is not in the table of docs/statuses.md";
    }
    // A range of the document covers only numbers of the table.
    for (int n : listed) EXPECT_TRUE(table.count(n)) << "docs/statuses.md lists " << n << ", which the table lacks";
}

}  // namespace
}  // namespace quvenor::core::exit_status
