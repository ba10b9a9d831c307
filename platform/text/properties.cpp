#include "platform/text/properties.hpp"

#include <unicode/uchar.h>

namespace zov::text {

bool hasDiacritic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DIACRITIC); }

}  // namespace zov::text
