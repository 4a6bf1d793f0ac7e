#pragma once

#include "base/record/json_record.hpp"
#include "core/error.hpp"

namespace orvane::core {

// A JSON reader's or writer's failure as the Json error kind, with its
// position when it has one.
inline Error json_error(const base::JsonError& failure) {
    if (failure.line && failure.column) return Error::json(failure.message, *failure.line, *failure.column);
    return Error::json(failure.message);
}

}  // namespace orvane::core
