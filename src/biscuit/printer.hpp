#pragma once

#include <string>

#include "biscuit/datalog.hpp"

namespace biscuit {

// Datalog text in the format's canonical layout, which the parser reads back.
std::string to_text(const Term& term);
std::string to_text(const Predicate& predicate);
std::string to_text(const Fact& fact);
std::string to_text(const Expression& expression);
std::string to_text(const Scope& scope);
std::string to_text(const Rule& rule);
std::string to_text(const Check& check);
std::string to_text(const Policy& policy);
// Block code: the default trust, facts, rules and checks, each ended by ";\n".
std::string to_text(const BlockContent& block);

}  // namespace biscuit
