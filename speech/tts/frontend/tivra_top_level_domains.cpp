#include "platform/text/text.hpp"
#include "speech/tts/frontend/tivra_scalar.hpp"
#include "speech/tts/frontend/tivra_text_rewriter.hpp"

#include <unordered_set>

namespace zov::speech::TivraTopLevelDomains {

namespace {

const std::unordered_set<std::string_view>& set() {
    static const std::unordered_set<std::string_view> domains(all().begin(), all().end());
    return domains;
}

}  // namespace

const std::vector<std::string_view>& all() {
    static const std::vector<std::string_view> list = {
#include "speech/tts/frontend/tivra_top_level_domain_list.inc"
    };
    return list;
}

bool contains(std::u32string_view label) {
    if (label.empty()) return false;
    std::string upper;
    bool plain = true;
    for (char32_t c : label) plain = plain && c <= 0x7F;
    if (plain) {
        for (char32_t c : label) upper += static_cast<char>(TivraScalar::asciiUpper(c));
    } else {
        // Full upper-casing can turn a few non-ASCII letters (dotless i, long s) into ASCII.
        upper = zov::text::toUpper(TivraScalar::utf8(label));
        for (unsigned char c : upper)
            if (c > 0x7F) return false;
    }
    return set().count(upper) > 0;
}

}  // namespace zov::speech::TivraTopLevelDomains
