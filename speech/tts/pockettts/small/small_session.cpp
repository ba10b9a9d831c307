#include "speech/tts/pockettts/small/small_session.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/channel.hpp"
#include "platform/text/text.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/pockettts/chunk_frames.hpp"
#include "speech/tts/pockettts/synthesizer.hpp"

namespace zov::speech {

namespace S = PocketTtsSynthesizer;

namespace {

const AppLogger& smallSessionLogger() {
    static const AppLogger log("PocketTtsSmallSession");
    return log;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string defaultClean(const std::string& text) {
    std::string s = replaceAll(text, "\u2013", ",");
    s = replaceAll(std::move(s), "\u2014", ",");
    s = replaceAll(std::move(s), "\u2019", "'");
    return replaceAll(std::move(s), "\u2018", "'");
}

// A float position as slots; a value that is not a usable count reads as a full cache.
std::int64_t slotsOf(float position, std::int64_t capacity) {
    if (!std::isfinite(position) || position < 0 || position >= static_cast<float>(capacity)) return capacity;
    return static_cast<std::int64_t>(position);
}

}  // namespace

struct PocketTtsSmallSession::Core : PocketTtsSessionIO {
    std::unique_ptr<PocketTtsSmallEngine> engine;
    PocketTtsSmallConstants constants;
    PocketTtsSmallEngine::Fp16Snapshot voiceSnapshot;
    std::int64_t voicePosition = 0;
    float temperature = 0;
    SeededRNG rng{0};
    TextNormalizer textNormalizer;

    Core(std::unique_ptr<PocketTtsSmallEngine> e, PocketTtsSmallConstants c) : engine(std::move(e)), constants(std::move(c)) {}

    void generateLoop();
    void generateChunk(const S::TextChunk& chunk, std::int64_t i, std::int64_t n, std::int64_t utterance);
};

void PocketTtsSmallSession::Core::generateLoop() {
    const PocketTtsSmallStateInfo& state = constants.state();
    std::int64_t utterance = 0;
    try {
        for (;;) {
            std::optional<std::string> text;
            try {
                text = texts.receive(cancelled);
            } catch (const Cancelled&) {
                break;
            }
            if (!text) break;
            const std::string cleaned = text::trim(textNormalizer ? textNormalizer(*text) : defaultClean(*text));
            if (cleaned.empty()) continue;
            const std::int64_t limit = S::effectiveMaxTokensPerChunk(512, voicePosition, state.kvCacheLen);
            const auto chunks = S::chunkTextWithMetadata(
                cleaned, constants.tokenizer(), limit,
                std::min<std::int64_t>(limit, PocketTtsConstants::preferredTokensPerChunk), voicePosition,
                PocketTtsLanguage::english, state.kvCacheLen);
            smallSessionLogger().info("Small session enqueued '" + cleaned + "', " + std::to_string(chunks.size()) + " chunk(s)");
            engine->beginUtterance();
            const auto count = static_cast<std::int64_t>(chunks.size());
            for (std::int64_t i = 0; i < count && !cancelled.isCancelled(); ++i)
                generateChunk(chunks[static_cast<std::size_t>(i)], i, count, utterance);
            ++utterance;
        }
        frames->finish();
    } catch (...) {
        frames->fail(std::current_exception());
    }
}

void PocketTtsSmallSession::Core::generateChunk(const S::TextChunk& chunk, std::int64_t i, std::int64_t n,
                                                std::int64_t utterance) {
    const PocketTtsSmallArch& arch = constants.arch();
    const std::int64_t cacheLen = constants.state().kvCacheLen;
    const auto prepared = S::normalizeText(chunk.text, chunk.isMidSentence, PocketTtsLanguage::english);
    const auto ids =
        prepared.text.empty() ? std::vector<std::int64_t>{} : constants.tokenizer().encode(prepared.text);
    engine->reset(voiceSnapshot);
    engine->prefill(constants.embed(ids), static_cast<std::int64_t>(ids.size()));
    const std::int64_t position = slotsOf(engine->position(), cacheLen);
    smallSessionLogger().info("Small chunk " + std::to_string(i) + ": '" + prepared.text + "' (" + std::to_string(ids.size()) +
                  " tokens, KV at " + std::to_string(position) + ")");
    const S::ChunkBudget budget(position, cacheLen, S::estimateMaxFrames(prepared.text),
                                prepared.framesAfterEos + arch.framesAfterEosExtra(), arch.eosThreshold,
                                arch.minFramesBeforeEos);
    const auto ramp = arch.fadeInRamp(constants.describedMemory().allocator<float>("the fade-in ramp"));
    std::vector<float> sequence = constants.bosEmbedding();
    const auto eosStep = S::runChunkFrames(
        budget, cancelled,
        [&](std::int64_t) {
            return engine->generateDecodeFrame(sequence, S::flowNoise(rng, temperature, std::size_t(arch.ldim)));
        },
        [&](PocketTtsSmallEngine::Frame frame, std::int64_t k) {
            // Every chunk's first frame is faded in.
            if (k == 0)
                for (std::size_t j = 0; j < std::min(ramp.size(), frame.audio.size()); ++j) frame.audio[j] *= ramp[j];
            frames->send(S::AudioFrame{std::move(frame.audio), k, i, n, utterance});
            sequence = std::move(frame.latent);
        },
        [&](std::int64_t k) { smallSessionLogger().info("Small chunk " + std::to_string(i) + " EOS at step " + std::to_string(k)); });
    if (cancelled.isCancelled()) return;
    S::checkChunkFinished(budget, eosStep);
    if (!eosStep)
        smallSessionLogger().warning("Small chunk " + std::to_string(i) + " reached the frame limit (" +
                         std::to_string(budget.budget) + ") without EOS");
}

PocketTtsSmallSession::PocketTtsSmallSession(std::unique_ptr<PocketTtsSmallEngine> engine,
                                             PocketTtsSmallConstants constants,
                                             PocketTtsSmallEngine::Fp16Snapshot voiceSnapshot,
                                             std::int64_t voicePosition, float temperature, SeededRNG rng,
                                             TextNormalizer textNormalizer)
    : core_(std::make_shared<Core>(std::move(engine), std::move(constants))), runner_(core_) {
    core_->voiceSnapshot = std::move(voiceSnapshot);
    core_->voicePosition = voicePosition;
    core_->temperature = temperature;
    core_->rng = rng;
    core_->textNormalizer = std::move(textNormalizer);
}

FrameStream PocketTtsSmallSession::frames() { return runner_.frames(); }
void PocketTtsSmallSession::enqueue(std::string text) { runner_.enqueue(std::move(text)); }
void PocketTtsSmallSession::finish() { runner_.finish(); }
void PocketTtsSmallSession::cancel() { runner_.cancel(); }
void PocketTtsSmallSession::start() { runner_.start([core = core_] { core->generateLoop(); }); }

}  // namespace zov::speech
