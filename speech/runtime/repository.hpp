#pragma once
// The fixed list of model repositories the speech package can fetch from the
// model hub: where each one's files live on the hub and on disk.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::speech {

class Repo {
public:
    enum Case : int {
        peltoForms,
        vad,
        localVqe,
        parakeetV3,
        parakeetRedux,
        parakeetUltra,
        tivra2,
        tivra25,
        lumra3,
        lumra3Clean,
        parakeetV2,
        parakeetCtc110m,
        parakeetCtc06b,
        senseVoiceSmall,
        nemotron35TranscribeLite,
        lfm3Audio,
        lfm3AudioCoreAI,
        campPlus,
        fsmnVad,
        paraformerLargeZh,
        parakeetJa,
        parakeetEou160,
        parakeetEou320,
        parakeetEou1280,
        nemotronStreaming2240,
        nemotronStreaming1120,
        nemotronStreaming560,
        parakeetUnified,
        nemotronUnified,
        nemotronMultilingual,
        diarizer,
        kokoro,
        kokoroAne,
        kokoroAneZh,
        kokoroAneJa,
        sortformer,
        nemotron3Diarization,
        lseendAmi,
        lseendCallHome,
        lseendDihard2,
        lseendDihard3,
        pocketTts,
        multilingualG2p,
        parakeetTdtCtc110m,
        cohereTranscribeCoreml,
        canary1bV2,
        styletts2,
        supertonic3,
        neuTts,
        luxtts,
        norvuMicro,
        norvuNano,
        orvelInt8,
        orvelFp32,
        orvelV12Int8,
        orvelV12Fp32,
        chatterbox,
        chatterboxNano,
    };

    constexpr Repo(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }
    constexpr Case value() const { return case_; }

    // The case whose raw value equals the text exactly.
    static std::optional<Repo> fromRawValue(std::string_view text);
    static const std::vector<Repo>& allCases();

    const std::string& rawValue() const;
    const std::string& name() const;
    const std::string& remotePath() const;
    const std::string& folderName() const;
    const std::optional<std::string>& subPath() const;
    const std::string& revision() const;

private:
    Case case_;
};

// The three encoder builds of the Parakeet TDT v3 repository.
class ParakeetEncoderPrecision {
public:
    enum Case : int { int8, int8V2, int4 };
    constexpr ParakeetEncoderPrecision(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }
    static std::optional<ParakeetEncoderPrecision> fromRawValue(std::string_view text);
    static const std::vector<ParakeetEncoderPrecision>& allCases();
    std::string rawValue() const;
    std::string encoderFileName() const;

private:
    Case case_;
};

}  // namespace zov::speech

template <>
struct std::hash<zov::speech::Repo> {
    std::size_t operator()(zov::speech::Repo r) const noexcept { return std::hash<std::string>()(r.rawValue()); }
};
