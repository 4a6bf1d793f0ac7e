#pragma once

// The published vectors and samples kept with the tests in tests/vectors (their
// sources and licences are in its README). The path is fixed at build time, so
// every program reads the copy in the source tree it was built from.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::fixtures {

inline std::filesystem::path vectors_dir() { return ORVANE_VECTORS_DIR; }

// A whole file, bytes unchanged. A file that cannot be opened throws, which
// fails the test that asked for it: read as empty, a missing vector would let
// a suite pass on nothing.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read vector file " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A JSON file under tests/vectors, named relative to it.
inline nlohmann::json load_vector_json(const std::string& relative) {
    return nlohmann::json::parse(read_file(vectors_dir() / relative));
}

}  // namespace orvane::fixtures
