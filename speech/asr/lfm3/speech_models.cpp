#include "speech/asr/lfm3/speech_models.hpp"

#include <cmath>

#include "speech/asr/lfm3/models.hpp"
#include "speech/runtime/model_catalogue.hpp"

namespace zov::speech {

namespace fs = std::filesystem;

LFM3AudioCodecHead::LFM3AudioCodecHead(const fs::path& url) {
    auto all = LFM3AudioTables::float32(url, fileFloats);
    const auto w = all.begin(), b = w + outputs * inputs, win = b + outputs;
    *this = LFM3AudioCodecHead(std::vector<float>(w, b), std::vector<float>(b, win),
                               std::vector<float>(win, all.end()));
}

LFM3AudioCodecHead::LFM3AudioCodecHead(std::vector<float> weight, std::vector<float> bias, std::vector<float> win)
    : linearWeight(std::move(weight)), linearBias(std::move(bias)), window(std::move(win)) {
    if (std::int64_t(linearWeight.size()) != outputs * inputs || std::int64_t(linearBias.size()) != outputs ||
        std::int64_t(window.size()) != frameLength)
        throw LFM3AudioError::invalidModel("codec head sizes");
    for (const auto* list : {&linearWeight, &linearBias, &window})
        for (float v : *list)
            if (!std::isfinite(v)) throw LFM3AudioError::invalidModel("codec head holds a non-finite value");
    // Every output sample of a stream is a sum of window squares at the
    // offsets that overlap it: at the start, in steady state and at the end.
    // The shortest stream (6 rows) shows every pattern; a zero sum would
    // divide by zero in the overlap-add.
    {
        const std::int64_t rows = 6, total = (rows - 1) * hop + frameLength;
        std::vector<double> envelope(static_cast<std::size_t>(total), 0.0);
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t j = 0; j < frameLength; ++j)
                envelope[static_cast<std::size_t>(r * hop + j)] += double(window[j]) * double(window[j]);
        for (std::int64_t t = 480; t < total - 480; ++t)
            if (!(envelope[static_cast<std::size_t>(t)] > 0) ||
                !std::isfinite(envelope[static_cast<std::size_t>(t)]))
                throw LFM3AudioError::invalidModel("codec head window leaves output sample " + std::to_string(t) +
                                                   " without weight");
    }
    basis.assign(static_cast<std::size_t>(outputs * frameLength), 0.0f);
    const double twoPi = 6.283185307179586;
    for (std::int64_t i = 0; i < bins; ++i) {
        const bool edge = i == 0 || i == bins - 1;
        const double scale = edge ? 1.0 : 2.0;
        for (std::int64_t j = 0; j < frameLength; ++j) {
            const double angle = double((i * j) % frameLength) * twoPi / double(frameLength);
            const double w = double(window[j]) / double(frameLength);
            basis[static_cast<std::size_t>(i * frameLength + j)] = static_cast<float>(std::cos(angle) * scale * w);
            if (!edge)
                basis[static_cast<std::size_t>((bins + i) * frameLength + j)] =
                    static_cast<float>(-2.0 * w * std::sin(angle));
        }
    }
}

const std::vector<LFM3AudioVoice>& allLFM3AudioVoices() {
    static const std::vector<LFM3AudioVoice> all{LFM3AudioVoice::female, LFM3AudioVoice::male};
    return all;
}

std::string rawValue(LFM3AudioVoice voice) { return voice == LFM3AudioVoice::female ? "female" : "male"; }

std::optional<LFM3AudioVoice> lfm3AudioVoiceFromRaw(const std::string& raw) {
    for (auto v : allLFM3AudioVoices())
        if (rawValue(v) == raw) return v;
    return std::nullopt;
}

LFM3AudioSpeechModels LFM3AudioSpeechModels::load(const fs::path& from, const std::optional<fs::path>& coreAIDepth,
                                                  const LFM3AudioComputeUnits& units) {
    LFM3AudioSpeechModels m;
    for (auto n : LFM3AudioSpeechConfig::codecFrames)
        m.codec[n] = LFM3AudioModels::loadModel(ModelNames::LFM3Audio::codec, from, "f" + std::to_string(n), units.codec);
    if (!coreAIDepth) {
        CoreMLDepth d;
        d.depthIn = LFM3AudioModels::loadModel(ModelNames::LFM3Audio::depthDecoder, from, "depth_in", units.depthDecoder);
        d.depthPass =
            LFM3AudioModels::loadModel(ModelNames::LFM3Audio::depthDecoder, from, "depth_pass", units.depthDecoder);
        d.tables = LFM3AudioTables::mapped(from / ModelNames::LFM3Audio::depthTablesFile, depthTableBytes);
        m.depth = std::move(d);
    } else {
        m.depth = CoreAIDepth{*coreAIDepth};
    }
    m.codebook = LFM3AudioTables::mapped(from / ModelNames::LFM3Audio::codebookFile, codebookBytes);
    m.codecHead = LFM3AudioCodecHead(from / ModelNames::LFM3Audio::codecHeadFile);
    return m;
}

}  // namespace zov::speech
