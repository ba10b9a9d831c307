// The Cohere front end on FFTW's single-precision real transform.
#include "speech/asr/cohere/mel.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

namespace zov::speech {

namespace {

// FFTW's planner is not thread-safe.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

float hzToMel(float f) {
    if (f < 1000.0f) return f / 66.666664f;
    return 15.0f + std::log(f / 1000.0f) / 0.068751775f;
}
float melToHz(float m) {
    if (m < 15.0f) return m * 66.666664f;
    return 1000.0f * std::exp((m - 15.0f) * 0.068751775f);
}

template <class T>
struct FftwFree {
    void operator()(T* p) const { fftwf_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T, FftwFree<T>>;

}  // namespace

struct CohereMelSpectrogram::Plan {
    fftwf_plan plan = nullptr;
    ~Plan() {
        std::lock_guard lock(plannerMutex());
        if (plan) fftwf_destroy_plan(plan);
    }
};

std::vector<std::vector<float>> CohereMelSpectrogram::slaneyFilterbank(std::int64_t sampleRate, std::int64_t nFFT,
                                                                       std::int64_t nMels, float fMin, float fMax) {
    const std::int64_t bins = nFFT / 2 + 1;
    std::vector<float> freq(static_cast<std::size_t>(bins));
    for (std::int64_t k = 0; k < bins; ++k)
        freq[static_cast<std::size_t>(k)] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
    const float melLo = hzToMel(fMin), melHi = hzToMel(fMax);
    std::vector<float> points(static_cast<std::size_t>(nMels + 2));
    for (std::int64_t i = 0; i < nMels + 2; ++i)
        points[static_cast<std::size_t>(i)] =
            melToHz(melLo + static_cast<float>(i) * (melHi - melLo) / static_cast<float>(nMels + 1));
    std::vector<std::vector<float>> filters(static_cast<std::size_t>(nMels), std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (std::int64_t j = 0; j < nMels; ++j) {
        const float lower = points[static_cast<std::size_t>(j)], centre = points[static_cast<std::size_t>(j + 1)],
                    upper = points[static_cast<std::size_t>(j + 2)];
        float up = centre - lower, down = upper - centre;
        if (up <= 1e-10f) up = 1e-10f;
        if (down <= 1e-10f) down = 1e-10f;
        const float width = upper - lower;
        const float area = width <= 1e-10f ? 2e10f : 2.0f / width;
        auto& row = filters[static_cast<std::size_t>(j)];
        for (std::int64_t k = 0; k < bins; ++k) {
            const float f = freq[static_cast<std::size_t>(k)];
            if (f < lower || f > upper) continue;
            const float w = f <= centre ? (f - lower) / up : (upper - f) / down;
            row[static_cast<std::size_t>(k)] = w * area;
        }
    }
    return filters;
}

CohereMelSpectrogram::CohereMelSpectrogram(const Config& config) : config_(config) {
    if (config.hopLength < 1) throw std::invalid_argument("hopLength must be at least 1");
    if (config.winLength > (std::int64_t{1} << 24) || config.nMels < 1 || config.nMels > 4096)
        throw std::invalid_argument("window length or mel bins out of range");
    while (nFFT_ < config.winLength) nFFT_ *= 2;

    const std::int64_t win = std::max<std::int64_t>(config.winLength, 0);
    std::vector<float> window(static_cast<std::size_t>(win), 0.0f);
    if (win > 1)
        for (std::int64_t i = 0; i < win; ++i)
            window[static_cast<std::size_t>(i)] =
                0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(i) / static_cast<float>(win - 1)));
    if (win >= nFFT_) {
        paddedWindow_ = window;
        paddedWindow_.resize(static_cast<std::size_t>(nFFT_));
    } else {
        paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
        std::copy(window.begin(), window.end(), paddedWindow_.begin() + (nFFT_ - win) / 2);
    }

    melFilter_ = slaneyFilterbank(config.sampleRate, nFFT_, config.nMels, config.fMin, config.fMax);
    for (const auto& row : melFilter_) {
        std::int64_t first = 0, last = 0;
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(row.size()); ++k)
            if (row[static_cast<std::size_t>(k)] != 0.0f) {
                if (last == 0) first = k;
                last = k + 1;
            }
        filterSpan_.emplace_back(first, last);
    }

    plan_ = std::make_unique<Plan>();
    std::lock_guard lock(plannerMutex());
    FftwBuffer<float> in(static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<std::size_t>(nFFT_))));
    FftwBuffer<fftwf_complex> out(
        static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(nFFT_ / 2 + 1))));
    if (in && out)
        plan_->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(nFFT_), in.get(), out.get(), FFTW_ESTIMATE);
    if (!plan_->plan) throw std::runtime_error("vDSP.FFT setup failed for n=" + std::to_string(nFFT_));
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

std::int64_t CohereMelSpectrogram::validFrameCount(std::int64_t samples) const {
    return std::max<std::int64_t>(samples, 0) / config_.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const auto n = static_cast<std::int64_t>(audio.size());
    const std::int64_t N = nFFT_, h = config_.hopLength, half = N / 2, bins = N / 2 + 1;

    // Pre-emphasis and centring padding.
    std::vector<float> padded(static_cast<std::size_t>(n + 2 * half), 0.0f);
    float* y = padded.data() + half;
    if (config_.preemph != 0.0f && n >= 2) {
        y[0] = audio[0];
        for (std::int64_t i = 1; i < n; ++i)
            y[i] = audio[static_cast<std::size_t>(i)] - config_.preemph * audio[static_cast<std::size_t>(i - 1)];
    } else {
        std::copy(audio.begin(), audio.end(), y);
    }
    const std::int64_t T = (static_cast<std::int64_t>(padded.size()) - N) / h + 1;

    FftwBuffer<float> in(static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<std::size_t>(N))));
    FftwBuffer<fftwf_complex> out(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(bins))));
    if (!in || !out) throw std::bad_alloc();
    std::vector<float> power(static_cast<std::size_t>(bins));
    Output result;
    result.mel.assign(static_cast<std::size_t>(config_.nMels), std::vector<float>(static_cast<std::size_t>(T), 0.0f));
    const bool plainMagnitude = config_.magPower == 1.0f;
    for (std::int64_t t = 0; t < T; ++t) {
        const float* frame = padded.data() + t * h;
        for (std::int64_t i = 0; i < N; ++i) in.get()[i] = frame[i] * paddedWindow_[static_cast<std::size_t>(i)];
        fftwf_execute_dft_r2c(plan_->plan, in.get(), out.get());
        for (std::int64_t k = 0; k < bins; ++k) {
            const float re = out.get()[k][0], im = out.get()[k][1];
            const float magnitude = std::sqrt(re * re + im * im);
            power[static_cast<std::size_t>(k)] = plainMagnitude ? magnitude : std::pow(magnitude, config_.magPower);
        }
        for (std::int64_t j = 0; j < config_.nMels; ++j) {
            const auto& row = melFilter_[static_cast<std::size_t>(j)];
            const auto [first, last] = filterSpan_[static_cast<std::size_t>(j)];
            float sum = 0.0f;
            for (std::int64_t k = first; k < last; ++k) sum += row[static_cast<std::size_t>(k)] * power[static_cast<std::size_t>(k)];
            result.mel[static_cast<std::size_t>(j)][static_cast<std::size_t>(t)] = std::log(config_.logZeroGuard + sum);
        }
    }

    const std::int64_t V = std::min(validFrameCount(n), T);
    result.validFrames = V;
    for (auto& row : result.mel) {
        if (V > 1) {
            double sum = 0;
            for (std::int64_t t = 0; t < V; ++t) sum += row[static_cast<std::size_t>(t)];
            const double mean = sum / static_cast<double>(V);
            double squares = 0;
            for (std::int64_t t = 0; t < V; ++t) {
                const double d = row[static_cast<std::size_t>(t)] - mean;
                squares += d * d;
            }
            double sd = std::sqrt(squares / static_cast<double>(V - 1));
            if (!std::isfinite(sd)) sd = 0;
            const double denominator = static_cast<double>(config_.cmvnEpsilon) + sd;
            for (std::int64_t t = 0; t < V; ++t)
                row[static_cast<std::size_t>(t)] = static_cast<float>((row[static_cast<std::size_t>(t)] - mean) / denominator);
        }
        std::fill(row.begin() + V, row.end(), 0.0f);
    }
    return result;
}

CohereMelSpectrogram::Fixed CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel,
                                                                std::int64_t validFrames, std::int64_t fixedFrames) {
    if (mel.empty()) return {std::move(mel), 0};
    const std::int64_t featureLength = std::min(fixedFrames, validFrames);
    const auto have = static_cast<std::int64_t>(mel.front().size());
    if (have != fixedFrames) {
        for (auto& row : mel) {
            if (fixedFrames < have) row.resize(static_cast<std::size_t>(std::max<std::int64_t>(fixedFrames, 0)));
            else row.resize(row.size() + static_cast<std::size_t>(fixedFrames - have), 0.0f);
        }
    }
    return {std::move(mel), featureLength};
}

}  // namespace zov::speech
