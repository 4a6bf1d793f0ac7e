#pragma once

// The published vectors and samples the tests read from ../shared beside the
// project (moved by the ORVANE_SHARED_DIR environment variable). They are
// never copied into the project.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::fixtures {

inline std::filesystem::path shared_dir() {
    if (const char* moved = std::getenv("ORVANE_SHARED_DIR"); moved != nullptr && *moved != '\0') return moved;
    return ORVANE_SHARED_DIR;
}

// A whole file, bytes unchanged; a missing one reads as empty.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A JSON file under vectors/. A missing file fails the test that asked for it
// and reads as an empty object.
inline nlohmann::json load_vector_json(const std::string& relative) {
    const std::filesystem::path path = shared_dir() / "vectors" / relative;
    if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << "missing vector file " << path;
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(read_file(path));
}

}  // namespace orvane::fixtures
