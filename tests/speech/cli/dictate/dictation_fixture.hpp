#pragma once
// Shared by the dictation tests: stand-in models published on a loopback hub
// (tone-coded Parakeet TDT v3, the energy voice-activity model and tone CTC
// models) and tone recordings spelled letter by letter. The TDT vocabulary
// spells with the CTC letters, except that it hears "k" as "c", so a
// vocabulary has something to mend.
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/tdt/models.hpp"
#include "tests/plugins/energy_vad.hpp"
#include "tests/plugins/tdt_tone_bundles.hpp"
#include "tests/plugins/tone_coding.hpp"
#include "tests/speech/asr/boosting/ctc_tone.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::test::dictation {

namespace tone = zov::testing::tone;

inline const std::string kLetters = "abcdeghijklnoprstuvy";  // token ids 2 ... 21; id 1 starts a word
inline constexpr int kWordStart = 1;

inline int letterId(char c) { return static_cast<int>(kLetters.find(c)) + 2; }

// Token ids of a text: a word start before each word, then its letters.
inline std::vector<int> spell(const std::string& text) {
    std::vector<int> ids;
    bool startOfWord = true;
    for (char c : text) {
        if (c == ' ') {
            startOfWord = true;
            continue;
        }
        if (startOfWord) ids.push_back(kWordStart);
        startOfWord = false;
        ids.push_back(letterId(c));
    }
    return ids;
}

// One 80 ms frame per token, with `gap` silent frames after each (the CTC
// models need a gap between repeated letters).
inline std::vector<float> speak(const std::string& text, int gap = 0) {
    std::vector<std::optional<int>> frames;
    for (int id : spell(text)) {
        frames.push_back(id);
        for (int g = 0; g < gap; ++g) frames.push_back(std::nullopt);
    }
    return tone::synthesize(frames);
}

inline std::vector<float> silence(std::size_t samples) { return std::vector<float>(samples, 0.0f); }

inline void append(std::vector<float>& to, const std::vector<float>& more) { to.insert(to.end(), more.begin(), more.end()); }

inline const std::string kFirstPhrase = "hello there good people";
inline const std::string kSecondPhrase = "see you soon";

// Appends `phrase` after at least 1.5 s of silence, where its lead-in falls
// on the 80 ms frame grid (the voice-activity step that hears it first is a
// multiple of five), so its utterance is cut on a frame boundary as one that
// starts the stream is.
inline void appendAfterPause(std::vector<float>& audio, const std::vector<float>& phrase) {
    std::size_t at = 20480;
    while (at < audio.size() + 24000) at += 20480;
    audio.resize(at, 0.0f);
    append(audio, phrase);
}

// Two phrases with at least 1.5 s of silence between them and 2 s after
// (enough for the end of speech to be heard before any finish).
inline std::vector<float> twoPhrases() {
    std::vector<float> audio = silence(2 * tone::kFrameSamples);
    append(audio, speak(kFirstPhrase));
    appendAfterPause(audio, speak(kSecondPhrase));
    append(audio, silence(32000));
    return audio;
}

inline std::string base64Of(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
    std::string bytes((end - begin) * 4, '\0');
    std::memcpy(bytes.data(), samples.data() + begin, bytes.size());
    return base64Encode(bytes);
}

inline std::map<long long, std::string> tdtPieces() {
    std::map<long long, std::string> pieces{{kWordStart, "\xE2\x96\x81"}};
    for (char c : kLetters) pieces[letterId(c)] = std::string(1, c == 'k' ? 'c' : c);
    return tone::fullVocabulary(8192, pieces);
}

inline void publishRecogniser(TestHub& hub) {
    tone::RepositorySpec spec;
    spec.vocabulary = tdtPieces();
    const speech::Repo repo = speech::AsrModelVersion(speech::AsrModelVersion::v3).repo();
    const std::string prefix = repo.subPath() ? *repo.subPath() + "/" : "";
    for (const auto& [path, content] : tone::repositoryFiles(spec))
        hub.addFile(repo.remotePath(), prefix + path, content, path.ends_with(".bin"));
}

inline void publishVoiceActivity(TestHub& hub) {
    hub.addBundle("PexlaInference/silero-vad-coreml", "silero-vad-unified-256ms-v6.2.1.mlmodelc", energyVadMetadata());
}

inline const std::string kCtcRepo = "PexlaInference/parakeet-ctc-110m-coreml";

inline void publishCtc(TestHub& hub) {
    using namespace zov::speech::testing;
    hub.addBundle(kCtcRepo, "MelSpectrogram.mlmodelc", melMetadata());
    hub.addBundle(kCtcRepo, "AudioEncoder.mlmodelc", encoderMetadata(toneVocabularySize() + 1));
    hub.addFile(kCtcRepo, "vocab.json", toneVocabJson().dump(), false);
    hub.addFile(kCtcRepo, "tokenizer.json", toneTokenizerJson().dump(), false);
}

inline std::string pluginPath(const std::string& stem) {
    return std::string(ZOV_BINARY_DIR) + "/plugins/libzov_plugin_" + stem + ".so";
}

}  // namespace zov::test::dictation
