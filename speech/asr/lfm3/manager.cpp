#include "speech/asr/lfm3/manager.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <random>

#include "platform/coreai/availability.hpp"
#include "speech/asr/lfm3/coreai.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

namespace {

constexpr std::int32_t kPlaceholder = 125031;
constexpr std::int32_t kChunkEnd = 125014;
constexpr std::int64_t kChunkFrames = 96;
constexpr std::int64_t kRestartPeriod = 31;
const std::set<std::int32_t> kOfflineSuppress{125012, 125015, 125031, 125032};
const std::set<std::int32_t> kLiveSuppress{125012, 125015, 124900, 125016, 124895, 125031, 125032};
const std::set<std::int32_t> kLiveFinalStop{124900, 124895, 124899};
constexpr std::size_t kMaxSegmentIds = 1024;

std::string trimmed(const std::string& s) {
    const char* space = " \t\n\r\v\f";
    const auto b = s.find_first_not_of(space);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

}  // namespace

void LFM3AudioManager::Gate::acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
}

void LFM3AudioManager::Gate::release() {
    std::lock_guard lock(mutex_);
    ++serving_;
    turn_.notify_all();
}

bool LFM3AudioManager::Gate::busy() const {
    std::lock_guard lock(mutex_);
    return serving_ != next_;
}

LFM3AudioManager::LFM3AudioManager(const LFM3AudioModels& models)
    : backend_(models.backend), includesSpeech_(models.includesSpeech) {
    tokenizer_ = std::make_unique<LFM3AudioTokenizer>(models.tokenizerURL);
    if (const auto* lm = std::get_if<LFM3AudioModels::CoreMLLanguageModel>(&models.languageModel)) {
        languageModel_ = std::make_unique<LFM3AudioCoreMLBackbone>(models.config, models.embedding, lm->stages, lm->head,
                                                                   memory_);
    } else {
        if (!platform::coreai::isAvailable())
            throw LFM3AudioError::unsupportedPlatform(LFM3AudioConfig::coreAIUnavailable);
        const auto& bundle = std::get<LFM3AudioModels::CoreAILanguageModel>(models.languageModel).bundle;
        languageModel_ = std::make_unique<LFM3AudioCoreAIBackbone>(bundle, models.embedding, 4096, 512, memory_);
    }
    encoder_ = std::make_unique<LFM3AudioCoreMLEncoder>(models.encoder, memory_);
    if (models.speech) {
        std::shared_ptr<LFM3AudioDepthModel> coreAIDepth;
        if (const auto* d = std::get_if<LFM3AudioSpeechModels::CoreAIDepth>(&models.speech->depth)) {
            if (!platform::coreai::isAvailable())
                throw LFM3AudioError::unsupportedPlatform(LFM3AudioConfig::coreAIUnavailable);
            coreAIDepth = std::make_shared<LFM3AudioCoreAIDepthDecoder>(d->bundle, LFM3AudioSpeechSampling{}, memory_);
        }
        speech_ = std::make_unique<LFM3AudioSpeechRuntime>(*models.speech, coreAIDepth, memory_);
    }
    livePrompt_ = tokenizer_->encode(LFM3AudioConfig::livePrompt);
}

std::unique_ptr<LFM3AudioManager> LFM3AudioManager::downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                                                    const LFM3AudioComputeUnits& units,
                                                                    const ProgressHandler& progressHandler) {
    return std::make_unique<LFM3AudioManager>(
        LFM3AudioModels::downloadAndLoad(backend, includeSpeech, units, progressHandler));
}

LFM3AudioTranscription LFM3AudioManager::transcribe(const std::filesystem::path& url,
                                                    const std::optional<std::string>& language) {
    const auto samples = AudioConverter().resampleAudioFile(url);
    return transcribe(std::span<const float>(samples), language);
}

LFM3AudioTranscription LFM3AudioManager::transcribe(std::span<const float> samples,
                                                    const std::optional<std::string>& language) {
    {
        std::lock_guard lock(liveMutex_);
        if (live_) throw LFM3AudioError::liveSessionActive();
    }
    Held held(gate_);
    const auto start = std::chrono::steady_clock::now();
    LFM3AudioTranscription result;
    std::vector<std::string> texts;
    for (auto piece : LFM3AudioConfig::splitLongAudio(samples, 30, 40, 5, LFM3AudioConfig::sampleRate)) {
        const auto ids = transcribeSegment(piece, language);
        result.tokenCount += static_cast<std::int64_t>(ids.size());
        auto text = trimmed(tokenizer_->decode(ids, true));
        if (!text.empty()) texts.push_back(std::move(text));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) result.text += (i ? " " : "") + texts[i];
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.audioDuration = double(samples.size()) / double(LFM3AudioConfig::sampleRate);
    return result;
}

std::vector<std::int32_t> LFM3AudioManager::transcribeSegment(std::span<const float> samples,
                                                              const std::optional<std::string>& language) {
    const auto frames = mel_(samples);
    const auto audio = encoder_->encode(frames);
    const auto [prefix, suffix] = LFM3AudioConfig::asrPrompt(language);
    auto ids = tokenizer_->encode(prefix);
    ids.insert(ids.end(), audio.size() / LFM3AudioConfig::rowWidth, kPlaceholder);
    const auto tail = tokenizer_->encode(suffix);
    ids.insert(ids.end(), tail.begin(), tail.end());
    languageModel_->reset();
    const auto want = LFM3AudioWant::token(kOfflineSuppress);
    auto next = languageModel_->feed(LFM3AudioRows::tokensWithAudio(ids, audio, kPlaceholder), want).token;
    std::vector<std::int32_t> out;
    while (!LFM3AudioConfig::Token::eos.count(next) && out.size() < kMaxSegmentIds) {
        out.push_back(next);
        next = languageModel_->feed(LFM3AudioRows::tokens({next}), want).token;
    }
    return out;
}

// Start and cancel never race a running append or finish: start waits for the
// busy gate (it resets the encoder's streaming state, which a running call
// uses), and every session carries a generation number, so an append that
// finds on return that its session was cancelled or replaced drops its result
// instead of bringing the old session back.
void LFM3AudioManager::startLiveTranscription() {
    {
        std::lock_guard lock(liveMutex_);
        if (live_) throw LFM3AudioError::liveSessionActive();
    }
    Held held(gate_);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(liveMutex_);
        if (live_) throw LFM3AudioError::liveSessionActive();
        encoder_->resetState();
        live_.emplace(LFM3AudioMelStream(mel_));
        generation = ++liveGeneration_;
    }
    try {
        languageModel_->prepare(13);
    } catch (...) {
        std::lock_guard lock(liveMutex_);
        if (liveGeneration_ == generation) live_.reset();
        throw;
    }
}

std::string LFM3AudioManager::appendLiveAudio(std::span<const float> samples) {
    Held held(gate_);
    std::optional<LiveState> copy;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(liveMutex_);
        if (!live_) throw LFM3AudioError::noLiveSession();
        copy = *live_;
        generation = liveGeneration_;
    }
    LiveState& s = *copy;
    s.melBuffer.append(s.melStream.push(samples, false));
    while (s.melBuffer.frames >= kChunkFrames) {
        const auto chunk = s.melBuffer.columns(0, kChunkFrames);
        s.melBuffer = s.melBuffer.columns(kChunkFrames, s.melBuffer.frames);
        transcribeLiveChunk(chunk, false, s);
    }
    const std::string text = tokenizer_->decode(s.tokens, true);
    std::lock_guard lock(liveMutex_);
    if (live_ && liveGeneration_ == generation) live_ = std::move(copy);
    return text;
}

std::string LFM3AudioManager::finishLiveTranscription() {
    Held held(gate_);
    std::optional<LiveState> taken;
    {
        std::lock_guard lock(liveMutex_);
        if (!live_) throw LFM3AudioError::noLiveSession();
        taken = std::move(live_);
        live_.reset();
        ++liveGeneration_;
    }
    LiveState& s = *taken;
    s.melBuffer.append(s.melStream.push({}, true));
    while (s.melBuffer.frames > kChunkFrames) {
        const auto chunk = s.melBuffer.columns(0, kChunkFrames);
        s.melBuffer = s.melBuffer.columns(kChunkFrames, s.melBuffer.frames);
        transcribeLiveChunk(chunk, false, s);
    }
    transcribeLiveChunk(s.melBuffer, true, s);
    return trimmed(tokenizer_->decode(s.tokens, true));
}

std::string LFM3AudioManager::liveTranscript() const {
    std::vector<std::int32_t> tokens;
    {
        std::lock_guard lock(liveMutex_);
        if (!live_) return {};
        tokens = live_->tokens;
    }
    return tokenizer_->decode(tokens, true);
}

void LFM3AudioManager::cancelLiveTranscription() {
    std::lock_guard lock(liveMutex_);
    live_.reset();
    ++liveGeneration_;
}

void LFM3AudioManager::transcribeLiveChunk(const LFM3AudioMelBuffer& chunk, bool isFinal, LiveState& state) {
    std::vector<LFM3Half> rows;
    encoder_->run(state.planner.push(chunk, isFinal), 12, rows);
    if (state.fresh || (state.chunks >= 1 && state.chunks % kRestartPeriod == 0)) {
        languageModel_->reset();
        state.pendingIds = livePrompt_;
        state.fresh = false;
    }
    ++state.chunks;
    const std::size_t audioRows = rows.size() / LFM3AudioConfig::rowWidth;
    if (audioRows == 0 && (!isFinal || state.pendingIds.empty())) return;
    std::vector<std::int32_t> ids = std::move(state.pendingIds);
    state.pendingIds.clear();
    ids.insert(ids.end(), audioRows, kPlaceholder);
    const auto want = LFM3AudioWant::token(isFinal ? LFM3AudioConfig::Token::placeholders : kLiveSuppress);
    auto next = languageModel_->feed(LFM3AudioRows::tokensWithAudio(ids, rows, kPlaceholder), want).token;
    const int limit = isFinal ? 95 : 47;
    for (int step = 0; next != kChunkEnd; ++step) {
        if (isFinal && kLiveFinalStop.count(next)) return;
        state.tokens.push_back(next);
        next = languageModel_->feed(LFM3AudioRows::tokens({next}), want).token;
        if (step == limit) break;
    }
    if (!isFinal) state.pendingIds = {kChunkEnd};
}

namespace {

constexpr std::int32_t kAudioStart = 125012;
constexpr std::int64_t kTextTokenLimit = 256;

const AppLogger& speechLogger() {
    static const AppLogger l("LFM3AudioSpeech");
    return l;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// The codec runs on its own thread, fed by a queue, so decoding of one frame
// overlaps generation of the next. Once it has failed the loop stops early
// (no point generating frames nobody decodes) and the call fails with its error.
LFM3AudioSynthesis LFM3AudioManager::synthesize(const std::string& text, LFM3AudioVoice voice,
                                                const std::string& language, std::optional<std::uint64_t> seed,
                                                std::int64_t maxFrames,
                                                std::function<void(const std::vector<float>&)> onAudio) {
    {
        std::lock_guard lock(liveMutex_);
        if (live_) throw LFM3AudioError::liveSessionActive();
    }
    if (!speech_) throw LFM3AudioError::speechNotLoaded();
    Held held(gate_);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto& rt = *speech_;
    const auto ids = tokenizer_->encode(LFM3AudioConfig::ttsPrompt(text, language, rawValue(voice)));
    rt.codecWorker->reset();

    struct Decoded {
        std::vector<float> samples;
        std::optional<Clock::time_point> firstAudio;
    };
    LFM3AudioFrameQueue queue;
    std::atomic<bool> codecFailed{false};
    auto codec = std::async(std::launch::async, [&queue, &codecFailed, &onAudio, worker = rt.codecWorker.get()] {
        Decoded d;
        try {
            while (auto frames = queue.next()) {
                auto chunk = worker->push(*frames, false);
                if (chunk.empty()) continue;
                if (!d.firstAudio) d.firstAudio = Clock::now();
                if (onAudio) onAudio(chunk);
                d.samples.insert(d.samples.end(), chunk.begin(), chunk.end());
            }
            auto chunk = worker->push({}, true);
            if (!chunk.empty()) {
                if (onAudio) onAudio(chunk);
                d.samples.insert(d.samples.end(), chunk.begin(), chunk.end());
            }
        } catch (...) {
            codecFailed = true;
            throw;
        }
        return d;
    });

    LFM3AudioSynthesis result;
    double lmSeconds = 0, depthSeconds = 0;
    try {
        // Drawn here so that a failing random source still finishes the queue.
        LFM3AudioRandom random{seed ? *seed : randomSource_()};
        languageModel_->reset();
        rt.history = LFM3AudioPresenceHistory::empty(4096);
        auto feedStart = Clock::now();
        auto last = languageModel_->feed(LFM3AudioRows::tokens(ids), LFM3AudioWant::hidden());
        lmSeconds += secondsSince(feedStart);
        bool audio = true;
        std::int64_t textTokens = 0;
        while (!codecFailed) {
            LFM3AudioRows rows;
            if (audio) {
                const auto depthStart = Clock::now();
                const auto frame = LFM3AudioDepthFrame::draw(random, rt.uniforms);
                std::vector<std::int32_t> codes;
                if (rt.coreAIDepth) codes = rt.coreAIDepth->frame(last.hidden, frame, rt.history.mask());
                else if (rt.coreMLDepth) codes = rt.coreMLDepth->frame(last.hidden, frame, rt.history);
                else throw LFM3AudioError::speechNotLoaded();
                depthSeconds += secondsSince(depthStart);
                if (codes.size() < std::size_t(LFM3AudioDepth::codebooks))
                    throw LFM3AudioError::processingFailed("depth decoder returned " + std::to_string(codes.size()) +
                                                           " codes");
                codes.resize(LFM3AudioDepth::codebooks);
                if (std::find(codes.begin(), codes.end(), LFM3AudioDepth::endOfAudio) != codes.end()) {
                    rows = LFM3AudioRows::embeddings(rt.codebook.embed(
                        std::vector<std::int32_t>(LFM3AudioDepth::codebooks, LFM3AudioDepth::endOfAudio)));
                    audio = false;
                } else {
                    rt.history.push(codes);
                    ++result.frames;
                    rows = LFM3AudioRows::embeddings(rt.codebook.embed(codes));
                    queue.push(std::move(codes));
                }
            } else {
                const std::int32_t t = last.token;
                if (t == kChunkEnd || LFM3AudioConfig::Token::eos.count(t)) {
                    result.finished = true;
                    break;
                }
                ++textTokens;
                audio = t == kAudioStart;
                rows = LFM3AudioRows::tokens({t});
            }
            if (result.frames >= maxFrames || textTokens > kTextTokenLimit) break;
            const auto want = audio ? LFM3AudioWant::hidden() : LFM3AudioWant::token(LFM3AudioConfig::Token::placeholders);
            feedStart = Clock::now();
            last = languageModel_->feed(rows, want);
            lmSeconds += secondsSince(feedStart);
        }
    } catch (...) {
        queue.finish();
        try {
            codec.get();
        } catch (...) {
        }
        throw;
    }
    queue.finish();
    auto decoded = codec.get();

    const double frames = double(std::max<std::int64_t>(result.frames, 1));
    char line[160];
    std::snprintf(line, sizeof line, "TTS %lld frames: LM %.2f ms/frame, depth %.2f ms/frame",
                  static_cast<long long>(result.frames), lmSeconds * 1000 / frames, depthSeconds * 1000 / frames);
    speechLogger().debug(line);
    result.samples = std::move(decoded.samples);
    result.processingTime = secondsSince(start);
    if (decoded.firstAudio) result.firstAudioLatency = std::chrono::duration<double>(*decoded.firstAudio - start).count();
    result.sampleRate = LFM3AudioSynthesis::defaultSampleRate;
    return result;
}

}  // namespace zov::speech
