// An LS-EEND configuration loaded as the model does, then audio streamed
// through its feature provider: pieces of several sizes (some at another
// rate), every ready chunk emitted, a snapshot taken and rolled back to, the
// end drained with silence, and the stream started again. Input: the
// configuration text, "\n--\n", then the audio as 16-bit samples; each
// sample's low byte also picks the size of the piece it starts.
#include <cstdlib>
#include <exception>
#include <vector>

#include "speech/diarization/lseend/feature_provider.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/drivers/scratch.hpp"

namespace zov::fuzz {

namespace {

// The queue never reads past what it holds: a position beyond its end is a
// fault even where no sanitizer watches.
void checkQueue(const speech::LSEENDFeatureProvider& provider) {
    if (provider.unreadAudioSamples() < 0) std::abort();
}

void emitAll(speech::LSEENDFeatureProvider& provider) {
    while (provider.emitNextChunk()) checkQueue(provider);
    checkQueue(provider);
}

void stream(speech::LSEENDFeatureProvider& provider, const std::vector<float>& audio, const std::string_view bytes) {
    static constexpr double kRates[] = {8000, 16000, 44100};
    std::size_t at = 0, piece = 0;
    while (at < audio.size()) {
        const auto pick = static_cast<std::uint8_t>(bytes[2 * at]);
        const std::size_t n = std::min<std::size_t>(audio.size() - at, 1 + pick * 7u);
        const std::span<const float> part(audio.data() + at, n);
        if (piece % 3 == 2)
            provider.enqueueAudio(part, kRates[pick % 3], pick % 2 == 0);
        else
            provider.enqueueAudio(part, std::nullopt, pick % 2 == 0);
        checkQueue(provider);
        if (pick % 5 == 0) emitAll(provider);
        at += n;
        ++piece;
    }
    emitAll(provider);
}

}  // namespace

int lseendStream(const std::uint8_t* data, std::size_t size) {
    const auto p = parts(asText(data, size), 2);
    try {
        auto metadata = speech::LSEENDMetadata::decode(std::string(p[0]));
        metadata.validate();
        const auto audio = samplesOf(p[1]);
        speech::LSEENDFeatureProvider provider(metadata);
        const auto half = std::min(audio.size(), std::size_t{344});
        stream(provider, std::vector<float>(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(half)), p[1]);
        auto snapshot = provider.takeSnapshot();
        stream(provider, audio, p[1]);
        provider.rollback(std::move(snapshot), false);
        provider.drainRightContextWithSilence(true);
        emitAll(provider);
        provider.reset();
        stream(provider, audio, p[1]);
        provider.drainRightContextWithSilence(false);
        emitAll(provider);
        // A provider restored from a snapshot streams on as well.
        speech::LSEENDFeatureProvider restored(metadata, provider.takeSnapshot());
        stream(restored, audio, p[1]);
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
