// The C entry points: argument checks, result ownership, and a wall that no
// C++ exception crosses.
#include "lexiform.h"

#include "textnorm/custom_rules.hpp"
#include "textnorm/rules.hpp"

#include "platform/text/text.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#ifdef LEXIFORM_HAS_GRAMMAR
#include "textnorm/grammar/grammar_normalizer.hpp"
#endif

namespace {

std::optional<std::string_view> input(const char* text) {
    if (!text) return std::nullopt;
    std::string_view s(text);
    if (!zov::text::isValidUtf8(s)) return std::nullopt;
    return s;
}

char* output(const std::string& s) {
    if (s.find('\0') != std::string::npos) return nullptr;
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return out;
}

template <class Fn>
char* guarded(const char* text, Fn fn) {
    try {
        auto s = input(text);
        if (!s) return nullptr;
        return output(fn(*s));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

extern "C" {

char* nemo_normalize(const char* text) {
    return guarded(text, [](std::string_view s) { return zov::textnorm::normalize_inner(s, false); });
}

char* nemo_normalize_sentence(const char* text) {
    return guarded(text, [](std::string_view s) { return zov::textnorm::normalize_sentence_inner(s, 16, false, false); });
}

char* nemo_normalize_sentence_with_options(const char* text, int32_t aviation, uint32_t max_span_tokens,
                                           int32_t keep_second) {
    return guarded(text, [&](std::string_view s) {
        return zov::textnorm::normalize_sentence_inner(s, max_span_tokens == 0 ? 16 : max_span_tokens, aviation != 0,
                                                       keep_second != 0);
    });
}

char* nemo_tn_normalize(const char* text) {
    return guarded(text, [](std::string_view s) { return zov::textnorm::tn_normalize(s); });
}

char* nemo_tn_normalize_sentence(const char* text) {
    return guarded(text, [](std::string_view s) { return zov::textnorm::tn_normalize_sentence_with_max_span(s, 16); });
}

char* nemo_tn_fst(const char* text, const char* lang) {
    try {
        if (!lang || std::strlen(lang) != 2) return nullptr;
        std::string_view code(lang, 2);
        static const std::string_view accepted[] = {"en", "zh", "ja", "fr", "es", "de", "hi"};
        bool ok = false;
        for (auto a : accepted) ok |= a == code;
        if (!ok) return nullptr;
        auto s = input(text);
        if (!s) return nullptr;
#ifdef LEXIFORM_HAS_GRAMMAR
        auto r = zov::textnorm::grammarNormalize(*s, code);
        if (!r) return nullptr;
        return output(*r);
#else
        return nullptr;  // the grammar path is not built into this library
#endif
    } catch (...) {
        return nullptr;
    }
}

void nemo_add_rule(const char* spoken, const char* written) {
    try {
        auto s = input(spoken);
        auto w = input(written);
        if (!s || !w) return;
        zov::textnorm::custom_rules::add_rule(*s, *w);
    } catch (...) {
    }
}

int32_t nemo_remove_rule(const char* spoken) {
    try {
        auto s = input(spoken);
        if (!s) return 0;
        return zov::textnorm::custom_rules::remove_rule(*s) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void nemo_clear_rules(void) {
    try {
        zov::textnorm::custom_rules::clear_rules();
    } catch (...) {
    }
}

uint32_t nemo_rule_count(void) {
    try {
        std::size_t n = zov::textnorm::custom_rules::rule_count();
        return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    } catch (...) {
        return 0;
    }
}

const char* nemo_version(void) { return "0.3.0"; }

void nemo_free_string(char* s) { std::free(s); }

}  // extern "C"
