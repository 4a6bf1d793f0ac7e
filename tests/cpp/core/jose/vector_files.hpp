#pragma once

// The published JOSE and signature vectors under ../shared/vectors (moved by
// ORVANE_SHARED_DIR), read as JSON. A missing file fails the test that asked
// for it and reads as an empty object.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::core::jose {

inline nlohmann::json load_vector_json(const std::string& relative) {
    std::string dir = ORVANE_SHARED_DIR;
    if (const char* moved = std::getenv("ORVANE_SHARED_DIR"); moved != nullptr && *moved != '\0') dir = moved;
    const std::string path = dir + "/vectors/" + relative;
    std::ifstream file(path);
    if (!file) {
        ADD_FAILURE() << "missing vector file " << path;
        return nlohmann::json::object();
    }
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(text.str());
}

}  // namespace orvane::core::jose
