#include <cstring>
#include <string>

#include "lexiform.h"
#include "tests/fuzz/drivers/drivers.hpp"

namespace zov::fuzz {

int lexiform(const std::uint8_t* data, std::size_t size) {
    // First byte: which function; next four: the span limit; the rest: text
    // (cut at a NUL by the C interface).
    if (size < 5) return 0;
    std::uint32_t span = 0;
    std::memcpy(&span, data + 1, 4);
    const std::string text(reinterpret_cast<const char*>(data + 5), size - 5);
    char* out = nullptr;
    switch (data[0] % 6) {
        case 0: out = nemo_normalize(text.c_str()); break;
        case 1: out = nemo_normalize_sentence(text.c_str()); break;
        case 2:
            out = nemo_normalize_sentence_with_options(text.c_str(), static_cast<int32_t>(span & 1), span >> 1,
                                                       static_cast<int32_t>(span & 2));
            break;
        case 3: out = nemo_tn_normalize(text.c_str()); break;
        case 4: out = nemo_tn_normalize_sentence(text.c_str()); break;
        default: {
            static const char* const languages[] = {"en", "de", "es", "fr", "hi", "ja", "zh"};
            // The grammar path costs milliseconds per sentence: keep its inputs short.
            if (text.size() <= 256) out = nemo_tn_fst(text.c_str(), languages[span % 7]);
        }
    }
    nemo_free_string(out);
    return 0;
}

}  // namespace zov::fuzz
