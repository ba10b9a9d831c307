#include "speech/asr/transcribelite/result.hpp"

#include <nlohmann/json.hpp>

namespace zov::speech {

namespace {

std::string joined(const std::vector<NemotronTranscribeLiteWord>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w.text;
    }
    return out;
}

}  // namespace

void to_json(nlohmann::json& j, const NemotronTranscribeLiteWord& w) {
    j = nlohmann::json{{"text", w.text}, {"start", w.start}};
    if (w.speaker) j["speaker"] = *w.speaker;
}

void from_json(const nlohmann::json& j, NemotronTranscribeLiteWord& w) {
    w.text = j.at("text").get<std::string>();
    w.start = j.at("start").get<double>();
    w.speaker.reset();
    if (auto it = j.find("speaker"); it != j.end() && !it->is_null()) w.speaker = it->get<int>();
}

std::string NemotronTranscribeLiteResult::Turn::text() const { return joined(words); }

std::string NemotronTranscribeLiteResult::text() const { return joined(words); }

std::vector<NemotronTranscribeLiteResult::Turn> NemotronTranscribeLiteResult::turns() const {
    std::vector<Turn> out;
    for (const auto& w : words) {
        if (out.empty() || out.back().speaker != w.speaker) out.push_back({w.speaker, w.start, {}});
        out.back().words.push_back(w);
    }
    return out;
}

}  // namespace zov::speech
