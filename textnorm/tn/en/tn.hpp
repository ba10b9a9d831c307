#pragma once
// English text normalisation (written form to spoken form): the number-word
// builders and every tagger of the rule path.
#include "textnorm/common.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::textnorm::tn::en {

// Number words.
std::string spell_digits(std::string_view text);
std::string chunk_to_words(std::uint32_t n);  // n < 2000
std::string number_to_words(std::int64_t n);
// nullopt for values of 2 x 10^21 and above, which the word tables cannot say.
std::optional<std::string> number_to_words_and(u128 n);

namespace cardinal {
Tag parse(std::string_view span);
}

namespace ordinal {
std::string cardinal_to_ordinal(std::string_view words);
std::string number_to_ordinal_words(std::int64_t n);
Tag parse(std::string_view span);
}  // namespace ordinal

namespace decimal {
Tag parse(std::string_view span);
}

namespace fraction {
Tag parse(std::string_view span);
Tag parse_simple(std::string_view text, bool sayAHalf);
}  // namespace fraction

namespace money {
Tag parse(std::string_view span);
std::string amount_words(std::int64_t n);
}  // namespace money

namespace measure {
struct UnitInfo {
    std::string_view singular;
    std::string_view plural;
};
Tag parse(std::string_view span);
const UnitInfo* find_unit(std::string_view key);
}  // namespace measure

namespace math {
Tag parse(std::string_view span);
}
namespace range {
Tag parse(std::string_view span);
}

namespace date {
Tag parse(std::string_view span);
std::string verbalize_year(std::uint32_t year);
std::optional<std::string> parse_month(std::string_view text);
std::optional<std::uint32_t> parse_day(std::string_view text);
std::string ordinal_word(std::uint32_t day);
std::optional<std::string> month_num_name(std::uint32_t month);
std::optional<std::string> parse_word_date(std::string_view text);
std::optional<std::string> parse_year_field(std::string_view text);
std::string with_year(std::string_view date, const std::optional<std::string>& year, bool comma);
}  // namespace date

namespace time {
Tag parse(std::string_view span);
std::string spell_hour_minute(std::uint32_t h, std::uint32_t m, bool oclock);
std::optional<std::uint32_t> parse_u32(std::string_view text);
}  // namespace time

namespace electronic {
Tag parse(std::string_view span);
}
namespace telephone {
Tag parse(std::string_view span);
std::vector<std::string> split_phone_groups(std::string_view text);
std::string spell_digit_group(std::string_view digits);
}  // namespace telephone
namespace serial {
Tag parse(std::string_view span);
}
namespace address {
Tag parse(std::string_view span);
std::string read_house_number(std::uint32_t n);
}  // namespace address
namespace roman {
Tag parse(std::string_view span);
}
namespace whitelist {
Tag parse(std::string_view span);
}
namespace word {
Tag parse(std::string_view span);
}

}  // namespace zov::textnorm::tn::en
