#pragma once
// Renders a short text as spoken American English by a say-as kind
// ("cardinal", "date", "telephone" ...) and an optional format. Never fails:
// content a kind cannot read comes back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zov::speech::SayAsInterpreter {

std::string interpret(std::string_view content, std::string_view interpretAs,
                      const std::optional<std::string>& format = std::nullopt);

// Ordinal words of n ("twenty-first", "one hundredth"); digits + "th" when
// the spell-out has no words.
std::string ordinalWord(std::int64_t n);

}  // namespace zov::speech::SayAsInterpreter

namespace zov::speech::text_rules {

// Spaces and tabs (Unicode space separators and U+0009) removed from both ends.
std::string trimSpacesAndTabs(std::string_view s);
// An optional sign, then ASCII digits only, within 64 bits.
std::optional<std::int64_t> wholeNumber(std::string_view s);
// True when no character has a Unicode numeric value.
bool isDigitFree(std::string_view s);

}  // namespace zov::speech::text_rules
