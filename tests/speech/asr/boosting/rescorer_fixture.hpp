#pragma once
// A letters-only CTC tokenizer and log-probability matrices "spoken" from
// text, so rescoring can be checked on hand-made acoustics.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/asr/boosting/rescorer.hpp"

namespace zov::speech::testing {

// ids: a..z = 0..25, "▁" = 26, "'" = 27, "<unk>" = 28; blank = 29.
inline constexpr int kBlank = 29;
inline constexpr int kWidth = 30;
inline constexpr double kFrame = 0.08;

inline std::filesystem::path writeLetterTokenizer(const std::filesystem::path& dir) {
    nlohmann::json vocab = nlohmann::json::object();
    for (int i = 0; i < 26; ++i) vocab[std::string(1, static_cast<char>('a' + i))] = i;
    vocab["\xE2\x96\x81"] = 26;
    vocab["'"] = 27;
    vocab["<unk>"] = 28;
    nlohmann::json doc = {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}};
    std::filesystem::create_directories(dir);
    atomicWriteFile(dir / "tokenizer.json", doc.dump());
    return dir;
}

inline std::vector<float> emitting(int id) {
    // Peaky like a real CTC head: the emitted piece takes nearly everything.
    std::vector<float> f(kWidth, std::log(0.001f / (kWidth - 1)));
    f[static_cast<std::size_t>(id)] = std::log(0.999f);
    return f;
}

// Builds the matrix of what was spoken and the recogniser's token timings of
// what was written: one entry per word, (written, spoken).
struct Utterance {
    LogProbMatrix logProbs;
    std::vector<TokenTiming> tokens;
    std::string text;
};

inline Utterance speak(const CtcTokenizer& tok, const std::vector<std::pair<std::string, std::string>>& words,
                       float confidence = 0.5f) {
    Utterance u;
    auto blank = [&](int n) {
        for (int i = 0; i < n; ++i) u.logProbs.push_back(emitting(kBlank));
    };
    blank(3);
    for (const auto& [written, spoken] : words) {
        const auto start = static_cast<double>(u.logProbs.size()) * kFrame;
        for (int id : tok.encode(spoken)) {
            u.logProbs.push_back(emitting(id));
            blank(1);
        }
        const auto end = static_cast<double>(u.logProbs.size()) * kFrame;
        u.tokens.push_back({"\xE2\x96\x81" + written, 0, start, end, confidence});
        if (!u.text.empty()) u.text += ' ';
        u.text += written;
        blank(2);
    }
    blank(3);
    return u;
}

inline CtcKeywordSpotter bareSpotter() { return CtcKeywordSpotter(CtcModels{}, kBlank); }

inline CustomVocabularyContext vocabularyOf(const CtcTokenizer& tok, const std::vector<std::string>& texts) {
    CustomVocabularyContext ctx;
    for (const auto& t : texts)
        ctx.terms.emplace_back(t, std::nullopt, std::nullopt, std::nullopt, tok.encode(t));
    return ctx;
}

}  // namespace zov::speech::testing
