#pragma once
// The rule-path drivers: whole-string and sentence ITN and TN over the tagger
// registry.
#include "textnorm/common.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zov::textnorm {

struct Pretoken {
    std::string text;        // never empty
    std::string whitespace;  // "" or " "
};

std::vector<Pretoken> pretokenize(std::string_view text);
void push_detokenized(std::string& output, std::string_view whitespace, std::string_view text);

std::string normalize_inner(std::string_view text, bool keepSecond);
std::string normalize_sentence_inner(std::string_view text, std::uint32_t maxSpanTokens, bool aviation,
                                     bool keepSecond);
std::string tn_normalize(std::string_view text);
struct SpanOutput {
    std::string text;
    std::uint8_t priority;
};
std::optional<SpanOutput> tn_parse_span(std::string_view span);
std::string tn_normalize_sentence_with_max_span(std::string_view text, std::uint32_t maxSpanTokens);

}  // namespace zov::textnorm
