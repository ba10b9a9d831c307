#include "speech/tts/luxtts/mel_extractor.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "speech/audio/mel_spectrogram.hpp"

namespace zov::speech {

namespace {

constexpr int kBins = LuxTtsMelExtractor::nFFT / 2 + 1;
constexpr float kLogMelFloor = 1e-7f;

std::vector<float> periodicHannWindow(int length) {
    std::vector<float> w(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) w[std::size_t(i)] = 0.5f * (1.0f - std::cos(6.283185f * float(i) / float(length)));
    return w;
}

std::vector<float> htkMelFilterbank(int nFFT, int nMels, int sampleRate) {
    const auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
    const auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    const int bins = nFFT / 2 + 1;
    const double top = mel(sampleRate / 2.0);
    std::vector<double> points(std::size_t(nMels + 2));
    for (int i = 0; i < nMels + 2; ++i) points[std::size_t(i)] = hz(top * i / (nMels + 1));
    std::vector<float> bank(std::size_t(nMels * bins));
    for (int b = 0; b < nMels; ++b) {
        const double l = points[std::size_t(b)], c = points[std::size_t(b + 1)], r = points[std::size_t(b + 2)];
        for (int k = 0; k < bins; ++k) {
            const double x = double(k) * sampleRate / nFFT;
            bank[std::size_t(b * bins + k)] = float(std::max(0.0, std::min((x - l) / (c - l), (r - x) / (r - c))));
        }
    }
    return bank;
}

}  // namespace

const LuxTtsMelExtractor::Tables& LuxTtsMelExtractor::sharedTables() {
    static const Tables tables{periodicHannWindow(nFFT), htkMelFilterbank(nFFT, nMels, sampleRate)};
    return tables;
}

LuxTtsMelExtractor::LuxTtsMelExtractor() {
    std::lock_guard lock(fftwPlannerMutex());
    in_ = static_cast<float*>(fftwf_malloc(sizeof(fftwf_complex) * nFFT));
    out_ = static_cast<float*>(fftwf_malloc(sizeof(fftwf_complex) * nFFT));
    if (in_ && out_)
        plan_ = fftwf_plan_dft_1d(nFFT, reinterpret_cast<fftwf_complex*>(in_), reinterpret_cast<fftwf_complex*>(out_),
                                  FFTW_FORWARD, FFTW_ESTIMATE);
}

LuxTtsMelExtractor::~LuxTtsMelExtractor() {
    std::lock_guard lock(fftwPlannerMutex());
    if (plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    fftwf_free(in_);
    fftwf_free(out_);
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(const std::vector<float>& audio) const {
    const auto n = std::int64_t(audio.size());
    if (n < 128 || !plan_) return {};
    const Tables& t = sharedTables();
    std::vector<float> padded(std::size_t(n + nFFT));
    for (std::int64_t k = 0; k < 512; ++k) padded[std::size_t(k)] = audio[std::size_t(std::min(n - 1, 512 - k))];
    std::copy(audio.begin(), audio.end(), padded.begin() + 512);
    for (std::int64_t i = 0; i < 512; ++i)
        padded[std::size_t(n + 512 + i)] = audio[std::size_t(std::max<std::int64_t>(0, n - 2 - i))];

    const std::int64_t F = frameCount(n);
    std::vector<std::vector<float>> frames(static_cast<std::size_t>(F), std::vector<float>(nMels));
    std::vector<float> magnitude(kBins);
    for (std::int64_t f = 0; f < F; ++f) {
        const float* src = padded.data() + f * hop;
        for (int i = 0; i < nFFT; ++i) {
            in_[2 * i] = src[i] * t.hannWindow[std::size_t(i)];
            in_[2 * i + 1] = 0.0f;
        }
        fftwf_execute_dft(static_cast<fftwf_plan>(plan_), reinterpret_cast<fftwf_complex*>(in_),
                          reinterpret_cast<fftwf_complex*>(out_));
        for (int k = 0; k < kBins; ++k) magnitude[std::size_t(k)] = std::sqrt(out_[2 * k] * out_[2 * k] + out_[2 * k + 1] * out_[2 * k + 1]);
        auto& frame = frames[std::size_t(f)];
        for (int b = 0; b < nMels; ++b) {
            const float* row = t.melFilterbankFlat.data() + std::size_t(b) * kBins;
            float v = 0;
            for (int k = 0; k < kBins; ++k) v += row[k] * magnitude[std::size_t(k)];
            frame[std::size_t(b)] = std::log(std::max(v, kLogMelFloor));
        }
    }
    return frames;
}

}  // namespace zov::speech
