#include "speech/tts/styletts2/signal.hpp"

#include <cblas.h>
#include <fftw3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "speech/audio/mel_spectrogram.hpp"
#include "speech/runtime/float_rows.hpp"
#include "speech/tts/styletts2/constants.hpp"

namespace zov::speech {

namespace cm = platform::coreml;

namespace {

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;
template <class T>
FftwBuffer<T> fftwBuffer(std::size_t n) {
    return FftwBuffer<T>(static_cast<T*>(fftwf_malloc(sizeof(T) * n)));
}

std::string countText(std::size_t n) { return std::to_string(n) + " values"; }

void requireCount(bool ok, const char* stage, const std::string& expected, std::size_t got) {
    if (!ok) throw StyleTTS2Error::invalidTensorShape(stage, expected, countText(got));
}

// Frames whose power spectra are turned into mel values in one matrix product.
constexpr std::int64_t kFramesPerBlock = 256;

}  // namespace

// ---- Mel ---------------------------------------------------------------------

std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
    std::vector<float> w(static_cast<std::size_t>(std::max(nFFT, 0)), 0.0f);
    const int offset = (nFFT - winLength) / 2;
    for (int i = 0; i < winLength; ++i) {
        const int at = offset + i;
        if (at < 0 || at >= nFFT) continue;
        const float phase = 2.0f * float(M_PI) * float(i) / float(winLength);
        w[static_cast<std::size_t>(at)] = 0.5f * (1.0f - std::cos(phase));
    }
    return w;
}

std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin,
                                                           float fMax) {
    const int bins = nFFT / 2 + 1;
    std::vector<float> fb(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0f);
    const float binHz = sampleRate / float(nFFT);
    const float mLo = 2595.0f * std::log10(1.0f + fMin / 700.0f);
    const float mHi = 2595.0f * std::log10(1.0f + fMax / 700.0f);
    std::vector<float> hz(static_cast<std::size_t>(nMels + 2));
    for (int i = 0; i < nMels + 2; ++i) {
        const float m = mLo + (mHi - mLo) * (float(i) / float(nMels + 1));
        hz[i] = 700.0f * (std::pow(10.0f, m / 2595.0f) - 1.0f);
    }
    for (int b = 0; b < nMels; ++b) {
        const float l = hz[b], c = hz[b + 1], r = hz[b + 2];
        float* row = fb.data() + static_cast<std::size_t>(b) * bins;
        for (int k = 0; k < bins; ++k) {
            const float f = float(k) * binHz;
            float w = 0.0f;
            if (f < l || f > r) w = 0.0f;
            else if (f <= c) w = c - l > 0.0f ? (f - l) / (c - l) : 0.0f;
            else w = r - c > 0.0f ? (r - f) / (r - c) : 0.0f;
            row[k] = std::max(w, 0.0f);
        }
    }
    return fb;
}

std::vector<float> StyleTTS2MelExtractor::reflectPad(std::span<const float> x, std::size_t pad) {
    if (pad == 0) return {x.begin(), x.end()};
    if (x.empty()) return std::vector<float>(2 * pad, 0.0f);
    const std::size_t n = x.size();
    std::vector<float> out;
    out.reserve(n + 2 * pad);
    for (std::size_t k = 0; k < pad; ++k) out.push_back(x[std::min(n - 1, pad - k)]);
    out.insert(out.end(), x.begin(), x.end());
    for (std::size_t t = 0; t < pad; ++t) out.push_back(x[n >= 2 + t ? n - 2 - t : 0]);
    return out;
}

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT),
      winLength_(winLength),
      hopLength_(hopLength),
      nMels_(nMels),
      mean_(mean),
      std_(std),
      logEps_(logEpsilon),
      window_(hannWindowPadded(winLength, nFFT)),
      melFilterbankFlat_(htkMelFilterbank(nMels, nFFT, float(filterSampleRate), 0.0f, float(filterSampleRate) * 0.5f)),
      nFreqBins_(nFFT / 2 + 1) {
    if (nFFT < 2 || hopLength < 1) return;
    auto in = fftwBuffer<float>(static_cast<std::size_t>(nFFT));
    auto out = fftwBuffer<fftwf_complex>(static_cast<std::size_t>(nFreqBins_));
    std::lock_guard lock(fftwPlannerMutex());
    if (in && out) fftSetup_ = fftwf_plan_dft_r2c_1d(nFFT, in.get(), out.get(), FFTW_ESTIMATE);
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() {
    if (!fftSetup_) return;
    std::lock_guard lock(fftwPlannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(fftSetup_));
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) const {
    Result result;
    if (!fftSetup_) return result;
    const auto padded = reflectPad(audio, static_cast<std::size_t>(nFFT_ / 2));
    if (padded.size() < static_cast<std::size_t>(nFFT_)) return result;
    const std::int64_t frames = std::int64_t(padded.size() - std::size_t(nFFT_)) / hopLength_ + 1;
    result.frames = frames;
    result.mel.assign(static_cast<std::size_t>(nMels_) * static_cast<std::size_t>(frames), 0.0f);

    const auto plan = static_cast<fftwf_plan>(fftSetup_);
    auto in = fftwBuffer<float>(static_cast<std::size_t>(nFFT_));
    auto spectrum = fftwBuffer<fftwf_complex>(static_cast<std::size_t>(nFreqBins_));
    const std::int64_t bins = nFreqBins_;
    std::vector<float> power(static_cast<std::size_t>(std::min(frames, kFramesPerBlock) * bins));
    std::vector<float> energies(static_cast<std::size_t>(nMels_) * static_cast<std::size_t>(kFramesPerBlock));
    for (std::int64_t first = 0; first < frames; first += kFramesPerBlock) {
        const std::int64_t count = std::min(kFramesPerBlock, frames - first);
        for (std::int64_t f = 0; f < count; ++f) {
            const float* src = padded.data() + (first + f) * hopLength_;
            for (int i = 0; i < nFFT_; ++i) in[i] = src[i] * window_[i];
            fftwf_execute_dft_r2c(plan, in.get(), spectrum.get());
            float* row = power.data() + f * bins;
            for (std::int64_t k = 0; k < bins; ++k) row[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
        }
        // energies[b, f] = sum_k fb[b, k] * power[f, k]
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, nMels_, int(count), int(bins), 1.0f,
                    melFilterbankFlat_.data(), int(bins), power.data(), int(bins), 0.0f, energies.data(), int(count));
        for (int b = 0; b < nMels_; ++b)
            for (std::int64_t f = 0; f < count; ++f)
                result.mel[static_cast<std::size_t>(b * frames + first + f)] =
                    (std::log(logEps_ + energies[static_cast<std::size_t>(b * count + f)]) - mean_) / std_;
    }
    return result;
}

// ---- Noise and schedule ------------------------------------------------------------

double StyleTTS2NoiseSource::nextUniform() {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return double(z >> 11) * 0x1.0p-53;
}

float StyleTTS2NoiseSource::nextGaussian() {
    double u1 = nextUniform();
    double u2 = nextUniform();
    if (u1 == 0.0) u1 = DBL_MIN;
    if (u2 == 0.0) u2 = DBL_MIN;
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(std::size_t count) {
    std::vector<float> out(count);
    for (auto& v : out) v = nextGaussian();
    return out;
}

std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int numSteps, double sigmaMin, double sigmaMax,
                                                             double rho) {
    if (numSteps < 2)
        throw StyleTTS2Error::inferenceFailed("diffusion_schedule", "needs at least 2 steps, got " +
                                                                        std::to_string(numSteps));
    const double a = std::pow(sigmaMax, 1.0 / rho), b = std::pow(sigmaMin, 1.0 / rho);
    std::vector<double> sigmas;
    sigmas.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (int i = 0; i < numSteps; ++i) sigmas.push_back(std::pow(a + (double(i) / double(numSteps - 1)) * (b - a), rho));
    sigmas.push_back(0.0);
    return sigmas;
}

// ---- Glue ---------------------------------------------------------------------------

namespace StyleTTS2GlueOps {

std::vector<std::int64_t> roundDurations(const cm::MLMultiArray& logits) {
    const auto& shape = logits.shape();
    if (!logits || shape.size() != 3)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]",
                                                 styleTTS2ShapeText(logits ? shape : cm::Shape{}));
    const std::int64_t T = shape[1], K = shape[2];
    std::vector<std::int64_t> durations;
    durations.reserve(static_cast<std::size_t>(std::max<std::int64_t>(T, 0)));
    std::vector<float> row(static_cast<std::size_t>(K));
    for (std::int64_t t = 0; t < T; ++t) {
        FloatRows::read(logits, t * logits.strides()[1], logits.strides()[2], row);
        double s = 0;
        for (float x : row) s += 1.0 / (1.0 + std::exp(-double(x)));
        // The sum never exceeds K; only a non-finite logit breaks it.
        if (!std::isfinite(s))
            throw StyleTTS2Error::inferenceFailed("duration_predictor",
                                                  "non-finite duration at token " + std::to_string(t));
        durations.push_back(std::max<std::int64_t>(std::llround(s), 1));
    }
    return durations;
}

Alignment buildAlignmentMatrix(const std::vector<std::int64_t>& durations) {
    Alignment a;
    for (auto d : durations) {
        if (d < 0) throw StyleTTS2Error::invalidTensorShape("alignment", "durations >= 0", std::to_string(d));
        a.totalFrames += d;
    }
    a.matrix.assign(durations.size() * static_cast<std::size_t>(a.totalFrames), 0.0f);
    std::int64_t start = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        float* row = a.matrix.data() + i * static_cast<std::size_t>(a.totalFrames);
        std::fill(row + start, row + start + durations[i], 1.0f);
        start += durations[i];
    }
    return a;
}

std::vector<float> matmulAligned(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                                 std::span<const float> alignment, std::int64_t totalFrames) {
    requireCount(channels >= 0 && realN >= 0 && std::size_t(channels * realN) == features.size(), "expansion",
                 "[" + std::to_string(channels) + ", " + std::to_string(realN) + "]", features.size());
    requireCount(totalFrames >= 0 && std::size_t(realN * totalFrames) == alignment.size(), "alignment",
                 "[" + std::to_string(realN) + ", " + std::to_string(totalFrames) + "]", alignment.size());
    std::vector<float> out(static_cast<std::size_t>(channels * totalFrames), 0.0f);
    if (out.empty() || realN == 0) return out;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(channels), int(totalFrames), int(realN), 1.0f,
                features.data(), int(realN), alignment.data(), int(totalFrames), 0.0f, out.data(), int(totalFrames));
    return out;
}

std::vector<float> transposeLast2D(std::span<const float> values, std::int64_t rows, std::int64_t cols) {
    requireCount(rows >= 0 && cols >= 0 && std::size_t(rows * cols) == values.size(), "transpose",
                 "[" + std::to_string(rows) + ", " + std::to_string(cols) + "]", values.size());
    std::vector<float> out(values.size());
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) out[std::size_t(c * rows + r)] = values[std::size_t(r * cols + c)];
    return out;
}

std::vector<float> hifiganShift(std::span<const float> values, std::int64_t channels, std::int64_t frames) {
    requireCount(channels >= 0 && frames >= 0 && std::size_t(channels * frames) == values.size() &&
                     (channels == 0 || frames >= 1),
                 "frame_shift", "[" + std::to_string(channels) + ", " + std::to_string(frames) + "]", values.size());
    std::vector<float> out(values.size());
    for (std::int64_t c = 0; c < channels; ++c) {
        const float* in = values.data() + c * frames;
        float* o = out.data() + c * frames;
        o[0] = in[0];
        std::copy(in, in + frames - 1, o + 1);
    }
    return out;
}

BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta) {
    constexpr std::size_t dim = StyleTTS2Constants::styleDim, split = StyleTTS2Constants::refSplit;
    requireCount(sPred256.size() == dim, "fused_diffusion_sampler", "[1, 256]", sPred256.size());
    requireCount(refS256.size() == dim, "ref_encoder", "[1, 256]", refS256.size());
    BlendedStyle out{std::vector<float>(split), std::vector<float>(dim - split)};
    for (std::size_t i = 0; i < split; ++i) {
        out.ref128[i] = alpha * sPred256[i] + (1.0f - alpha) * refS256[i];
        out.s128[i] = beta * sPred256[split + i] + (1.0f - beta) * refS256[split + i];
    }
    return out;
}

}  // namespace StyleTTS2GlueOps

// ---- Arrays -------------------------------------------------------------------------

namespace StyleTTS2MultiArray {

namespace {
template <class T>
cm::MLMultiArray make(std::span<const T> values, const cm::Shape& shape, cm::MLMultiArrayDataType type) {
    std::int64_t count = 1;
    for (auto d : shape) count *= d;
    if (count < 0 || std::size_t(count) != values.size())
        throw StyleTTS2Error::invalidTensorShape("input", styleTTS2ShapeText(shape), countText(values.size()));
    cm::MLMultiArray array(shape, type);
    if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}
}  // namespace

cm::MLMultiArray makeFloat32(std::span<const float> values, const cm::Shape& shape) {
    return make(values, shape, cm::MLMultiArrayDataType::float32);
}
cm::MLMultiArray makeInt32(std::span<const std::int32_t> values, const cm::Shape& shape) {
    return make(values, shape, cm::MLMultiArrayDataType::int32);
}
std::vector<float> extractFloats(const cm::MLMultiArray& array) { return FloatRows::all(array); }
std::vector<std::int64_t> shape(const cm::MLMultiArray& array) { return array ? array.shape() : cm::Shape{}; }

}  // namespace StyleTTS2MultiArray

}  // namespace zov::speech
