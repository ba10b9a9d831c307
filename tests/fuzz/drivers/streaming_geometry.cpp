// Files other than LS-EEND's that decide a streaming geometry, each read and
// then walked as a stream would: the Nemotron and multilingual streaming
// metadata (mel frames of the input's audio, chunk by chunk), LFM3's pack
// configuration (its call plans) and a PocketTTS small pack's arch.json and
// pocket_state.json (the Mimi phase of frame after frame). The first byte
// picks the reader; the rest is its file, then "\n--\n" and 16-bit audio.
#include <exception>
#include <vector>

#include "speech/asr/lfm3/pack_config.hpp"
#include "speech/asr/multilingual/config.hpp"
#include "speech/asr/streaming/nemotron/config.hpp"
#include "speech/asr/streaming/nemotron/mel_extractor.hpp"
#include "speech/tts/pockettts/small/small_constants.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/drivers/scratch.hpp"

namespace zov::fuzz {

namespace {

// The audio in chunks of the configuration's length, the last one padded.
template <class Config>
void melChunks(const Config& c, std::string_view audioBytes) {
    auto audio = samplesOf(audioBytes);
    const speech::NemotronMelExtractor extractor(static_cast<int>(c.melFeatures));
    const auto chunk = static_cast<std::size_t>(c.chunkSamples());
    for (std::size_t at = 0; at < audio.size(); at += chunk) {
        std::vector<float> part(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + chunk)));
        part.resize(chunk, 0.0f);
        (void)extractor.melSpectrogram(part);
    }
}

}  // namespace

int streamingGeometry(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = select(data, size, 4);
    try {
        switch (selector) {
            case 0: {
                const auto p = parts(rest, 2);
                melChunks(speech::NemotronStreamingConfig::fromJSON(std::string(p[0])), p[1]);
                break;
            }
            case 1: {
                const auto p = parts(rest, 2);
                const auto c = speech::NemotronMultilingualStreamingConfig::fromJSON(std::string(p[0]));
                (void)c.promptId("pt-BR");
                melChunks(c, p[1]);
                break;
            }
            case 2: {
                const auto c = speech::LFM3AudioPackConfig::parse(std::string(rest));
                for (const auto& plan : c.callPlans()) (void)plan.calls.size();
                break;
            }
            default: {
                // arch.json, pocket_state.json
                const auto p = parts(rest, 2);
                ScratchFolder folder;
                folder.write("arch.json", p[0]);
                folder.write("pocket_state.json", p[1]);
                const auto arch = speech::PocketTtsSmallArch::load(folder.path());
                const auto state = speech::PocketTtsSmallStateInfo::load(folder.path());
                (void)arch.fadeInRamp();
                for (std::int64_t frame = 0; frame < 4 * state.mimiPhases + 8 && frame < 4096; ++frame)
                    (void)state.mimiPhase(frame);
                break;
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
