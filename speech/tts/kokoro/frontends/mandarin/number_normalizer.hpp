#pragma once
// Numbers written with digits in Mandarin text read out in Chinese numerals:
// dates, clock times, four currencies, percentages, fractions, decimals and
// integers, each by a pattern applied in a fixed order.
#include <cstdint>
#include <string>
#include <string_view>

namespace zov::speech::MandarinNumberNormalizer {

std::string normalize(std::string_view text);
// The reading of a 64-bit integer; values of 17 digits or more digit by digit.
std::string cardinal(std::int64_t value);
// A digit string with an optional fractional part ("3.50" reads 三点五).
std::string decimal(std::string_view text);
// Digits one by one, "-" as 负 and "." as 点; other characters dropped.
std::string digitString(std::string_view text);

}  // namespace zov::speech::MandarinNumberNormalizer
