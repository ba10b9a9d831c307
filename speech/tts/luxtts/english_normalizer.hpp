#pragma once
// English text made ready for the LuxTTS G2P: East Asian and typographic
// punctuation to plain forms, a fixed list of abbreviations, and numbers,
// money, fractions, decimals, percentages and ordinals written out in words.
// Stateless; safe from any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::text {
class Regex;
}

namespace zov::speech::LuxTtsEnglishNormalizer {

std::string normalize(std::string_view text);
std::string mapPunctuations(std::string_view text);
std::string normalizeNumbers(std::string_view text);

// Every match of `pattern` replaced by `transform` of its group texts (index 0
// the whole match; a group that did not take part gives empty text).
std::string replace(const text::Regex& pattern, std::string_view text,
                    const std::function<std::string(const std::vector<std::string>&)>& transform);

std::string expandDollars(std::string_view amount);
std::string expandFraction(std::int64_t numerator, std::int64_t denominator);
std::string expandNumber(std::int64_t n);
std::string cardinalWords(std::int64_t n);
std::string ordinalWords(std::string_view text);
std::string ordinalize(std::string_view cardinal);

}  // namespace zov::speech::LuxTtsEnglishNormalizer
