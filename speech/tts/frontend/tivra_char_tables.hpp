#pragma once
// Read-only character tables of the Tivra character pass, built once on first use.
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace zov::speech::TivraCharTables {

// Accented Latin letters to their ASCII base letter (canonical decomposition),
// except the common accented letters, which pass through.
const std::unordered_map<char32_t, char32_t>& folds();
extern const std::array<std::string_view, 24> greekNames;

std::optional<char32_t> subscriptBase(char32_t c);
bool isSpaceLike(char32_t c);
std::optional<std::string_view> greek(char32_t c);
std::optional<std::string_view> symbol(char32_t c);

}  // namespace zov::speech::TivraCharTables
