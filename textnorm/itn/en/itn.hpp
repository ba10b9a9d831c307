#pragma once
// English inverse text normalisation (spoken form to written form): the
// number readers and every tagger of the rule path.
#include "textnorm/common.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::textnorm::itn::en {

namespace cardinal {
std::optional<char> single_digit_char(std::string_view word);
std::optional<i128> words_to_number(std::string_view text);
std::optional<i128> words_to_number_aviation(std::string_view text);
std::optional<i128> grammatical_words_to_number(const std::vector<std::string>& words);
// The word list of a text: lower-cased, split at white space, "a" and "and" dropped.
std::vector<std::string> number_words(std::string_view text);
Tag parse_with_reading(std::string_view text, std::optional<i128> (*reader)(std::string_view));
Tag parse(std::string_view span);           // ITN cardinal
Tag parse_aviation(std::string_view span);  // ITN aviation cardinal
// ITN cardinal for spans of any length: only words that form one well-formed
// number (no run of digit words), so a long span is read whole or not at all.
Tag parse_whole_number(std::string_view span);
// Lookups into the cardinal tables.
std::optional<std::int64_t> ones_value(std::string_view word);
std::optional<std::int64_t> tens_value(std::string_view word);
std::optional<i128> scale_value(std::string_view word);
}  // namespace cardinal

namespace ordinal {
Tag parse(std::string_view span);
std::string suffix_for(i128 value);
}  // namespace ordinal

namespace decimal {
Tag parse(std::string_view span);
std::optional<std::string> parse_point_decimal(std::string_view text);
}  // namespace decimal

namespace fraction {
Tag parse(std::string_view span);
}

namespace money {
Tag parse(std::string_view span);
std::optional<std::int64_t> parse_money_number(std::string_view text);
std::optional<std::string> parse_decimal_digits(std::string_view text);
}  // namespace money

namespace measure {
struct UnitMapping {
    const char* spoken;
    const char* symbol;
};
Tag parse(std::string_view span);
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text);
std::optional<std::string> get_unit_symbol(std::string_view word);
const std::vector<UnitMapping>& get_unit_mappings();
}  // namespace measure

namespace date {
Tag parse(std::string_view span);
std::optional<std::string> find_month(std::string_view word);
std::optional<std::int64_t> parse_year_number(std::string_view text);
}  // namespace date

namespace whitelist {
Tag parse(std::string_view span);
}
namespace punctuation {
Tag parse(std::string_view span);
}
namespace word {
Tag parse(std::string_view span);
}

namespace time {
Tag parse(std::string_view span);
std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period, std::string_view zone);
}  // namespace time

namespace telephone {
Tag parse(std::string_view span);
Tag parse_phone_number(std::string_view text);
Tag parse_digit_sequence_with_double(std::string_view text);
std::optional<char> word_to_digit(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_tens_word(std::string_view word);
bool should_uppercase_abbrev(std::string_view word);
}  // namespace telephone

namespace electronic {
Tag parse(std::string_view span);
std::string parse_domain_part_with_case(std::string_view text);
}  // namespace electronic

}  // namespace zov::textnorm::itn::en
