#include "speech/tts/frontend/g2p_support.hpp"

#include <limits>
#include <system_error>

#include "speech/runtime/environment.hpp"
#include "speech/tts/frontend/tts_shared.hpp"

namespace zov::speech::g2p {

namespace fs = std::filesystem;

std::string registryKey(const std::optional<fs::path>& directory) {
    fs::path path;
    if (directory) {
        path = *directory;
    } else {
        try {
            path = TtsCacheDirectory::ensure() / "Models";
        } catch (const std::exception&) {
            return "";
        }
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    const fs::path standard = absolute.lexically_normal();
    fs::path resolved = fs::weakly_canonical(standard, ec);
    if (ec) resolved = standard;
    std::string key = resolved.string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

fs::path modelsFolder(const std::optional<fs::path>& directory) {
    return directory ? *directory : TtsCacheDirectory::ensure() / "Models";
}

std::optional<std::int64_t> greedyChoice(const platform::coreml::MLMultiArray& logits, std::int64_t n) {
    const auto& shape = logits.shape();
    if (shape.size() != 3 || shape[0] < 1 || n < 1 || shape[1] < n) return std::nullopt;
    const std::int64_t vocabulary = shape[2];
    if (vocabulary <= 0) return 0;
    try {
        // Both ends go through the checked subscript; the ids between lie between them.
        const std::int64_t first = logits.offsetOf(std::vector<std::int64_t>{0, n - 1, 0});
        logits.offsetOf(std::vector<std::int64_t>{0, n - 1, vocabulary - 1});
        const std::int64_t step = logits.strides()[2];
        std::int64_t best = 0;
        double bestScore = -std::numeric_limits<double>::infinity();
        for (std::int64_t k = 0; k < vocabulary; ++k) {
            const double score = logits.valueAtOffset(first + k * step);
            if (score > bestScore) {
                bestScore = score;
                best = k;
            }
        }
        return best;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

platform::coreml::MLMultiArray int32Row(const std::vector<std::int32_t>& ids) {
    platform::coreml::MLMultiArray a({1, static_cast<std::int64_t>(ids.size())}, platform::coreml::MLMultiArrayDataType::int32);
    auto* p = a.data<std::int32_t>();
    for (std::size_t i = 0; i < ids.size(); ++i) p[i] = ids[i];
    return a;
}

std::optional<platform::coreml::MLMultiArray> predictArray(const platform::coreml::MLModel& model,
                                                           const platform::coreml::MLDictionaryFeatureProvider& input,
                                                           const std::string& output) {
    try {
        return model.prediction(input).multiArray(output);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        return std::nullopt;
    }
}

bool runningInCI() { return AsrEnvironment::value("CI").has_value(); }

}  // namespace zov::speech::g2p
