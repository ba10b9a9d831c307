#pragma once
// The word pass of the Tivra normaliser: numbers, money, ranges, digit runs,
// codes, addresses, abbreviations and symbols, word by word. Every rewrite
// gives a replacement text or nothing (the next rewrite is tried).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov::speech {

// Words of the character-pass buffer, from the current position on.
using TivraWords = std::span<const std::u32string_view>;

namespace TivraTopLevelDomains {
// Upper-case ASCII labels, internationalised ones in their "XN--" form.
const std::vector<std::string_view>& all();
bool contains(std::u32string_view label);
}  // namespace TivraTopLevelDomains

namespace TivraTextRewriter {

enum class Currency { dollar, euro, pound, yen, cent };
std::string_view singular(Currency c);
std::string_view plural(Currency c);

struct BodyAndSuffix {
    std::u32string_view body;
    std::u32string_view suffix;
};
// Trailing run of ! ? . : , ; and the ellipsis sign.
bool isPunctuation(char32_t c);
BodyAndSuffix splitSuffix(std::u32string_view word);
std::optional<std::u32string> suffix(std::u32string_view s);

std::string spell(std::u32string_view s);
std::optional<std::pair<std::string, std::u32string>> numberWords(std::u32string_view s);
std::optional<std::string> range(std::u32string_view word);
std::optional<std::string> numbers(std::u32string_view word);
std::optional<std::pair<Currency, std::u32string_view>> splitSymbol(std::u32string_view s);
std::optional<std::pair<std::u32string_view, std::string>> splitScale(std::u32string_view s);
std::optional<std::string> withScale(std::u32string_view number, std::string_view scale, Currency currency);
std::optional<std::string> withCents(std::u32string_view number, Currency currency);
std::optional<std::string> currency(std::u32string_view word);
std::optional<std::pair<std::string, std::size_t>> scaled(TivraWords words);
std::optional<std::pair<std::string, std::size_t>> digitRun(TivraWords words);
std::optional<std::pair<std::string, std::size_t>> endingIn(const std::string* previous, TivraWords words);

std::string rewriteText(std::u32string_view buffer);
std::optional<std::string> dashedDigits(std::u32string_view word);
bool looksLikeDate(const std::vector<std::u32string>& pieces);
std::optional<std::string> emails(std::u32string_view word);
std::optional<std::string> urls(std::u32string_view word);
void speakAddressPart(std::u32string_view s, std::vector<std::string>& into);
std::string spellShort(std::u32string_view s);
std::optional<std::string> abbreviations(std::u32string_view word);
std::optional<std::string> elongations(std::u32string_view word);
std::optional<std::vector<std::u32string>> splitSlash(std::u32string_view word);
std::string spellSymbols(std::u32string_view word);

}  // namespace TivraTextRewriter

}  // namespace zov::speech
