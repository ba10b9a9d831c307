#include "speech/audio/mel_spectrogram.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

namespace zov::speech {

std::mutex& fftwPlannerMutex() {
    static std::mutex m;
    return m;
}

namespace {

constexpr float kMelFSp = 66.666664f;      // 200 / 3
constexpr float kMelLogStep = 0.068751775f;  // ln 6.4 / 27
constexpr float kMelMinLogMel = 15.000001f;  // 1000 / (200 / 3) in single precision

float hzToMel(float f) {
    if (f >= 1000.0f) return std::log(f / 1000.0f) / kMelLogStep + kMelMinLogMel;
    return f / kMelFSp;
}

float melToHz(float m) {
    if (m >= kMelMinLogMel) return 1000.0f * std::exp((m - kMelMinLogMel) * kMelLogStep);
    return m * kMelFSp;
}

// One plan per transform length for the whole process; every instance runs it
// on its own aligned buffers. The table is never released: a plan stays valid
// for threads still running at exit, and stays reachable, not a leak.
fftwf_plan sharedPlan(int size) {
    static auto& plans = *new std::map<int, fftwf_plan>();
    std::lock_guard lock(fftwPlannerMutex());
    auto it = plans.find(size);
    if (it != plans.end()) return it->second;
    float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
    auto* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (size / 2 + 1)));
    fftwf_plan plan = in && out ? fftwf_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE) : nullptr;
    fftwf_free(in);
    fftwf_free(out);
    if (plan) plans.emplace(size, plan);
    return plan;
}

// Frames are transformed a block at a time: one batched plan lets the
// transform work across frames.
constexpr int kBlockFrames = AudioMelSpectrogram::kBlockFrames;

fftwf_plan sharedBlockPlan(int size) {
    static auto& plans = *new std::map<int, fftwf_plan>();  // never released, as above
    std::lock_guard lock(fftwPlannerMutex());
    auto it = plans.find(size);
    if (it != plans.end()) return it->second;
    const int bins = size / 2 + 1;
    float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * size * kBlockFrames));
    auto* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * bins * kBlockFrames));
    fftwf_plan plan = in && out ? fftwf_plan_many_dft_r2c(1, &size, kBlockFrames, in, nullptr, 1, size, out, nullptr,
                                                          1, bins, FFTW_ESTIMATE)
                                : nullptr;
    fftwf_free(in);
    fftwf_free(out);
    if (plan) plans.emplace(size, plan);
    return plan;
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// The C library's vector logarithm: four values per call.
extern "C" float logf(float) noexcept __attribute__((simd("notinbranch")));
#define ZOV_VECTOR_LOG 1
#endif

void logAll(float* v, int n, float floor, bool additive) {
#ifdef ZOV_VECTOR_LOG
    if (additive) {
#pragma omp simd
        for (int i = 0; i < n; ++i) v[i] = logf(v[i] + floor);
    } else {
#pragma omp simd
        for (int i = 0; i < n; ++i) v[i] = logf(v[i] < floor ? floor : v[i]);
    }
#else
    for (int i = 0; i < n; ++i) v[i] = additive ? std::log(v[i] + floor) : std::log(v[i] < floor ? floor : v[i]);
#endif
}

}  // namespace

struct AudioMelSpectrogram::Fft {
    int n = 0;
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;

    float* blockIn = nullptr;
    fftwf_complex* blockOut = nullptr;
    fftwf_plan blockPlan = nullptr;

    explicit Fft(int size) : n(size) {
        const std::size_t bins = static_cast<std::size_t>(size / 2 + 1);
        in = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
        out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * bins));
        blockIn = static_cast<float*>(fftwf_malloc(sizeof(float) * size * kBlockFrames));
        blockOut = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * bins * kBlockFrames));
        if (!in || !out || !blockIn || !blockOut) {
            free();
            throw std::bad_alloc();
        }
        plan = sharedPlan(size);
        blockPlan = sharedBlockPlan(size);
        std::memset(in, 0, sizeof(float) * size);
        std::memset(blockIn, 0, sizeof(float) * size * kBlockFrames);
    }
    ~Fft() { free(); }
    void free() {
        fftwf_free(in);
        fftwf_free(out);
        fftwf_free(blockIn);
        fftwf_free(blockOut);
    }
    void run() { fftwf_execute_dft_r2c(plan, in, out); }
    void runBlock() { fftwf_execute_dft_r2c(blockPlan, blockIn, blockOut); }
};

AudioMelSpectrogram::AudioMelSpectrogram(Params p)
    : sampleRate_(p.sampleRate), nFFT_(p.nFFT), hopLength_(p.hopLength), winLength_(p.winLength), fMin_(0),
      fMax_(static_cast<float>(p.sampleRate) * 0.5f), preemph_(p.preemph), logFloor_(p.logFloor),
      logFloorMode_(p.logFloorMode), nMels_(p.nMels), padTo_(std::max(p.padTo, 1)),
      windowPeriodic_(p.windowPeriodic) {
    if (nFFT_ < 1 || hopLength_ < 1 || winLength_ < 1 || nMels_ < 1 || sampleRate_ < 1)
        throw std::invalid_argument("mel front end sizes must be positive");
    if (winLength_ > nFFT_) throw std::invalid_argument("window longer than the transform");
    if (!windowPeriodic_ && winLength_ == 1 && !p.window)
        throw std::invalid_argument("a symmetric window needs at least two values");
    const int bins = nFFT_ / 2 + 1;
    if (p.window) {
        if (static_cast<int>(p.window->size()) != winLength_)
            throw std::invalid_argument("window length differs from winLength");
        hannWindow_ = std::move(*p.window);
    } else {
        hannWindow_ = createHannWindow(winLength_, windowPeriodic_);
    }
    if (p.filterbank) {
        if (p.filterbank->size() != static_cast<std::size_t>(nMels_) * bins)
            throw std::invalid_argument("filterbank size differs from nMels x (nFFT/2 + 1)");
        melFilterbank_.resize(nMels_);
        for (int m = 0; m < nMels_; ++m)
            melFilterbank_[m].assign(p.filterbank->begin() + static_cast<std::ptrdiff_t>(m) * bins,
                                     p.filterbank->begin() + static_cast<std::ptrdiff_t>(m + 1) * bins);
    } else {
        melFilterbank_ = createMelFilterbank(nFFT_, nMels_, sampleRate_, 0.0f, fMax_);
    }
    melFilterbankFlat_.reserve(static_cast<std::size_t>(nMels_) * bins);
    for (const auto& row : melFilterbank_) melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
    bandSpans_.resize(nMels_);
    for (int m = 0; m < nMels_; ++m) {
        const float* row = melFilterbankFlat_.data() + static_cast<std::size_t>(m) * bins;
        int first = 0, last = bins;
        while (first < bins && row[first] == 0.0f) ++first;
        while (last > first && row[last - 1] == 0.0f) --last;
        bandSpans_[m] = {first, last};
    }
    fftSetup_ = std::make_unique<Fft>(nFFT_);
    powerSpec_.assign(bins, 0.0f);
    frame_.assign(nFFT_, 0.0f);
}

AudioMelSpectrogram::AudioMelSpectrogram() : AudioMelSpectrogram(Params{}) {}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    if (length <= 0) return {};
    std::vector<float> w(length);
    const float d = static_cast<float>(periodic ? length : length - 1);
    for (int i = 0; i < length; ++i) w[i] = 0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(i) / d));
    return w;
}

std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                         float fMin, float fMax) {
    const int bins = nFFT / 2 + 1;
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    std::vector<float> points(nMels + 2);
    for (int i = 0; i < nMels + 2; ++i)
        points[i] = melToHz(melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels + 1));
    std::vector<float> freqs(bins);
    for (int k = 0; k < bins; ++k)
        freqs[k] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
    std::vector<std::vector<float>> fb(nMels, std::vector<float>(bins, 0.0f));
    for (int m = 0; m < nMels; ++m) {
        const float left = points[m], centre = points[m + 1], right = points[m + 2];
        const float norm = 2.0f / (right - left);
        for (int k = 0; k < bins; ++k) {
            const float f = freqs[k];
            if (f >= left && f < centre) {
                fb[m][k] = norm * (f - left) / (centre - left);
            } else if (f >= centre && f <= right) {
                fb[m][k] = norm * (right - f) / (right - centre);
            }
        }
    }
    return fb;
}

void AudioMelSpectrogram::computePowerSpectrumInPlace() {
    if (!fftSetup_ || !fftSetup_->plan) return;  // no transform: the spectrum stays as it was (zeros)
    std::memcpy(fftSetup_->in, frame_.data(), sizeof(float) * nFFT_);
    fftSetup_->run();
    const int bins = nFFT_ / 2 + 1;
    for (int k = 0; k < bins; ++k) {
        const float re = fftSetup_->out[k][0], im = fftSetup_->out[k][1];
        powerSpec_[k] = re * re + im * im;
    }
}

// Each band's triangle covers a few bins; only its non-zero span is summed.
// The block's spectra lie bin by bin (power[b * kBlockFrames + f]), so one
// band is summed for every frame of the block side by side; each frame's sum
// still adds its bins in order, so the values are those of one frame at a time.
void AudioMelSpectrogram::applyMelFilterbank(const float* power, int frames, float* energies) const {
    const int bins = nFFT_ / 2 + 1;
    const float* rows = melFilterbankFlat_.data();
    constexpr int kLanes = 8;  // frames summed together, held in registers
    static_assert(kBlockFrames % kLanes == 0);
    for (int m = 0; m < nMels_; ++m) {
        const float* row = rows + static_cast<std::size_t>(m) * bins;
        const int from = bandSpans_[m].first, to = bandSpans_[m].second;
        for (int g = 0; g < frames; g += kLanes) {
            float sums[kLanes] = {};
            for (int k = from; k < to; ++k) {
                const float w = row[k];
                const float* p = power + static_cast<std::size_t>(k) * kBlockFrames + g;
#pragma omp simd
                for (int f = 0; f < kLanes; ++f) sums[f] += w * p[f];
            }
            for (int f = 0, e = std::min(kLanes, frames - g); f < e; ++f)
                energies[static_cast<std::size_t>(g + f) * nMels_ + m] = sums[f];
        }
    }
}

float AudioMelSpectrogram::logValue(float e) const {
    if (logFloorMode_ == LogFloorMode::additive) return std::log(e + logFloor_);
    return e <= logFloor_ ? std::log(logFloor_) : std::log(e);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::emptyResult() const {
    return FlatResult{std::vector<float>(nMels_, 0.0f), 0, 1};
}

int AudioMelSpectrogram::centerFrameCount(std::size_t count) const {
    const long long padded = static_cast<long long>(count) + 2LL * (nFFT_ / 2) - winLength_;
    return static_cast<int>(padded / hopLength_ + 1);
}

// Frames are read straight from the audio: samples of the zero padding read
// as 0 and pre-emphasis is applied per sample as it is read, so no padded
// copy of the input is made. Band m of frame i lands at
// out[i * frameStride + m * bandStride].
void AudioMelSpectrogram::computeFrames(std::span<const float> audio, float lastAudioSample, std::size_t pad, int n,
                                        float* out, std::size_t frameStride, std::size_t bandStride) {
    const long long count = static_cast<long long>(audio.size());
    const long long paddedLength = count + 2 * static_cast<long long>(pad);
    const int offset = (nFFT_ - winLength_) / 2;
    const int bins = nFFT_ / 2 + 1;
    // Locals, so that stores into the frame need not be assumed to change them.
    const float* x = audio.data();
    const float* window = hannWindow_.data();
    const float preemph = preemph_;
    const bool transformed = fftSetup_ && fftSetup_->blockPlan;
    // Lanes past the last frame of a block are summed but never read.
    std::vector<float> power(static_cast<std::size_t>(bins) * kBlockFrames, 0.0f);
    std::vector<float> energies(static_cast<std::size_t>(kBlockFrames) * nMels_);
    for (int first = 0; first < n; first += kBlockFrames) {
        const int k = std::min(kBlockFrames, n - first);
        for (int f = 0; f < k; ++f) {
            float* __restrict frame = fftSetup_->blockIn + static_cast<std::size_t>(f) * nFFT_;
            const long long s = static_cast<long long>(first + f) * hopLength_ + offset;
            const long long a = std::max<long long>(0, std::min<long long>(paddedLength - s, winLength_));
            // Audio sample t = s + j - pad covers j in [lo, hi); the rest is padding.
            const long long lo = std::clamp<long long>(static_cast<long long>(pad) - s, 0, a);
            const long long hi = std::clamp<long long>(count + static_cast<long long>(pad) - s, lo, a);
            std::fill(frame, frame + offset + lo, 0.0f);
            const long long base = s - static_cast<long long>(pad);
            long long j = lo;
            if (preemph != 0.0f && j < hi && base + j == 0) {
                frame[offset + j] = (x[0] - preemph * lastAudioSample) * window[j];
                ++j;
            }
            if (preemph != 0.0f) {
#pragma omp simd
                for (long long i = j; i < hi; ++i) frame[offset + i] = (x[base + i] - preemph * x[base + i - 1]) * window[i];
            } else {
#pragma omp simd
                for (long long i = j; i < hi; ++i) frame[offset + i] = x[base + i] * window[i];
            }
            std::fill(frame + offset + hi, frame + nFFT_, 0.0f);
        }
        // Frames past k in the last block hold earlier frames; their power is
        // worked out with the rest (whole lanes) but never read.
        if (transformed) {
            fftSetup_->runBlock();
            const float* spectrum = &fftSetup_->blockOut[0][0];
            for (int b = 0; b < bins; ++b) {
                float* __restrict p = power.data() + static_cast<std::size_t>(b) * kBlockFrames;
                const float* c = spectrum + 2 * b;
#pragma omp simd
                for (int f = 0; f < kBlockFrames; ++f) {
                    const float re = c[static_cast<std::size_t>(f) * 2 * bins], im = c[static_cast<std::size_t>(f) * 2 * bins + 1];
                    p[f] = re * re + im * im;
                }
            }
        }
        applyMelFilterbank(power.data(), k, energies.data());
        logAll(energies.data(), k * nMels_, logFloor_, logFloorMode_ == LogFloorMode::additive);
        for (int f = 0; f < k; ++f) {
            float* o = out + static_cast<std::size_t>(first + f) * frameStride;
            const float* e = energies.data() + static_cast<std::size_t>(f) * nMels_;
            if (bandStride == 1) {
                std::copy(e, e + nMels_, o);
            } else {
                for (int m = 0; m < nMels_; ++m) o[static_cast<std::size_t>(m) * bandStride] = e[m];
            }
        }
    }
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount) {
    const std::size_t count = audio.size();
    int computed;
    if (paddingMode == PaddingMode::center) {
        computed = centerFrameCount(count);
    } else {
        computed = static_cast<int>(std::max<long long>(0, (static_cast<long long>(count) - nFFT_) / hopLength_ + 1));
    }
    const int n = expectedFrameCount ? *expectedFrameCount : computed;
    if (n <= 0 || count == 0) return emptyResult();
    const int numFrames = padTo_ * ((n + padTo_ - 1) / padTo_);

    const std::size_t pad = paddingMode == PaddingMode::center ? static_cast<std::size_t>(nFFT_ / 2) : 0;
    FlatResult result{std::vector<float>(static_cast<std::size_t>(nMels_) * numFrames, 0.0f), n, numFrames};
    computeFrames(audio, lastAudioSample, pad, n, result.mel.data(), static_cast<std::size_t>(nMels_), 1);
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample) {
    return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center, std::nullopt);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    // The centred frames of the frame-major form, written band by band. (With
    // preemph 0 the pre-emphasis formula copies the samples, as the
    // frame-major path does.)
    const int n = centerFrameCount(audio.size());
    if (n <= 0 || audio.empty()) return emptyResult();
    const int numFrames = padTo_ * ((n + padTo_ - 1) / padTo_);
    FlatResult result{std::vector<float>(static_cast<std::size_t>(nMels_) * numFrames, 0.0f), n, numFrames};
    computeFrames(audio, lastAudioSample, static_cast<std::size_t>(nFFT_ / 2), n, result.mel.data(), 1,
                  static_cast<std::size_t>(numFrames));
    return result;
}

AudioMelSpectrogram::Result AudioMelSpectrogram::compute(std::span<const float> audio) {
    const long long frames = (static_cast<long long>(audio.size()) - winLength_) / hopLength_ + 1;
    if (frames <= 0) return Result{{}, 0};
    const int n = static_cast<int>(frames);
    const int bins = nFFT_ / 2 + 1;
    std::vector<std::vector<float>> rows(nMels_, std::vector<float>(n, 0.0f));
    for (int i = 0; i < n; ++i) {
        std::fill(frame_.begin(), frame_.end(), 0.0f);
        for (int j = 0; j < winLength_; ++j) {
            const std::size_t idx = static_cast<std::size_t>(i) * hopLength_ + j;
            if (idx >= audio.size()) break;
            frame_[j] = audio[idx] * hannWindow_[j];
        }
        std::fill(powerSpec_.begin(), powerSpec_.end(), 0.0f);
        computePowerSpectrumInPlace();
        for (int m = 0; m < nMels_; ++m) {
            const auto& row = melFilterbank_[m];
            const int len = std::min<int>(static_cast<int>(row.size()), bins);
            float e = 0;
            for (int k = 0; k < len; ++k) e += row[k] * powerSpec_[k];
            rows[m][i] = logValue(e);
        }
    }
    Result r;
    r.mel.push_back(std::move(rows));
    r.melLength = n;
    return r;
}

namespace VDSPOperations {

std::vector<float> l2Normalize(const std::vector<float>& v) {
    if (v.empty()) return v;
    float dot = 0;
    for (float x : v) dot += x * x;
    const float scale = 1.0f / std::max(std::sqrt(dot), 1e-12f);
    std::vector<float> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] * scale;
    return out;
}

float logSumExp(const std::vector<float>& v) {
    if (v.empty()) return -std::numeric_limits<float>::infinity();
    const float m = *std::max_element(v.begin(), v.end());
    if (std::isinf(m)) return m;
    float sum = 0;
    for (float x : v) sum += std::exp(x - m);
    return m + std::log(sum);
}

}  // namespace VDSPOperations
}  // namespace zov::speech
