#include "speech/asr/sensevoice/tags.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "platform/text/text.hpp"

namespace zov::speech::SenseVoiceTagScoring {

namespace {

const std::array<const char*, 9> kEmotions = {"HAPPY",     "SAD",       "ANGRY", "NEUTRAL",    "FEARFUL",
                                              "DISGUSTED", "SURPRISED", "OTHER", "EMO_UNKNOWN"};
const std::array<const char*, 11> kEvents = {"Speech", "BGM",   "Laughter", "Applause", "Cry",         "Sneeze",
                                             "Breath", "Cough", "Sing",     "Speech_Noise", "Event_UNK"};
const std::array<const char*, 6> kLanguages = {"zh", "en", "yue", "ja", "ko", "nospeech"};

std::string trimSpacesAndTabs(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

Candidates::Candidates(const Vocabulary& vocabulary) {
    std::map<std::string, int> tags;
    for (const auto& [id, piece] : vocabulary) {
        if (piece.size() <= 4 || !piece.starts_with("<|") || !piece.ends_with("|>")) continue;
        if (id < INT32_MIN || id > INT32_MAX) continue;
        // The vocabulary is ordered by id, so the first id of a name is its lowest.
        tags.try_emplace(piece.substr(2, piece.size() - 4), static_cast<int>(id));
    }
    auto group = [&](const auto& names, std::vector<Candidate>& out) {
        for (const char* name : names)
            if (auto it = tags.find(name); it != tags.end()) out.emplace_back(it->second, name);
    };
    group(kEmotions, emotion);
    group(kEvents, event);
    for (const auto& [name, id] : tags)
        if (text::toLower(name) == name && name.find("itn") == std::string::npos) language.emplace_back(id, name);
    std::sort(language.begin(), language.end());
}

std::vector<SenseVoiceTagScore> score(const std::vector<float>& row, const std::vector<Candidate>& candidates) {
    std::vector<std::pair<float, const std::string*>> kept;
    for (const auto& [id, tag] : candidates) {
        if (id < 0 || static_cast<std::size_t>(id) >= row.size()) continue;
        const float logit = row[static_cast<std::size_t>(id)];
        if (std::isfinite(logit)) kept.emplace_back(logit, &tag);
    }
    if (kept.empty()) return {};
    float m = kept.front().first;
    for (const auto& [logit, _] : kept) m = std::max(m, logit);
    double sum = 0;
    std::vector<double> e;
    for (const auto& [logit, _] : kept) {
        e.push_back(std::exp(static_cast<double>(logit - m)));
        sum += e.back();
    }
    if (!(sum > 0)) return {};
    std::vector<SenseVoiceTagScore> out;
    for (std::size_t i = 0; i < kept.size(); ++i)
        out.push_back({*kept[i].second, static_cast<float>(e[i] / sum)});
    std::stable_sort(out.begin(), out.end(),
                     [](const SenseVoiceTagScore& a, const SenseVoiceTagScore& b) { return a.probability > b.probability; });
    return out;
}

SenseVoiceTranscription parseRawText(const std::string& raw) {
    static const text::Regex tagGroup("<\\|([^|]*)\\|>");
    static const text::Regex tag("<\\|[^|]*\\|>");
    SenseVoiceTranscription out;
    for (const auto& m : tagGroup.findAll(raw)) out.tags.push_back(m.group(1));
    out.text = trimSpacesAndTabs(tag.replaceAll(raw, ""));
    for (const auto& t : out.tags) {
        if (std::find(kLanguages.begin(), kLanguages.end(), t) != kLanguages.end()) {
            out.language = t;
            break;
        }
    }
    if (!out.language && !out.tags.empty()) out.language = out.tags.front();
    return out;
}

}  // namespace zov::speech::SenseVoiceTagScoring
