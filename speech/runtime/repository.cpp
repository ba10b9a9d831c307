#include "speech/runtime/repository.hpp"

#include <array>

namespace zov::speech {

namespace {

struct Row {
    Repo::Case repo;
    const char* rawValue;
    const char* name;
    const char* remotePath;  // nullptr: "PexlaInference/" + name
    const char* folderName;  // nullptr: name without "-coreml"
    const char* subPath;     // nullptr: the repository root
    const char* revision;
};

constexpr Row kRows[] = {
    {Repo::peltoForms, "PexlaInference/pel-to-forms-coreml", "pel-to-forms-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::vad, "PexlaInference/silero-vad-coreml", "silero-vad-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::localVqe, "PexlaInference/localvqe-coreml", "localvqe-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::parakeetV3, "PexlaInference/parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::parakeetRedux, "PexlaInference/parakeet-redux-coreml", "parakeet-redux-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::parakeetUltra, "PexlaInference/parakeet-ultra-coreml", "parakeet-ultra-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::tivra2, "PexlaInference/tivra-2-coreml", "tivra-2-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::tivra25, "Murvel-HQ/tivra-2.5-coreml", "tivra-2.5-coreml", "Murvel-HQ/tivra-2.5-coreml", nullptr, nullptr, "a042ef89966d289df295709b58ffdabb50bd2510"},
    {Repo::lumra3, "PexlaInference/lumra-3.0-coreml/lumra-3.0", "lumra-3.0-coreml", "PexlaInference/lumra-3.0-coreml", "lumra-3.0", "lumra-3.0", "main"},
    {Repo::lumra3Clean, "PexlaInference/lumra-3.0-coreml/lumra-3.0-clean", "lumra-3.0-coreml", "PexlaInference/lumra-3.0-coreml", "lumra-3.0-clean", "lumra-3.0-clean", "main"},
    {Repo::parakeetV2, "PexlaInference/parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::parakeetCtc110m, "PexlaInference/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", "PexlaInference/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", nullptr, "main"},
    {Repo::parakeetCtc06b, "PexlaInference/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", "PexlaInference/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", nullptr, "main"},
    {Repo::senseVoiceSmall, "PexlaInference/sensevoice-small-coreml", "sensevoice-small-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::nemotron35TranscribeLite, "PexlaInference/nemotron-3.5-transcribe-lite-coreml", "nemotron-3.5-transcribe-lite-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::lfm3Audio, "PexlaInference/lfm3-audio-2b-coreml", "lfm3-audio-2b-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::lfm3AudioCoreAI, "PexlaInference/lfm3-audio-2b-coreai", "lfm3-audio-2b-coreai", nullptr, nullptr, nullptr, "main"},
    {Repo::campPlus, "PexlaInference/campplus-coreml", "campplus-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::fsmnVad, "PexlaInference/fsmn-vad-coreml", "fsmn-vad-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::paraformerLargeZh, "PexlaInference/paraformer-large-zh-coreml", "paraformer-large-zh-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::parakeetJa, "PexlaInference/parakeet-0.6b-ja-coreml", "parakeet-0.6b-ja-coreml", nullptr, "parakeet-ja", nullptr, "main"},
    {Repo::parakeetEou160, "PexlaInference/parakeet-realtime-eou-120m-coreml/160ms", "parakeet-realtime-eou-120m-coreml/160ms", "PexlaInference/parakeet-realtime-eou-120m-coreml", "parakeet-eou-streaming/160ms", "160ms", "main"},
    {Repo::parakeetEou320, "PexlaInference/parakeet-realtime-eou-120m-coreml/320ms", "parakeet-realtime-eou-120m-coreml/320ms", "PexlaInference/parakeet-realtime-eou-120m-coreml", "parakeet-eou-streaming/320ms", "320ms", "main"},
    {Repo::parakeetEou1280, "PexlaInference/parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-realtime-eou-120m-coreml/1280ms", "PexlaInference/parakeet-realtime-eou-120m-coreml", "parakeet-eou-streaming/1280ms", "1280ms", "main"},
    {Repo::nemotronStreaming2240, "PexlaInference/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "PexlaInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron-streaming/2240ms", "nemotron_coreml_2240ms", "main"},
    {Repo::nemotronStreaming1120, "PexlaInference/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "PexlaInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron-streaming/1120ms", "nemotron_coreml_1120ms", "main"},
    {Repo::nemotronStreaming560, "PexlaInference/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-speech-streaming-en-0.6b-coreml/560ms", "PexlaInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron-streaming/560ms", "nemotron_coreml_560ms", "main"},
    {Repo::parakeetUnified, "PexlaInference/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::nemotronUnified, "PexlaInference/nemotron-labs-unified-asr-0.6b-coreml/coreml", "nemotron-labs-unified-asr-0.6b-coreml/coreml", "PexlaInference/nemotron-labs-unified-asr-0.6b-coreml", "nemotron-labs-unified-asr/coreml", "coreml", "main"},
    {Repo::nemotronMultilingual, "PexlaInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "PexlaInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual", nullptr, "main"},
    {Repo::diarizer, "PexlaInference/speaker-diarization-coreml", "speaker-diarization-coreml", nullptr, nullptr, nullptr, "df2625ac79a7ac6b65ad868fee6d80f320da4232"},
    {Repo::kokoro, "PexlaInference/kokoro-82m-coreml", "kokoro-82m-coreml", nullptr, "kokoro", nullptr, "main"},
    {Repo::kokoroAne, "PexlaInference/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "PexlaInference/kokoro-82m-coreml", "kokoro-82m-coreml/ANE", "ANE", "main"},
    {Repo::kokoroAneZh, "PexlaInference/kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "PexlaInference/kokoro-82m-coreml", "kokoro-82m-coreml/ANE-zh", "ANE-zh", "main"},
    {Repo::kokoroAneJa, "PexlaInference/kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "PexlaInference/kokoro-82m-coreml", "kokoro-82m-coreml/ANE-ja", "ANE-ja", "main"},
    {Repo::sortformer, "PexlaInference/diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml", "PexlaInference/diar-streaming-sortformer-coreml", "sortformer", nullptr, "main"},
    {Repo::nemotron3Diarization, "PexlaInference/nemotron-3-diarization-coreml", "nemotron-3-diarization-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::lseendAmi, "PexlaInference/ls-eend-coreml/optimized/ami", "ls-eend-coreml/optimized/ami", "PexlaInference/ls-eend-coreml", "ls-eend/ami", "optimized/ami", "main"},
    {Repo::lseendCallHome, "PexlaInference/ls-eend-coreml/optimized/ch", "ls-eend-coreml/optimized/ch", "PexlaInference/ls-eend-coreml", "ls-eend/ch", "optimized/ch", "main"},
    {Repo::lseendDihard2, "PexlaInference/ls-eend-coreml/optimized/dih2", "ls-eend-coreml/optimized/dih2", "PexlaInference/ls-eend-coreml", "ls-eend/dih2", "optimized/dih2", "main"},
    {Repo::lseendDihard3, "PexlaInference/ls-eend-coreml/optimized/dih3", "ls-eend-coreml/optimized/dih3", "PexlaInference/ls-eend-coreml", "ls-eend/dih3", "optimized/dih3", "main"},
    {Repo::pocketTts, "PexlaInference/pocket-tts-coreml", "pocket-tts-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::multilingualG2p, "PexlaInference/charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::parakeetTdtCtc110m, "PexlaInference/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml", "PexlaInference/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", nullptr, "main"},
    {Repo::cohereTranscribeCoreml, "PexlaInference/cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe-03-2026-coreml/q8", "PexlaInference/cohere-transcribe-03-2026-coreml", "cohere-transcribe/q8", "q8", "main"},
    {Repo::canary1bV2, "PexlaInference/canary-1b-v2-coreml", "canary-1b-v2-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::styletts2, "PexlaInference/StyleTTS-2-coreml/iteration_3/compiled", "StyleTTS-2-coreml/iteration_3/compiled", "PexlaInference/StyleTTS-2-coreml", "styletts2", "iteration_3/compiled", "main"},
    {Repo::supertonic3, "PexlaInference/supertonic-3-coreml", "supertonic-3-coreml", nullptr, "supertonic-3", nullptr, "main"},
    {Repo::neuTts, "PexlaInference/neutts-2e-coreml", "neutts-2e-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::luxtts, "PexlaInference/luxtts-coreml", "luxtts-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::norvuMicro, "PexlaInference/norvu-v2-coreml/micro", "norvu-v2-coreml/micro", "PexlaInference/norvu-v2-coreml", "norvu-v2-coreml/micro", "micro", "main"},
    {Repo::norvuNano, "PexlaInference/norvu-v2-coreml/nano", "norvu-v2-coreml/nano", "PexlaInference/norvu-v2-coreml", "norvu-v2-coreml/nano", "nano", "main"},
    {Repo::orvelInt8, "PexlaInference/orvel-8m-coreml/int8", "orvel-8m-coreml/int8", "PexlaInference/orvel-8m-coreml", "orvel-8m-coreml/int8", "int8", "main"},
    {Repo::orvelFp32, "PexlaInference/orvel-8m-coreml/fp32", "orvel-8m-coreml/fp32", "PexlaInference/orvel-8m-coreml", "orvel-8m-coreml/fp32", "fp32", "main"},
    {Repo::orvelV12Int8, "PexlaInference/orvel-8m-coreml/v1.2/int8", "orvel-8m-coreml/v1.2/int8", "PexlaInference/orvel-8m-coreml", "orvel-8m-coreml/v1.2/int8", "v1.2/int8", "main"},
    {Repo::orvelV12Fp32, "PexlaInference/orvel-8m-coreml/v1.2/fp32", "orvel-8m-coreml/v1.2/fp32", "PexlaInference/orvel-8m-coreml", "orvel-8m-coreml/v1.2/fp32", "v1.2/fp32", "main"},
    {Repo::chatterbox, "PexlaInference/chatterbox-multilingual-coreml", "chatterbox-multilingual-coreml", nullptr, nullptr, nullptr, "main"},
    {Repo::chatterboxNano, "PexlaInference/chatterbox-nano-coreml", "chatterbox-nano-coreml", nullptr, nullptr, nullptr, "main"},
};

constexpr std::size_t kCount = sizeof(kRows) / sizeof(kRows[0]);

struct Columns {
    std::string rawValue, name, remotePath, folderName, revision;
    std::optional<std::string> subPath;
};

std::string withoutCoreml(std::string s) {
    const std::string needle = "-coreml";
    for (auto pos = s.find(needle); pos != std::string::npos; pos = s.find(needle, pos)) s.erase(pos, needle.size());
    return s;
}

const std::array<Columns, kCount>& table() {
    static const std::array<Columns, kCount> columns = [] {
        std::array<Columns, kCount> out;
        for (std::size_t i = 0; i < kCount; ++i) {
            const Row& r = kRows[i];
            Columns& c = out[static_cast<std::size_t>(r.repo)];
            c.rawValue = r.rawValue;
            c.name = r.name;
            c.remotePath = r.remotePath ? r.remotePath : "PexlaInference/" + c.name;
            c.folderName = r.folderName ? r.folderName : withoutCoreml(c.name);
            if (r.subPath) c.subPath = r.subPath;
            c.revision = r.revision;
        }
        return out;
    }();
    return columns;
}

const Columns& columns(Repo r) { return table()[static_cast<std::size_t>(r.value())]; }

}  // namespace

std::optional<Repo> Repo::fromRawValue(std::string_view text) {
    for (Repo r : allCases())
        if (r.rawValue() == text) return r;
    return std::nullopt;
}

const std::vector<Repo>& Repo::allCases() {
    static const std::vector<Repo> all = [] {
        std::vector<Repo> v;
        for (const Row& r : kRows) v.push_back(r.repo);
        return v;
    }();
    return all;
}

const std::string& Repo::rawValue() const { return columns(*this).rawValue; }
const std::string& Repo::name() const { return columns(*this).name; }
const std::string& Repo::remotePath() const { return columns(*this).remotePath; }
const std::string& Repo::folderName() const { return columns(*this).folderName; }
const std::optional<std::string>& Repo::subPath() const { return columns(*this).subPath; }
const std::string& Repo::revision() const { return columns(*this).revision; }

std::optional<ParakeetEncoderPrecision> ParakeetEncoderPrecision::fromRawValue(std::string_view text) {
    for (auto p : allCases())
        if (p.rawValue() == text) return p;
    return std::nullopt;
}

const std::vector<ParakeetEncoderPrecision>& ParakeetEncoderPrecision::allCases() {
    static const std::vector<ParakeetEncoderPrecision> all{int8, int8V2, int4};
    return all;
}

std::string ParakeetEncoderPrecision::rawValue() const {
    switch (case_) {
    case int8: return "int8";
    case int8V2: return "int8-v2";
    case int4: return "int4";
    }
    return "int8";
}

std::string ParakeetEncoderPrecision::encoderFileName() const {
    switch (case_) {
    case int8: return "Encoder.mlmodelc";
    case int8V2: return "Encoder_v2.mlmodelc";
    case int4: return "EncoderInt4.mlmodelc";
    }
    return "Encoder.mlmodelc";
}

}  // namespace zov::speech
