#pragma once
// Further Unicode character properties, kept apart from text.hpp so that
// adding one does not rebuild every user of the common helpers.
namespace zov::text {

// The Diacritic property (combining accents, modifier letters and the like).
bool hasDiacritic(char32_t c);

}  // namespace zov::text
