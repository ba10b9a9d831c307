#include "speech/tts/luxtts/manager.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/base/util.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/tts/luxtts/continuation.hpp"
#include "speech/tts/luxtts/errors.hpp"
#include "speech/tts/luxtts/solver.hpp"

namespace zov::speech {

namespace C = LuxTtsConstants;
namespace Cn = LuxTtsContinuation;

namespace {

std::string fixed1(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Evenly spread positions for `n` extra pauses.
std::vector<double> spreadPositions(int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back((i + 0.5) / double(n));
    return out;
}

struct SpanPass {
    LuxTtsSynthesisResult result;
    Cn::SpeechRuns speech;
    int spurious = 0;
};

}  // namespace

LuxTtsManager::LuxTtsManager(std::optional<Path> directory, std::optional<std::string> variant,
                             std::optional<MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)),
      variant_(variant ? *variant : ModelNames::LuxTts::defaultVariant()),
      computeUnitsOverride_(computeUnitsOverride) {}

std::unique_ptr<LuxTtsManager> LuxTtsManager::downloadAndCreate(std::optional<Path> cacheDirectory,
                                                                std::optional<std::string> variant,
                                                                std::optional<MLComputeUnits> computeUnitsOverride,
                                                                const CancellationToken& cancel) {
    auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
    manager->initialize({}, cancel);
    return manager;
}

void LuxTtsManager::initialize(const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    std::lock_guard once(initializeMutex_);
    if (isAvailable()) return;
    auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
    store->loadIfNeeded(progressHandler, cancel);
    auto synthesizer = std::make_shared<LuxTtsSynthesizer>(store);
    {
        std::lock_guard lock(mutex_);
        store_ = store;
        synthesizer_ = synthesizer;
    }
    logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

bool LuxTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

LuxTtsManager::Ready LuxTtsManager::ready() const {
    std::lock_guard lock(mutex_);
    if (!store_ || !synthesizer_) throw LuxTtsError::notInitialized();
    return {store_, synthesizer_};
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2p() {
    std::lock_guard lock(initializeMutex_);
    if (!g2p_) g2p_ = std::make_shared<const LuxTtsG2p>();
    return g2p_;
}

void LuxTtsManager::cleanup() {
    std::lock_guard once(initializeMutex_);
    std::shared_ptr<LuxTtsModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    if (store) store->unload();
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(std::string_view text, const Path& promptAudio,
                                                std::string_view promptText, float speed, std::uint64_t seed,
                                                int maxRedraws, const CancellationToken& cancel) {
    const auto tokenizer = ready().store->tokenizer();
    const auto g2p = englishG2p();
    const Ids ids = tokenizer->tokenIds(g2p->phonemize(text));
    const Ids promptIds = tokenizer->tokenIds(g2p->phonemize(promptText));
    return run(ids, promptAudio, promptIds, speed, seed, maxRedraws, Cn::textPausePositions(text), cancel);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(std::string_view phonemes, const Path& promptAudio,
                                                        std::string_view promptPhonemes, float speed,
                                                        std::uint64_t seed, int maxRedraws, int extraPauseAllowance,
                                                        const CancellationToken& cancel) {
    const auto tokenizer = ready().store->tokenizer();
    return run(tokenizer->tokenIds(phonemes), promptAudio, tokenizer->tokenIds(promptPhonemes), speed, seed,
               maxRedraws, spreadPositions(extraPauseAllowance), cancel);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeTokenIds(const Ids& tokenIds, const Path& promptAudio,
                                                        const Ids& promptTokenIds, float speed, std::uint64_t seed,
                                                        int maxRedraws, int extraPauseAllowance,
                                                        const CancellationToken& cancel) {
    return run(tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws, spreadPositions(extraPauseAllowance),
               cancel);
}

LuxTtsSynthesisResult LuxTtsManager::run(const Ids& tokenIds, const Path& promptAudio, const Ids& promptTokenIds,
                                         float speed, std::uint64_t seed, int maxRedraws,
                                         const std::vector<double>& extraPausePositions,
                                         const CancellationToken& cancel) {
    const Ready r = ready();
    const AudioConverter converter = AudioConverter::withSampleRate(C::melSampleRate);
    std::vector<float> promptSamples;
    try {
        promptSamples = converter.resampleAudioFile(promptAudio);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + e.what());
    }
    const std::int64_t L = std::int64_t(promptSamples.size());
    if (L > C::maxPromptSamples)
        logger_.warning("LuxTTS prompt is " + fixed1(double(L) / C::melSampleRate) + " s; only the first " +
                        floatText(C::maxPromptSeconds) + " s condition the model while the whole " +
                        "transcript sets the duration ratio \u2014 trim the clip and transcript to match");

    const auto tokenizer = r.store->tokenizer();
    Cn::TokenSet pauseIds, boundaryIds;
    for (const char* mark : {",", ".", ";", ":", "!", "?", "-"})
        if (const auto it = tokenizer->tokenToId().find(mark); it != tokenizer->tokenToId().end())
            pauseIds.insert(it->second);
    boundaryIds = pauseIds;
    if (const auto it = tokenizer->tokenToId().find(" "); it != tokenizer->tokenToId().end())
        boundaryIds.insert(it->second);

    const std::int64_t T = std::int64_t(tokenIds.size()), P = std::int64_t(promptTokenIds.size());
    const std::int64_t Mp = (std::min<std::int64_t>(L, C::maxPromptSamples) + 128) / 256;
    std::vector<Ids> spans;
    bool single = T <= C::continuationSpanTokens && T + P + 1 <= C::maxTokens;
    if (single && !(L < 128 || P == 0 || !(speed > 0))) {
        // Compared in double: a tiny speed gives an estimate no integer holds.
        const double W = LuxTtsSolver::generatedFrames(Mp, P, T, double(speed));
        single = double(Mp) + W <= C::maxFrames && W <= C::vocoderBuckets.back();
    }
    if (single) {
        spans.push_back(tokenIds);
    } else {
        const int S = Cn::maxSpanTokens(Mp, P, double(speed));
        const double R = double(Mp) / double(std::max<std::int64_t>(P, 1));
        if (!(R <= C::maxPromptFramesPerToken) || S < C::minimumSpanTokens)
            throw LuxTtsError::inputTooLong(
                "prompt yields " + fixed1(R) + " mel frames per token (plausible \u2264 " +
                std::to_string(int(C::maxPromptFramesPerToken)) + ") at speed " + floatText(speed) + ", " +
                "leaving spans of " + std::to_string(S) + " tokens (minimum " + std::to_string(C::minimumSpanTokens) +
                "); trim prompt silence or check that " + "the transcript matches the clip");
        spans = Cn::chunks(tokenIds, S, boundaryIds);
        logger_.info("LuxTTS continuation synthesis: " + std::to_string(T) + " target tokens in " +
                     std::to_string(spans.size()) + " balanced spans (\u2264 " + std::to_string(S) + " tokens each)");
    }
    std::vector<std::int64_t> lengths;
    for (const auto& s : spans) lengths.push_back(std::int64_t(s.size()));
    const auto allowances = Cn::spanPauseAllowances(lengths, extraPausePositions);

    const std::size_t K = spans.size();
    Ids runningIds = promptTokenIds;
    std::vector<float> runningAudio = promptSamples;
    std::vector<float> joined;
    LuxTtsSynthesisResult total;
    for (std::size_t k = 0; k < K; ++k) {
        const Ids& span = spans[k];
        const int allowed = allowances[k] + Cn::expectedPauseCount(span, pauseIds, boundaryIds);
        const std::string label = "span " + std::to_string(k + 1) + "/" + std::to_string(K);
        const float spanSpeed = k == 0 ? speed : C::defaultSpeed;
        const std::uint64_t spanSeed = seed + C::continuationSeedStride * std::uint64_t(k);
        auto pass = [&](std::uint64_t passSeed) {
            cancel.checkCancelled();
            SpanPass p;
            p.result = r.synthesizer->synthesize(runningIds, span, runningAudio, spanSpeed, passSeed);
            p.speech = Cn::speechRuns(p.result.samples, p.result.sampleRate);
            p.spurious = std::max(0, Cn::innerPauseCount(p.speech, p.result.sampleRate) - allowed);
            return p;
        };
        SpanPass best = pass(spanSeed);
        int redraws = 0;
        if (best.spurious >= 1 && maxRedraws > 0) {
            for (int attempt = 1;; ++attempt) {
                logger_.info("LuxTTS " + label + ": " + std::to_string(best.spurious) +
                             " spurious pause(s) beyond the " + std::to_string(allowed) +
                             " the text allows; re-drawing (attempt " + std::to_string(attempt) + ")");
                SpanPass next = pass(spanSeed + std::uint64_t(attempt));
                redraws = attempt;
                const bool clean = next.spurious == 0;
                if (next.spurious < best.spurious) best = std::move(next);
                if (clean || attempt == maxRedraws) break;
            }
            if (best.spurious >= 1)
                logger_.warning("LuxTTS " + label + ": " + std::to_string(best.spurious) +
                                " spurious pause(s) remain after " + std::to_string(redraws) +
                                " re-draws; keeping the cleanest pass");
        }
        if (K == 1) {
            best.result.redraws = redraws;
            best.result.residualPauses = best.spurious;
            return best.result;
        }
        const auto& samples = best.result.samples;
        const std::int64_t count = std::int64_t(samples.size());
        const std::int64_t margin = std::int64_t(double(best.result.sampleRate) * C::continuationCrossfadeSeconds);
        const std::int64_t window = best.speech.windowSize;
        std::int64_t start = 0, end = count;
        if (!best.speech.runs.empty()) {
            if (k > 0) start = std::max<std::int64_t>(0, best.speech.runs.front().first * window - margin);
            if (k + 1 < K && !Cn::endsWithPausePunctuation(span, pauseIds, boundaryIds))
                end = std::min(count, best.speech.runs.back().second * window + margin);
        }
        end = std::max(end, start);
        Cn::appendWithCrossfade(std::span<const float>(samples).subspan(std::size_t(start), std::size_t(end - start)),
                                joined, margin);
        total.generatedFrames += best.result.generatedFrames;
        total.redraws += redraws;
        total.residualPauses += best.spurious;
        if (k == 0) total.promptFrames = best.result.promptFrames;
        if (k + 1 < K) {
            std::vector<float> next;
            try {
                next = converter.resample(samples, double(best.result.sampleRate));
            } catch (const std::exception& e) {
                if (isCancellation(e)) throw;
                throw LuxTtsError::inferenceFailed("continuation prompt resample", e.what());
            }
            runningAudio = Cn::fitPromptLength(std::move(next), best.result.generatedFrames);
            runningIds = span;
        }
    }
    total.samples = std::move(joined);
    total.sampleRate = C::outputSampleRate;
    total.featuresLength = total.promptFrames + total.generatedFrames;
    return total;
}

}  // namespace zov::speech
