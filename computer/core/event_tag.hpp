#pragma once
// The mark of zov-computer's own synthetic key events: the four characters
// "ZovD" in the event-source user-data field, first character in the most
// significant byte of the low four bytes. The program's event taps let events
// carrying it pass as synthetic.
#include <cstdint>

namespace zov::computer {

inline constexpr std::int64_t kDictationEventTag =
    (std::int64_t('Z') << 24) | (std::int64_t('o') << 16) | (std::int64_t('v') << 8) | std::int64_t('D');

}  // namespace zov::computer
