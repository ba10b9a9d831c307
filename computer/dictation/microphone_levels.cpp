// The overlay's two measurements of a microphone buffer, taken from the
// first channel as delivered (before conversion).
#include "computer/dictation/system_dictation.hpp"

#include "platform/audio_capture/audio_capture.hpp"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace zov::computer {

double SystemDictation::loudness(const platform::audio_capture::Buffer& buffer) {
    if (buffer.channels.empty() || buffer.channels[0].empty()) return meterFloor;
    const auto& samples = buffer.channels[0];
    double sum = 0;
    for (float v : samples) sum += static_cast<double>(v) * v;
    const double mean = sum / static_cast<double>(samples.size());
    if (!(mean > 0)) return meterFloor;
    const double db = 20 * std::log10(std::sqrt(mean));
    double x = std::min((db + 55) / 43, 1.0);
    if (x < 0 || std::isnan(x)) x = 0;
    return std::min(std::max(std::pow(x, 0.75), meterFloor), 1.0);
}

namespace {

constexpr int kBlock = 1024;

// One plan for the process, made on first use; FFTW's planner is not
// thread-safe, executing a plan on fresh arrays is.
struct BandPlan {
    fftwf_plan plan = nullptr;
    BandPlan() {
        float* in = fftwf_alloc_real(kBlock);
        fftwf_complex* out = fftwf_alloc_complex(kBlock / 2 + 1);
        if (in && out) plan = fftwf_plan_dft_r2c_1d(kBlock, in, out, FFTW_ESTIMATE);
        fftwf_free(in);
        fftwf_free(out);
    }
};

fftwf_plan bandPlan() {
    static BandPlan* shared = new BandPlan();  // made once, never released
    return shared->plan;
}

}  // namespace

std::vector<double> SystemDictation::bands(const platform::audio_capture::Buffer& buffer) {
    const fftwf_plan plan = bandPlan();
    if (!plan || buffer.channels.empty() || buffer.channels[0].size() < kBlock || !(buffer.sampleRate > 0)) return {};
    const auto& samples = buffer.channels[0];
    float* in = fftwf_alloc_real(kBlock);
    fftwf_complex* out = fftwf_alloc_complex(kBlock / 2 + 1);
    if (!in || !out) {
        fftwf_free(in);
        fftwf_free(out);
        return {};
    }
    const std::size_t start = samples.size() - kBlock;
    for (int n = 0; n < kBlock; ++n) {
        // The normalised Hann window, made afresh for every buffer.
        const double w = 0.8165 * (1 - std::cos(2 * std::numbers::pi * n / kBlock));
        in[n] = static_cast<float>(samples[start + static_cast<std::size_t>(n)] * w);
    }
    fftwf_execute_dft_r2c(plan, in, out);
    // Power |2 X[k]|^2 for bins 1 to 511.
    std::array<double, kBlock / 2> power{};
    for (int k = 1; k < kBlock / 2; ++k) {
        const double re = 2.0 * out[k][0], im = 2.0 * out[k][1];
        power[static_cast<std::size_t>(k)] = re * re + im * im;
    }
    fftwf_free(in);
    fftwf_free(out);
    const double binWidth = buffer.sampleRate / kBlock;
    static constexpr double edges[4][2] = {{90, 300}, {300, 900}, {900, 2500}, {2500, 6000}};
    std::vector<double> values;
    for (const auto& edge : edges) {
        const int lo = std::max(1, static_cast<int>(edge[0] / binWidth));
        const int hi = std::min(std::max(static_cast<int>(std::min(edge[1] / binWidth, 1e6)), lo), kBlock / 2 - 1);
        double sum = 0;
        for (int k = lo; k <= hi; ++k) sum += power[static_cast<std::size_t>(k)];
        const double mean = hi >= lo ? sum / (hi - lo + 1) : 0;
        values.push_back(10 * std::log10(std::max(mean, 1e-12)));
    }
    return values;
}

}  // namespace zov::computer
