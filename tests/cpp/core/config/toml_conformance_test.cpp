// The TOML 1.0 conformance suite (toml-lang/toml-test), kept in
// tests/vectors/toml-test: every document the suite calls invalid must fail
// as a syntax fault, with a report that points at it; every valid one must
// read, or fail only because the configuration's own rules refuse what it
// holds, never as a syntax fault.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "support/core_matchers.hpp"
#include "support/vector_files.hpp"

namespace orvane::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "malformed credential claims: TOML parse error: ";

using fixtures::read_file;

fs::path suite_dir() { return fixtures::vectors_dir() / "toml-test"; }

// The documents of the suite's TOML 1.0 list under `kind` ("valid" or "invalid").
std::vector<std::string> documents(std::string_view kind) {
    std::ifstream list(suite_dir() / "files-toml-1.0.0");
    std::vector<std::string> out;
    for (std::string line; std::getline(list, line);) {
        if (line.starts_with(std::string(kind) + "/") && line.ends_with(".toml")) out.push_back(line);
    }
    return out;
}

// The causes the configuration's own rules give, as opposed to the syntax
// faults of the TOML reader.
bool is_schema_cause(std::string_view cause) {
    for (const std::string_view start :
         {"missing field `", "invalid type: ", "invalid value: ", "invalid length ", "unknown variant `"}) {
        if (cause.starts_with(start)) return true;
    }
    return false;
}

std::string_view last_line(std::string_view message) {
    if (message.ends_with('\n')) message.remove_suffix(1);
    return message.substr(message.rfind('\n') + 1);
}

TEST(TomlConformance, InvalidDocumentsFailAsSyntaxFaults) {
    const std::vector<std::string> names = documents("invalid");
    ASSERT_GE(names.size(), 400u) << "the suite is missing under " << suite_dir();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto config = OrvaneConfig::from_toml_str(read_file(suite_dir() / name));
        ASSERT_THAT(config,
                    fixtures::ErrorIs(ErrorKind::MalformedClaims,
                                      ::testing::StartsWith(std::string(kPrefix) + "TOML parse error at line ")));
        const std::string message = config.error().message();
        EXPECT_FALSE(is_schema_cause(last_line(message))) << message;
        EXPECT_TRUE(message.ends_with('\n'));
    }
}

TEST(TomlConformance, ValidDocumentsReadOrFailOnlyOnTheirContent) {
    const std::vector<std::string> names = documents("valid");
    ASSERT_GE(names.size(), 200u) << "the suite is missing under " << suite_dir();
    std::size_t loaded = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto config = OrvaneConfig::from_toml_str(read_file(suite_dir() / name));
        if (config) {
            ++loaded;
            continue;
        }
        const std::string message = config.error().message();
        EXPECT_TRUE(message.starts_with(kPrefix)) << message;
        EXPECT_TRUE(is_schema_cause(last_line(message))) << message;
    }
    // The suite's documents use none of the configuration's sections, so
    // nearly all of them must read.
    EXPECT_GE(loaded, names.size() - 5);
}

}  // namespace
}  // namespace orvane::core
