#include "speech/tts/kokoro/frontends/english/british_fallback.hpp"

#include <set>
#include <vector>

#include "platform/text/text.hpp"

namespace zov::speech::MisakiBritishFallback {

namespace {

const std::set<std::string>& vowels() {
    static const std::set<std::string> v = {"A", "I", "O", "Q", "W", "Y", "a", "æ", "e", "i", "o", "u",
                                            "ɑ", "ɒ", "ɔ", "ə", "ɛ", "ɜ", "ɪ", "ʊ", "ʌ", "ᵊ", "ᵻ", "ː"};
    return v;
}

bool isStressMark(const std::string& c) { return c == "ˈ" || c == "ˌ"; }

}  // namespace

std::string fromAmerican(std::string_view phonemes) {
    // Pass 1: symbol swaps.
    std::vector<std::string> chars = text::graphemes(text::sanitizeUtf8(phonemes));
    for (auto& c : chars) {
        if (c == "O") c = "Q";
        else if (c == "ᵻ") c = "ɪ";
        else if (c == "ɾ" || c == "T" || c == "ʔ") c = "t";
    }
    // Pass 2: an "ɹ" not before a vowel goes non-rhotic.
    std::vector<std::string> out;
    out.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] != "ɹ") {
            out.push_back(chars[i]);
            continue;
        }
        std::size_t j = i + 1;
        while (j < chars.size() && isStressMark(chars[j])) ++j;
        if (j < chars.size() && vowels().count(chars[j])) {
            out.push_back("ɹ");
            continue;
        }
        if (out.empty()) {
            out.push_back("ɹ");
            continue;
        }
        const std::string& last = out.back();
        if (last == "ɜ" || last == "ɑ" || last == "ɔ" || last == "ɛ") out.push_back("ː");
        else if (last == "ɪ" || last == "ʊ" || last == "I" || last == "W") out.push_back("ə");
        else if (last == "ə") continue;
        else out.push_back("ɹ");
    }
    // Pass 3: vowel qualities.
    std::string result;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == "æ") result += "a";
        else if (out[i] == "ɑ" && !(i + 1 < out.size() && out[i + 1] == "ː")) result += "ɒ";
        else result += out[i];
    }
    return result;
}

}  // namespace zov::speech::MisakiBritishFallback
