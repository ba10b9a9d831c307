#pragma once
// The process-wide list of caller-taught rewrites (spoken form to written
// form), consulted first by both ITN drivers.
#include "textnorm/common.hpp"

#include <cstddef>
#include <string_view>

namespace zov::textnorm::custom_rules {

void add_rule(std::string_view spoken, std::string_view written);
bool remove_rule(std::string_view spoken);
void clear_rules();
std::size_t rule_count();
// The custom rules tagger: the written form of the rule whose spoken form is
// the whole (lower-cased, trimmed) text.
Tag parse(std::string_view text);

}  // namespace zov::textnorm::custom_rules
