#include "speech/asr/lfm3/mel.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/blas/blas.hpp"

namespace zov::speech {

void LFM3AudioMelBuffer::append(const LFM3AudioMelBuffer& other) {
    if (other.frames == 0) return;
    const std::int64_t total = frames + other.frames;
    std::vector<float> out(static_cast<std::size_t>(bins * total));
    for (std::int64_t b = 0; b < bins; ++b) {
        std::copy_n(data.data() + b * frames, frames, out.data() + b * total);
        std::copy_n(other.data.data() + b * other.frames, other.frames, out.data() + b * total + frames);
    }
    data = std::move(out);
    frames = total;
}

LFM3AudioMelBuffer LFM3AudioMelBuffer::columns(std::int64_t from, std::int64_t to) const {
    LFM3AudioMelBuffer out;
    from = std::clamp<std::int64_t>(from, 0, frames);
    to = std::clamp<std::int64_t>(to, from, frames);
    out.frames = to - from;
    if (out.frames == 0) return out;
    out.data.resize(static_cast<std::size_t>(bins * out.frames));
    for (std::int64_t b = 0; b < bins; ++b)
        std::copy_n(data.data() + b * frames + from, out.frames, out.data.data() + b * out.frames);
    return out;
}

std::vector<float> LFM3AudioLogMel::melFilters(std::int64_t m, double sr) {
    auto toMel = [](double f) { return f < 1000.0 ? 3.0 * f / 200.0 : 15.0 + std::log(f / 1000.0) * 14.54507850578556; };
    auto toHz = [](double x) { return x < 15.0 ? 200.0 * x / 3.0 : 1000.0 * std::exp((x - 15.0) * 0.06875177742094912); };
    const double top = toMel(sr / 2.0);
    std::vector<double> p(static_cast<std::size_t>(m + 2));
    for (std::int64_t k = 0; k < m + 2; ++k) p[static_cast<std::size_t>(k)] = toHz(top * double(k) / double(m + 1));
    std::vector<float> out(static_cast<std::size_t>(m * freqBins), 0.0f);
    for (std::int64_t r = 0; r < m; ++r) {
        const double p0 = p[r], p1 = p[r + 1], p2 = p[r + 2];
        for (std::int64_t k = 0; k < freqBins; ++k) {
            const double f = (sr / 2.0) * double(k) / 200.0;
            const double lower = (f - p0) / (p1 - p0);
            const double upper = (p2 - f) / (p2 - p1);
            out[static_cast<std::size_t>(r * freqBins + k)] =
                static_cast<float>(std::max(0.0, std::min(lower, upper)) * 2.0 / (p2 - p0));
        }
    }
    return out;
}

LFM3AudioLogMel::LFM3AudioLogMel() {
    auto t = std::make_shared<Tables>();
    t->basis.resize(static_cast<std::size_t>(2 * freqBins * window));
    const double twoPi = 2.0 * std::numbers::pi;
    for (std::int64_t j = 0; j < window; ++j) {
        const double w = 0.5 - 0.5 * std::cos(twoPi * double(j) / double(window));
        for (std::int64_t i = 0; i < freqBins; ++i) {
            const double a = twoPi * double((i * j) % window) / double(window);
            t->basis[static_cast<std::size_t>(i * window + j)] = static_cast<float>(w * std::cos(a));
            t->basis[static_cast<std::size_t>((freqBins + i) * window + j)] = static_cast<float>(-w * std::sin(a));
        }
    }
    t->filters = melFilters(mels, double(sampleRate));
    tables_ = std::move(t);
}

std::int64_t LFM3AudioLogMel::paddedLength(std::int64_t count) {
    if (count <= window) return window;
    return window + (count - window + hop - 1) / hop * hop;
}

LFM3AudioMelBuffer LFM3AudioLogMel::frames(const float* samples, std::int64_t count) const {
    LFM3AudioMelBuffer out;
    if (count < window) return out;
    const std::int64_t n = (count - window) / hop + 1;
    // Frame t as row t (n x 400); the product reads it transposed.
    std::vector<float> framed(static_cast<std::size_t>(n * window));
    for (std::int64_t t = 0; t < n; ++t) std::memcpy(framed.data() + t * window, samples + t * hop, window * sizeof(float));
    const int ni = static_cast<int>(n);
    std::vector<float> spectrum(static_cast<std::size_t>(2 * freqBins * n));
    blas::sgemm(blas::Transpose::no, blas::Transpose::yes, 2 * freqBins, ni, window, 1.0f, tables_->basis.data(),
                window, framed.data(), window, 0.0f, spectrum.data(), ni);
    std::vector<float> power(static_cast<std::size_t>(freqBins * n));
    for (std::int64_t i = 0; i < freqBins * n; ++i) {
        const float re = spectrum[i], im = spectrum[freqBins * n + i];
        power[i] = re * re + im * im;
    }
    out.frames = n;
    out.data.resize(static_cast<std::size_t>(mels * n));
    blas::sgemm(blas::Transpose::no, blas::Transpose::no, mels, ni, freqBins, 1.0f, tables_->filters.data(), freqBins,
                power.data(), ni, 0.0f, out.data.data(), ni);
    // fmax/fmin also send NaN to the floor, so every value stays at least -1.
    for (auto& v : out.data) v = std::fmin(std::fmax(std::log10(v), -8.0f), FLT_MAX) * 0.25f + 1.0f;
    return out;
}

LFM3AudioMelBuffer LFM3AudioLogMel::operator()(std::span<const float> samples) const {
    const std::int64_t count = static_cast<std::int64_t>(samples.size());
    std::vector<float> padded(static_cast<std::size_t>(paddedLength(count)), 0.0f);
    std::copy(samples.begin(), samples.end(), padded.begin());
    return frames(padded.data(), static_cast<std::int64_t>(padded.size()));
}

LFM3AudioMelBuffer LFM3AudioMelStream::push(std::span<const float> samples, bool isFinal) {
    if (finished_) return {};
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    totalSamples_ += static_cast<std::int64_t>(samples.size());
    constexpr auto window = LFM3AudioLogMel::window, hop = LFM3AudioLogMel::hop;
    LFM3AudioMelBuffer out;
    const auto e = static_cast<std::int64_t>(pending_.size());
    if (!isFinal) {
        if (e >= window) {
            const std::int64_t d = (e - window) / hop + 1;
            out = mel_.frames(pending_.data(), (d - 1) * hop + window);
            pending_.erase(pending_.begin(), pending_.begin() + d * hop);
        }
    } else {
        const std::int64_t last = (LFM3AudioLogMel::paddedLength(totalSamples_) - window) / hop;
        const std::int64_t d = last - emittedFrames_ + 1;
        if (d > 0) {
            const std::int64_t need = (last - emittedFrames_) * hop + window;
            if (e < need) pending_.resize(static_cast<std::size_t>(need), 0.0f);
            out = mel_.frames(pending_.data(), need);
        }
        pending_.clear();
    }
    emittedFrames_ += out.frames;
    finished_ = isFinal;
    return out;
}

}  // namespace zov::speech
