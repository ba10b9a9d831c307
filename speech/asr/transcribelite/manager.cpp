#include "speech/asr/transcribelite/manager.hpp"

#include <chrono>
#include <cmath>
#include <optional>

#include "platform/coreml/features.hpp"
#include "platform/dispatch/task_group.hpp"
#include "speech/asr/model_io.hpp"
#include "speech/asr/transcribelite/speakers.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/diarization/nemotron3/diarizer.hpp"
#include "speech/runtime/asr_error.hpp"

namespace zov::speech {

namespace coreml = platform::coreml;
namespace Config = NemotronTranscribeLiteConfig;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

coreml::MLDictionaryFeatureProvider predict(const coreml::MLModel& model, std::map<std::string, MLMultiArray> inputs) {
    return model.prediction(coreml::MLDictionaryFeatureProvider(inputs));
}

std::int32_t checkedInt32(std::int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) throw ASRError::processingFailed("value out of the 32-bit range");
    return static_cast<std::int32_t>(v);
}

}  // namespace

NemotronTranscribeLiteManager::NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models)
    : models_(std::move(models)) {
    // The loader rejects such tables; a hand-built set gets the same message.
    if (models_.melWindow.size() != Config::windowValues || models_.melFilterbank.size() != Config::filterbankValues)
        throw ASRError::processingFailed("Unexpected mel table sizes: window " + std::to_string(models_.melWindow.size()) +
                                         ", filterbank " + std::to_string(models_.melFilterbank.size()));
    AudioMelSpectrogram::Params p;
    p.sampleRate = Config::sampleRate;
    p.nMels = Config::nMels;
    p.nFFT = Config::nFFT;
    p.hopLength = Config::hopLength;
    p.winLength = Config::winLength;
    p.preemph = 0.97f;
    p.padTo = 1;
    p.logFloor = 5.9604645e-08f;
    p.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    p.windowPeriodic = false;
    p.window = models_.melWindow;
    p.filterbank = models_.melFilterbank;
    mel_ = std::make_unique<AudioMelSpectrogram>(std::move(p));
}

NemotronTranscribeLiteManager::~NemotronTranscribeLiteManager() = default;

std::unique_ptr<NemotronTranscribeLiteManager> NemotronTranscribeLiteManager::load(
    coreml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    return std::make_unique<NemotronTranscribeLiteManager>(
        NemotronTranscribeLiteModels::downloadAndLoad(computeUnits, progressHandler, cancel));
}

void NemotronTranscribeLiteManager::warmup() {
    std::lock_guard lock(mutex_);
    predict(models_.encoder, {{"mel", MLMultiArray({1, Config::nMels, Config::windowMelFrames}, MLMultiArrayDataType::float32)},
                              {"enc_len", int32Scalar(Config::windowEncoderFrames)}});
    predict(models_.ctcHead,
            {{"states", MLMultiArray({1, Config::encoderChannels, Config::windowEncoderFrames}, MLMultiArrayDataType::float32)},
             {"enc_len", int32Scalar(Config::windowEncoderFrames)}});
}

std::vector<NemotronTranscribeLiteManager::Window> NemotronTranscribeLiteManager::windows(std::int64_t total,
                                                                                          std::int64_t core,
                                                                                          std::int64_t context) {
    std::vector<Window> out;
    for (std::int64_t start = 0; start < total; start += core) {
        const std::int64_t end = std::min(start + core, total);
        out.push_back({start, end, std::max<std::int64_t>(0, start - context), std::min(end + context, total)});
    }
    return out;
}

std::vector<float> NemotronTranscribeLiteManager::normalizePerFeature(const std::vector<float>& frameMajor,
                                                                      std::int64_t frames, std::int64_t valid, int nMels) {
    const auto M = static_cast<std::size_t>(std::max(nMels, 0));
    const auto F = static_cast<std::size_t>(std::max<std::int64_t>(frames, 0));
    const std::size_t V = std::min(F, static_cast<std::size_t>(std::max<std::int64_t>(valid, 0)));
    std::vector<float> out(M * F, 0.0f);
    for (std::size_t m = 0; m < M; ++m) {
        double sum = 0;
        for (std::size_t t = 0; t < V; ++t) sum += frameMajor[t * M + m];
        const double mean = V ? sum / static_cast<double>(V) : 0.0;
        double squares = 0;
        for (std::size_t t = 0; t < V; ++t) {
            const double d = frameMajor[t * M + m] - mean;
            squares += d * d;
        }
        const double sd = (V > 1 ? std::sqrt(squares / static_cast<double>(V - 1)) : 0.0) + 1e-5;
        for (std::size_t t = 0; t < V; ++t) out[m * F + t] = static_cast<float>((frameMajor[t * M + m] - mean) / sd);
    }
    return out;
}

std::pair<std::vector<float>, std::int64_t> NemotronTranscribeLiteManager::encode(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return encodeLocked(audio);
}

std::pair<std::vector<float>, std::int64_t> NemotronTranscribeLiteManager::encodeLocked(std::span<const float> audio) {
    if (audio.size() < 2 * static_cast<std::size_t>(Config::hopLength)) throw ASRError::invalidAudioData();
    const auto V = static_cast<std::int64_t>(audio.size() / Config::hopLength);
    const auto flat = mel_->computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center,
                                                  static_cast<int>(V + 1));
    const auto features = normalizePerFeature(flat.mel, V + 1, V, Config::nMels);
    const std::int64_t columns = V + 1;

    const std::int64_t E = (V + Config::stack - 1) / Config::stack;
    std::vector<float> states(static_cast<std::size_t>(Config::encoderChannels * E), 0.0f);

    MLMultiArray input({1, Config::nMels, Config::windowMelFrames}, MLMultiArrayDataType::float32);
    const std::int64_t rowStride = input.strides()[1];
    for (const auto& w : windows(V, Config::coreMelFrames, Config::contextMelFrames)) {
        float* x = input.data<float>();
        std::fill(x, x + input.extentElements(), 0.0f);
        const std::int64_t width = w.contextEnd - w.contextStart;
        for (std::int64_t m = 0; m < Config::nMels; ++m)
            std::copy_n(features.begin() + m * columns + w.contextStart, width, x + m * rowStride);
        const auto outputs = predict(models_.encoder, {{"mel", input}, {"enc_len", int32Scalar(checkedInt32((width + 7) / 8))}});
        auto out = outputs.multiArray("states");
        if (!out || !*out) throw ASRError::processingFailed("Encoder returned no states");

        const std::int64_t first = (w.start - w.contextStart) / Config::stack;
        const std::int64_t ownedFrom = (w.start + Config::stack - 1) / Config::stack;
        const std::int64_t ownedTo = (w.end + Config::stack - 1) / Config::stack;
        const std::int64_t owned = ownedTo - ownedFrom;
        const auto& shape = out->shape();
        if (shape.size() != 3 || shape[1] < Config::encoderChannels || shape[2] < first + owned)
            throw ASRError::processingFailed("Encoder returned short states");
        const std::int64_t cs = out->strides()[1], fs = out->strides()[2];
        for (std::int64_t c = 0; c < Config::encoderChannels; ++c) {
            float* dst = states.data() + c * E + ownedFrom;
            for (std::int64_t k = 0; k < owned; ++k) {
                const std::int64_t offset = c * cs + (first + k) * fs;
                switch (out->dataType()) {
                case MLMultiArrayDataType::float32: dst[k] = out->data<float>()[offset]; break;
                case MLMultiArrayDataType::float16: dst[k] = coreml::fromHalf(out->data<coreml::Float16>()[offset]); break;
                default: dst[k] = static_cast<float>(out->valueAtOffset(offset)); break;
                }
            }
        }
    }
    return {std::move(states), E};
}

std::vector<std::int32_t> NemotronTranscribeLiteManager::runCtcHead(const std::vector<float>& states, std::int64_t E) {
    std::vector<std::int32_t> ids(static_cast<std::size_t>(2 * std::max<std::int64_t>(E, 0)), Config::blankId);
    if (E <= 0 || states.size() < static_cast<std::size_t>(Config::encoderChannels * E)) return ids;
    MLMultiArray input({1, Config::encoderChannels, Config::windowEncoderFrames}, MLMultiArrayDataType::float32);
    const std::int64_t rowStride = input.strides()[1];
    for (const auto& w : windows(E, Config::coreEncoderFrames, Config::contextEncoderFrames)) {
        float* x = input.data<float>();
        std::fill(x, x + input.extentElements(), 0.0f);
        const std::int64_t width = w.contextEnd - w.contextStart;
        for (std::int64_t c = 0; c < Config::encoderChannels; ++c)
            std::copy_n(states.begin() + c * E + w.contextStart, width, x + c * rowStride);
        const auto outputs = predict(models_.ctcHead, {{"states", input}, {"enc_len", int32Scalar(checkedInt32(width))}});
        auto out = outputs.multiArray("token_ids");
        if (!out || !*out) throw ASRError::processingFailed("CTC head returned no token_ids");
        const std::int64_t first = 2 * (w.start - w.contextStart);
        const std::int64_t count = 2 * (w.end - w.start);
        if (out->shape().empty() || out->shape().back() < first + count)
            throw ASRError::processingFailed("CTC head returned short token_ids");
        const std::int64_t stride = out->strides().back();
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t offset = (first + k) * stride;
            const double v = out->dataType() == MLMultiArrayDataType::int32 ? out->data<std::int32_t>()[offset]
                                                                             : out->valueAtOffset(offset);
            ids[static_cast<std::size_t>(2 * w.start + k)] =
                v >= INT32_MIN && v <= INT32_MAX ? static_cast<std::int32_t>(v) : Config::blankId;
        }
    }
    return ids;
}

std::vector<std::pair<double, std::string>> NemotronTranscribeLiteManager::greedyWords(
    const std::vector<std::int32_t>& tokenIds, const std::vector<std::string>& vocabulary) {
    const std::string mark = Config::wordStart;
    std::vector<std::pair<double, std::string>> words;
    std::int64_t previous = -1;
    for (std::size_t i = 0; i < tokenIds.size(); ++i) {
        const std::int64_t id = tokenIds[i];
        const bool skip = id == previous || id == Config::blankId || id < 0 ||
                          static_cast<std::uint64_t>(id) >= vocabulary.size();
        previous = id;
        if (skip) continue;
        const std::string& piece = vocabulary[static_cast<std::size_t>(id)];
        if (piece.starts_with("<")) continue;
        if (piece.starts_with(mark) || words.empty()) {
            std::string_view rest = piece;
            while (rest.starts_with(mark)) rest.remove_prefix(mark.size());
            words.emplace_back(static_cast<double>(i) * Config::ctcFrameSeconds, std::string(rest));
        } else {
            words.back().second += piece;
        }
    }
    std::erase_if(words, [](const auto& w) { return w.second.empty(); });
    return words;
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return transcribeLocked(audio);
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeLocked(std::span<const float> audio) {
    NemotronTranscribeLiteResult result;
    const auto t0 = Clock::now();
    const auto [states, frames] = encodeLocked(audio);
    result.timings.encoderSeconds = secondsSince(t0);
    const auto t1 = Clock::now();
    for (auto& [start, text] : greedyWords(runCtcHead(states, frames), models_.vocabulary))
        result.words.push_back({std::move(text), start, std::nullopt});
    result.timings.ctcSeconds = secondsSince(t1);
    result.durationSeconds = static_cast<double>(audio.size()) / Config::sampleRate;
    result.timings.totalSeconds = secondsSince(t0);
    return result;
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribe(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeWithSpeakers(std::span<const float> audio,
                                                                                   coreml::MLComputeUnits units,
                                                                                   const CancellationToken& cancel) {
    const auto t0 = Clock::now();
    struct Diarized {
        Nemotron3Diarizer::CompleteResult result;
        double seconds = 0;
    };
    std::optional<Diarized> diarized;
    NemotronTranscribeLiteResult transcription;
    {
        platform::dispatch::TaskGroup group(1, cancel);
        group.spawn([&](const CancellationToken& token) {
            const auto start = Clock::now();
            const Nemotron3Config config = Nemotron3Config::offline();
            auto models = Nemotron3Models::loadFromHuggingFace(config, std::nullopt, units, {}, token);
            Nemotron3Diarizer diarizer(config, std::move(models));
            Diarized d{diarizer.processComplete(audio, std::nullopt, token), 0};
            d.seconds = secondsSince(start);
            diarized = std::move(d);
        });
        try {
            std::lock_guard lock(mutex_);
            transcription = transcribeLocked(audio);
        } catch (...) {
            group.cancel();  // the group's end waits for the diarizer
            throw;
        }
        group.wait();
    }
    const std::int64_t encoderFrames =
        (static_cast<std::int64_t>(audio.size() / Config::hopLength) + Config::stack - 1) / Config::stack;
    const auto labels = NemotronTranscribeLiteSpeakers::speakers(transcription.words, diarized->result.probabilities,
                                                                 diarized->result.frameCount, encoderFrames, 8);
    NemotronTranscribeLiteResult result;
    for (std::size_t i = 0; i < std::min(labels.size(), transcription.words.size()); ++i) {
        result.words.push_back(transcription.words[i]);
        result.words.back().speaker = labels[i];
    }
    result.durationSeconds = transcription.durationSeconds;
    result.timings.encoderSeconds = transcription.timings.encoderSeconds;
    result.timings.ctcSeconds = transcription.timings.ctcSeconds;
    result.timings.diarizerSeconds = diarized->seconds;
    result.timings.totalSeconds = secondsSince(t0);
    return result;
}

}  // namespace zov::speech
