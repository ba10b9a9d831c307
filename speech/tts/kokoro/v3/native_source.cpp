#include "speech/tts/kokoro/v3/native_source.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/blas/blas.hpp"

namespace zov::speech {

namespace {

constexpr int kSamplesPerFrame = 300;
constexpr int kHarmonics = 9;
constexpr int kWindow = 20, kHop = 5, kBins = 11, kPad = 10;
constexpr float kTwoPi = 6.283185f;
constexpr float kStep = 0.0033333334f;

// A number, or an array of numbers.
std::vector<float> floatsOf(const nlohmann::json& value) {
    if (value.is_number()) return {value.get<float>()};
    return value.get<std::vector<float>>();
}

bool allFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace

KokoroAneV3Error::KokoroAneV3Error(Kind kind, std::string text)
    : zov::Error(std::string(kind == Kind::invalidInput    ? "invalidInput"
                             : kind == Kind::missingOutput ? "missingOutput"
                                                           : "missingModel") +
                 "(\"" + text + "\")"),
      kind_(kind),
      text_(std::move(text)) {}

KokoroAneV3NativeSource::KokoroAneV3NativeSource(const std::filesystem::path& parametersURL)
    : KokoroAneV3NativeSource([&] {
          const auto json = nlohmann::json::parse(readFile(parametersURL));
          Parameters p;
          p.linearWeights = floatsOf(json.at("linear_weights"));
          p.linearBias = json.at("linear_bias").get<float>();
          p.realBasis = floatsOf(json.at("real_basis"));
          p.imagBasis = floatsOf(json.at("imag_basis"));
          return p;
      }()) {}

KokoroAneV3NativeSource::KokoroAneV3NativeSource(Parameters parameters) : parameters_(std::move(parameters)) {
    const auto& p = parameters_;
    if (p.linearWeights.size() != kHarmonics || p.realBasis.size() != kBins * kWindow ||
        p.imagBasis.size() != kBins * kWindow || !std::isfinite(p.linearBias) || !allFinite(p.linearWeights) ||
        !allFinite(p.realBasis) || !allFinite(p.imagBasis))
        throw KokoroAneV3Error::invalidInput("Invalid native source parameters");
}

std::vector<float> KokoroAneV3NativeSource::waveform(const std::vector<float>& f0) const {
    const std::size_t n = f0.size();
    if (n < 1 || n > 4000 || !allFinite(f0)) throw KokoroAneV3Error::invalidInput("Expected 1...4000 finite F0 frames");
    const std::size_t samples = n * kSamplesPerFrame;
    std::vector<float> acc(samples, parameters_.linearBias);
    std::vector<float> framePhase(n);
    for (int k = 1; k <= kHarmonics; ++k) {
        double running = 0;
        for (std::size_t l = 0; l < n; ++l) {
            const float increment = f0[l] * float(k) / 24000.0f;
            float total = 0;
            for (int q = 0; q < kSamplesPerFrame; ++q) total += increment;
            running += double(total / float(kSamplesPerFrame));
            framePhase[l] = float(running) * kTwoPi * float(kSamplesPerFrame);
        }
        const float w = parameters_.linearWeights[std::size_t(k - 1)];
        const float last = float(n - 1);
        for (std::size_t m = 0; m < samples; ++m) {
            float g = (float(m) + 0.5f) * kStep - 0.5f;
            g = std::min(g, last);
            g = std::max(g, 0.0f);
            const std::size_t i = static_cast<std::size_t>(g);
            const std::size_t j = std::min(i + 1, n - 1);
            const float frac = g - float(i);
            const float phase = (1 - frac) * framePhase[i] + frac * framePhase[j];
            const std::size_t l = m / kSamplesPerFrame;
            const float uv = f0[l] > 10 ? 1.0f : 0.0f;
            const float noise = (uv * 0.003f + (1 - uv) * 0.033333335f) * 0.01f;
            acc[m] += w * (noise + uv * (std::sin(phase) * 0.1f));
        }
    }
    for (float& v : acc) v = std::tanh(v);
    return acc;
}

std::vector<float> KokoroAneV3NativeSource::spectrum(const std::vector<float>& waveform) const {
    const std::size_t n = waveform.size();
    if (n < 1 || !allFinite(waveform)) throw KokoroAneV3Error::invalidInput("Expected finite nonempty waveform");
    std::vector<float> padded(n + 2 * kPad);
    for (int i = 0; i < kPad; ++i) {
        padded[std::size_t(i)] = waveform.front();
        padded[n + kPad + std::size_t(i)] = waveform.back();
    }
    std::copy(waveform.begin(), waveform.end(), padded.begin() + kPad);
    const std::size_t frames = n / kHop + 1;
    // Frame matrix 20 x T (column t = padded[5t ... 5t + 19]).
    std::vector<float> frameMatrix(std::size_t(kWindow) * frames);
    for (std::size_t t = 0; t < frames; ++t)
        for (int j = 0; j < kWindow; ++j) frameMatrix[std::size_t(j) * frames + t] = padded[kHop * t + std::size_t(j)];
    std::vector<float> basis(parameters_.realBasis);
    basis.insert(basis.end(), parameters_.imagBasis.begin(), parameters_.imagBasis.end());
    std::vector<float> product(std::size_t(2 * kBins) * frames);
    blas::sgemm(blas::Transpose::no, blas::Transpose::no, 2 * kBins, int(frames), kWindow, 1.0f, basis.data(), kWindow,
                frameMatrix.data(), int(frames), 0.0f, product.data(), int(frames));
    std::vector<float> out(std::size_t(2 * kBins) * frames);
    for (int b = 0; b < kBins; ++b) {
        for (std::size_t t = 0; t < frames; ++t) {
            const float re = product[std::size_t(b) * frames + t];
            const float im = (b == 0 || b == kBins - 1) ? 0.0f : product[std::size_t(kBins + b) * frames + t];
            out[std::size_t(b) * frames + t] = std::sqrt(re * re + im * im + 1e-14f);
            out[std::size_t(kBins + b) * frames + t] = std::atan2(im, re);
        }
    }
    return out;
}

}  // namespace zov::speech
