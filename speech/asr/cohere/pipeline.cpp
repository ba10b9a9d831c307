// Cohere transcription: one window, long audio in overlapping windows, text.
#include "speech/asr/cohere/pipeline.hpp"

#include <chrono>
#include <cstdio>

#include "platform/text/text.hpp"
#include "speech/asr/token_stream_merge.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

const AppLogger& cohereLogger();

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string twoDecimals(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}

constexpr std::int64_t kPromptLength = 10;
constexpr std::int64_t kHopSamples = 480000;

}  // namespace

struct CoherePipeline::WindowRun {
    DecodeOutput decoded;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
};

CoherePipeline::CoherePipeline(const CohereMelSpectrogram::Config& mel) : melExtractor_(mel) {}

std::int64_t CoherePipeline::windowBudget(std::optional<std::int64_t> maxNewTokens, std::int64_t cacheLength) {
    const std::int64_t cap = std::max<std::int64_t>(cacheLength - kPromptLength + 1, 0);
    if (!maxNewTokens) return cap;
    if (*maxNewTokens < 0) return 0;
    return std::min(*maxNewTokens, cap);
}

CoherePipeline::WindowRun CoherePipeline::runWindow(std::span<const float> samples, const LoadedModels& models,
                                                    CohereAsrConfig::Language language, std::int64_t budget,
                                                    float repetitionPenalty, std::int64_t noRepeatNgram) const {
    auto mel = melExtractor_.compute(samples);
    auto fixed = CohereMelSpectrogram::padOrTruncate(std::move(mel.mel), mel.validFrames, melFrames);
    if (fixed.featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");
    WindowRun run;
    auto start = std::chrono::steady_clock::now();
    const auto encoded = runEncoder(fixed.mel, fixed.featureLength, models.encoder);
    run.encoderSeconds = secondsSince(start);
    start = std::chrono::steady_clock::now();
    run.decoded = decodeCacheExternal(encoded.hiddenStates, encoded.validFrames, language, budget, repetitionPenalty,
                                      noRepeatNgram, models.decoder, models.cacheLength, models.cacheDataType,
                                      models.decoderVariant.usesStaticSelfMask());
    run.decoderSeconds = secondsSince(start);
    if (run.decoded.hitLimit)
        cohereLogger().warning("Window hit the " + std::to_string(budget) + "-token decode cap without EOS (" +
                               std::to_string(models.cacheLength) + "-slot cache); trailing speech in this window was dropped.");
    return run;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio, const LoadedModels& models,
                                                               CohereAsrConfig::Language language,
                                                               std::optional<std::int64_t> maxNewTokens,
                                                               float repetitionPenalty, std::int64_t noRepeatNgram) const {
    // More than one window is handed on rather than cut off unseen.
    if (static_cast<std::int64_t>(audio.size()) > CohereAsrConfig::maxSamples)
        return transcribeLong(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    const auto start = std::chrono::steady_clock::now();
    const auto run = runWindow(audio, models, language, windowBudget(maxNewTokens, models.cacheLength),
                               repetitionPenalty, noRepeatNgram);
    TranscriptionResult r;
    r.text = convertTokensToText(run.decoded.tokens, models.vocabulary);
    r.tokenIds = run.decoded.tokens;
    r.encoderSeconds = run.encoderSeconds;
    r.decoderSeconds = run.decoderSeconds;
    r.totalSeconds = secondsSince(start);
    r.cappedWindows = run.decoded.hitLimit ? 1 : 0;
    return r;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models,
                                                                   CohereAsrConfig::Language language,
                                                                   std::optional<std::int64_t> maxNewTokens,
                                                                   float repetitionPenalty,
                                                                   std::int64_t noRepeatNgram) const {
    const auto n = static_cast<std::int64_t>(audio.size());
    if (n <= CohereAsrConfig::maxSamples)
        return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t budget = windowBudget(maxNewTokens, models.cacheLength);
    TranscriptionResult r;
    for (std::int64_t start = 0, number = 0;; start += kHopSamples, ++number) {
        const std::int64_t end = std::min(n, start + CohereAsrConfig::maxSamples);
        const auto run = runWindow(audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
                                   models, language, budget, repetitionPenalty, noRepeatNgram);
        cohereLogger().debug("Window " + std::to_string(number) + " [" + std::to_string(start / 16000) + "s, " +
                             std::to_string(end / 16000) + "s): " + std::to_string(run.decoded.tokens.size()) +
                             " tokens, encoder " + twoDecimals(run.encoderSeconds) + "s, decoder " +
                             twoDecimals(run.decoderSeconds) + "s" + (run.decoded.hitLimit ? ", hit cap" : ""));
        r.tokenIds = mergeTokenStreams(r.tokenIds, run.decoded.tokens, 48, 4);
        r.encoderSeconds += run.encoderSeconds;
        r.decoderSeconds += run.decoderSeconds;
        if (run.decoded.hitLimit) ++r.cappedWindows;
        if (start + CohereAsrConfig::maxSamples >= n) break;
    }
    r.text = convertTokensToText(r.tokenIds, models.vocabulary);
    r.totalSeconds = secondsSince(started);
    return r;
}

std::vector<std::int64_t> CoherePipeline::mergeTokenStreams(const std::vector<std::int64_t>& prefix,
                                                            const std::vector<std::int64_t>& suffix,
                                                            std::int64_t windowTokens, std::int64_t minMatch) {
    return mergeOverlappingTokenStreams(prefix, suffix, windowTokens, minMatch);
}

std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    if (piece.size() != 6 || piece.substr(0, 3) != "<0x" || piece[5] != '>') return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int hi = digit(piece[3]), lo = digit(piece[4]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

std::string CoherePipeline::convertTokensToText(const std::vector<std::int64_t>& tokens,
                                                const std::map<std::int64_t, std::string>& vocabulary) {
    if (tokens.empty()) return "";
    std::string text, bytes;
    auto flush = [&] {
        text += text::sanitizeUtf8(bytes);  // each bad sequence becomes U+FFFD
        bytes.clear();
    };
    for (std::int64_t id : tokens) {
        if (id <= CohereAsrConfig::SpecialTokens::startToken) continue;
        auto it = vocabulary.find(id);
        if (it == vocabulary.end() || it->second.empty() || it->second.rfind("<|", 0) == 0) continue;
        if (auto byte = parseByteFallback(it->second)) {
            bytes.push_back(static_cast<char>(*byte));
            continue;
        }
        flush();
        text += it->second;
    }
    flush();
    std::string spaced;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "\xE2\x96\x81") == 0) {
            spaced += ' ';
            i += 3;
        } else {
            spaced += text[i++];
        }
    }
    const auto b = spaced.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return spaced.substr(b, spaced.find_last_not_of(" \t") - b + 1);
}

}  // namespace zov::speech
