// The built-in template store and its loader.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.hpp"
#include "core/log.hpp"
#include "reporting/compiled_template_loader.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "templating/errors.hpp"

namespace quvenor::reporting {
// Declared outside the unnamed namespace below because it is defined in another translation unit;
// inside, it would name a separate internal function and fail to link.
std::span<const StoredTemplate> test_templates();
}

namespace quvenor::reporting {
namespace {

namespace fs = std::filesystem;
using templating::Environment;

// Every file of the folder is in the store under its key with the same bytes, and nothing else.
void expect_store_matches_folder(std::span<const StoredTemplate> store, const fs::path& dir) {
    // Counting files turns a one-way lookup into a full comparison: each file must find its entry,
    // and the closing size check then rules out extra entries. A folder that does not exist counts
    // as 0 files, so its store must be empty.
    std::size_t files = 0;
    if (fs::exists(dir)) {
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            ++files;
            // Store names are relative to the folder and use forward slashes on every platform, so
            // a file b.txt in subfolder a is looked up as "a/b.txt".
            std::string name = fs::relative(entry.path(), dir).generic_string();
            const StoredTemplate* found = nullptr;
            for (const auto& t : store) {
                if (t.name == name) found = &t;
            }
            // The assertion returns from this helper before the null pointer is dereferenced. It
            // does not end the calling test, which goes on to its next check.
            ASSERT_NE(found, nullptr) << name;
            EXPECT_EQ(found->key, CompiledTemplateLoader::get_template_key(name));
            EXPECT_EQ(found->source, core::files::read_file(entry.path())) << name;
        }
    }
    EXPECT_EQ(store.size(), files);
}

TEST(TemplateStore, EmbedsEveryFileWithIdenticalBytes) {
    expect_store_matches_folder(test_templates(),
                                quvenor::testing::source_dir() + "/tests/reporting/templates");
    EXPECT_EQ(test_templates().size(), 4u);
    expect_store_matches_folder(builtin_templates(),
                                quvenor::testing::source_dir() + "/src/reporting/templates");
}

TEST(TemplateStore, EveryBuiltInTemplateParses) {
    Environment env(std::make_shared<CompiledTemplateLoader>());
    for (const auto& t : builtin_templates()) EXPECT_NO_THROW(env.get_template(std::string(t.name))) << t.name;
}

TEST(TemplateStore, KeyIsSha1OfTheUtf8Name) {
    EXPECT_EQ(CompiledTemplateLoader::get_template_key("header.txt.jinja"), "tmpl_3b735a1f9226010774b841bff0ec2ef27cb406a7");
    // Python hashes the non-ASCII name independently, which pins the key to the UTF-8 bytes. The
    // end='' argument keeps a newline out of the output, as the strings are compared whole.
    std::string expected = testing::python("import hashlib; print('tmpl_' + hashlib.sha1('é.txt'.encode()).hexdigest(), end='')");
    EXPECT_EQ(CompiledTemplateLoader::get_template_key("é.txt"), expected);
}

struct CapturedLog {
    std::vector<std::string> lines;
    // The handler captures this, so an instance has to stay where it was built; a copy would share
    // a handler that still writes into the first object's lines.
    std::shared_ptr<core::log::Handler> handler = std::make_shared<core::log::Handler>(
        [this](std::string_view text) { lines.emplace_back(text); });
    CapturedLog() {
        handler->set_formatter(core::log::Formatter("%(levelname)s %(message)s"));
        auto& logger = core::log::get_logger("reporting.reporting");
        logger.set_level(core::log::DEBUG);
        logger.add_handler(handler);
    }
    // The logger outlives this object, so the handler must be detached before lines is destroyed.
    ~CapturedLog() { core::log::get_logger("reporting.reporting").remove_handler(handler); }
};

TEST(TemplateStore, MissingNameLogsAndRaisesNotFound) {
    CapturedLog log;
    Environment env(std::make_shared<CompiledTemplateLoader>(test_templates()));
    std::string key = CompiledTemplateLoader::get_template_key("nope.txt");
    try {
        env.get_template("nope.txt");
        FAIL() << "no TemplateNotFound";
    } catch (const templating::TemplateNotFound& e) {
        EXPECT_EQ(std::string(e.what()), "nope.txt as " + key + " not found.");
        EXPECT_EQ(e.kind(), "TemplateNotFound");
    }
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "DEBUG CompiledTemplateLoader: loading template nope.txt as " + key + "\n");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: further text may follow the first line of the error record.
    EXPECT_EQ(log.lines[1].rfind("ERROR nope.txt as " + key + " not found.\n", 0), 0u) << log.lines[1];
}

TEST(TemplateStore, CannotListOrHandOutSources) {
    CompiledTemplateLoader loader(test_templates());
    EXPECT_THROW(loader.list_templates(), core::TypeError);
    EXPECT_THROW(loader.get_source("main.txt.jinja"), core::RuntimeError);
    Environment env(std::make_shared<CompiledTemplateLoader>(test_templates()));
    try {
        // Compiling needs the list of names, so the loader's refusal to list surfaces here as a
        // TypeError.
        env.compile_templates(fs::temp_directory_path(), CompiledTemplateLoader::get_template_key, {});
        FAIL() << "compiled";
    } catch (const core::TypeError& e) {
        EXPECT_STREQ(e.what(), "this loader cannot iterate over all templates");
    }
}

class CountingLoader : public CompiledTemplateLoader {
public:
    using CompiledTemplateLoader::CompiledTemplateLoader;
    std::shared_ptr<const templating::Template> load(const Environment& env, const std::string& name) const override {
        // Counted before delegating, so a load that throws is counted too. The map is mutable
        // because load is const.
        ++loads[name];
        return CompiledTemplateLoader::load(env, name);
    }
    mutable std::map<std::string, int> loads;
};

// Rendering main.txt.jinja also loads lib.jinja through the same loader. The second get_template
// is served by the environment without asking the loader, so both counts stay at 1; a second
// environment shares the loader but not the loaded templates, which brings main.txt.jinja to 2.
TEST(TemplateStore, OneLoadPerTemplatePerEnvironment) {
    auto loader = std::make_shared<CountingLoader>(test_templates());
    Environment env(loader);
    std::string first = env.get_template("main.txt.jinja")->render(templating::Vars{});
    std::string second = env.get_template("main.txt.jinja")->render(templating::Vars{});
    EXPECT_EQ(first, "\x1b[01;1mTitle:\x1b[0m\n\n\nTrue");
    EXPECT_EQ(second, first);
    EXPECT_EQ(loader->loads, (std::map<std::string, int>{{"lib.jinja", 1}, {"main.txt.jinja", 1}}));
    Environment other(loader);
    other.get_template("main.txt.jinja")->render(templating::Vars{});
    EXPECT_EQ(loader->loads["main.txt.jinja"], 2);
}

}  // namespace
}  // namespace quvenor::reporting
