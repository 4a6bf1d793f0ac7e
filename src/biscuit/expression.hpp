#pragma once

// Evaluation of expression programs. Internal to the library.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "biscuit/datalog.hpp"

namespace re2 {
class RE2;
}

namespace biscuit {

// Compiled patterns of `matches`, reused across evaluations. Patterns are
// compiled by RE2, whose matching time is linear in the input: a hostile
// pattern cannot make it backtrack.
class RegexCache {
public:
    RegexCache();
    ~RegexCache();
    RegexCache(const RegexCache&) = delete;
    RegexCache& operator=(const RegexCache&) = delete;

    std::expected<const re2::RE2*, Error> get(const std::string& pattern);

private:
    std::unordered_map<std::string, std::unique_ptr<re2::RE2>> patterns_;
};

// The values bound to a rule's variables, by name.
struct Bindings {
    std::span<const std::string_view> names;
    std::span<const Term* const> values;

    const Term* find(std::string_view name) const {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return values[i];
            }
        }
        return nullptr;
    }
};

// Runs the program; it must leave exactly one boolean. Every failure (type,
// overflow, division by zero, bad pattern, unbound variable, malformed
// program) is an error, never `false`: callers must not treat a failure as a
// non-match, or a deny policy could be skipped.
std::expected<bool, Error> evaluate_condition(const Expression& expression, const Bindings& bindings,
                                              RegexCache& regexes);

// Runs the program and returns its single value, whatever its type.
std::expected<Term, Error> evaluate(const Expression& expression, const Bindings& bindings, RegexCache& regexes);

}  // namespace biscuit
