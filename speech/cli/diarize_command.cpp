#include "speech/cli/diarize_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/base/util.hpp"
#include "platform/http/platform_error.hpp"
#include "platform/media/export.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/cli/fail.hpp"
#include "speech/diarization/nemotron3/models.hpp"

namespace zov::speech::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWindow = 1600;  // 0.1 s at 16 kHz
constexpr float kThreshold = 0.5f;
constexpr float kFrameSeconds = 0.01f;
constexpr float kMinDuration = 0.2f;

}  // namespace

TemporaryFile::~TemporaryFile() {
    std::error_code ec;
    fs::remove(path_, ec);
}

fs::path temporaryAudioURL() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return dir / ("zov-speech-" + uuidString() + ".m4a");
}

void audioOnly(const fs::path& media, const fs::path& to) {
    auto session = platform::media::AudioExportSession::make(media);
    if (!session) throw platform::http::PlatformError("zov-speech", 1, "No audio exporter");
    session->exportTo(to);
}

std::map<std::int64_t, std::int64_t> speakerOrder(const std::vector<Nemotron3Segment>& segments) {
    std::map<std::int64_t, std::int64_t> order;
    for (const auto& s : segments)
        if (!order.count(s.speakerIndex)) {
            const auto next = static_cast<std::int64_t>(order.size());
            order[s.speakerIndex] = next;
        }
    return order;
}

std::optional<std::int64_t> selfSpeakerFromSamples(std::span<const float> mic,
                                                   const std::vector<Nemotron3Segment>& segments,
                                                   const std::map<std::int64_t, std::int64_t>& order) {
    std::vector<float> loudness;
    loudness.reserve(mic.size() / kWindow + 1);
    for (std::size_t i = 0; i < mic.size(); i += kWindow) {
        const std::size_t n = std::min(kWindow, mic.size() - i);
        float sum = 0;
        for (std::size_t k = 0; k < n; ++k) sum += mic[i + k] * mic[i + k];
        loudness.push_back(std::sqrt(sum / static_cast<float>(std::max<std::size_t>(n, 1))));
    }
    float floor = 0;
    if (!loudness.empty()) {
        std::vector<float> sorted = loudness;
        std::sort(sorted.begin(), sorted.end());
        floor = sorted[sorted.size() / 5] * 4.0f;
    }
    const float threshold = std::max(floor, 0.01f);
    const auto windows = static_cast<std::int64_t>(loudness.size());

    struct Stats {
        std::int64_t on = 0, all = 0;
    };
    std::map<std::int64_t, Stats> stats;
    for (const auto& s : segments) {
        const auto first = static_cast<std::int64_t>(static_cast<double>(s.startSeconds) * 10);
        const auto end = static_cast<std::int64_t>(static_cast<double>(s.endSeconds) * 10);
        auto it = order.find(s.speakerIndex);
        if (first >= end || it == order.end()) continue;
        Stats& st = stats[it->second];
        for (std::int64_t w = std::max<std::int64_t>(first, 0); w < std::min(end, windows); ++w) {
            ++st.all;
            if (loudness[static_cast<std::size_t>(w)] > threshold) ++st.on;
        }
    }
    std::optional<std::int64_t> best;
    double bestRatio = 0;
    for (const auto& [number, st] : stats) {
        if (st.all <= 0) continue;
        const double ratio = static_cast<double>(st.on) / static_cast<double>(st.all);
        if (!best || ratio > bestRatio) {
            best = number;
            bestRatio = ratio;
        }
    }
    if (best && bestRatio > 0.5) return best;
    return std::nullopt;
}

std::optional<std::int64_t> selfSpeaker(const fs::path& mic, const std::vector<Nemotron3Segment>& segments,
                                        const std::map<std::int64_t, std::int64_t>& order) {
    TemporaryFile file(temporaryAudioURL());
    audioOnly(mic, file.path());
    const std::vector<float> samples = AudioConverter().resampleAudioFile(file.path());
    return selfSpeakerFromSamples(samples, segments, order);
}

nlohmann::json diarizeOutput(const std::vector<Nemotron3Segment>& segments,
                             const std::map<std::int64_t, std::int64_t>& order, std::optional<std::int64_t> self) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : segments)
        list.push_back({{"speaker", order.at(s.speakerIndex)},
                        {"start", static_cast<double>(s.startSeconds)},
                        {"end", static_cast<double>(s.endSeconds)}});
    nlohmann::json out = {{"segments", std::move(list)}};
    if (self) out["self"] = *self;
    return out;
}

nlohmann::json diarize(const fs::path& models, const Nemotron3Config& config, const fs::path& media,
                       const std::optional<fs::path>& mic) {
    auto loaded = Nemotron3Models::loadFromHuggingFace(config, models, platform::coreml::MLComputeUnits::all);
    // Made before the export, so that a failed export leaves no partial file.
    TemporaryFile file(temporaryAudioURL());
    audioOnly(fs::absolute(media), file.path());
    const std::vector<float> samples = AudioConverter().resampleAudioFile(file.path());
    Nemotron3Diarizer diarizer(config, std::move(loaded));
    const auto result = diarizer.processComplete(samples);
    const auto segments = Nemotron3Diarizer::segments(result.probabilities, result.frameCount, config.numSpeakers,
                                                      kThreshold, kFrameSeconds, kMinDuration);
    const auto order = speakerOrder(segments);
    std::optional<std::int64_t> self;
    if (mic) {
        try {
            self = selfSpeaker(fs::absolute(*mic), segments, order);
        } catch (const std::exception&) {
            // A microphone recording that cannot be read only loses "self".
        }
    }
    return diarizeOutput(segments, order, self);
}

void runDiarize(const fs::path& models, const Nemotron3Config& config, const fs::path& media,
                const std::optional<fs::path>& mic) {
    std::string line;
    try {
        line = diarize(models, config, media, mic).dump();
    } catch (const std::exception& e) {
        fail(std::string("diarize failed: ") + e.what());
    }
    std::fflush(stdout);
    writeAll(STDOUT_FILENO, line);
    writeAll(STDOUT_FILENO, "\n");
    exitProcess(0);
}

}  // namespace zov::speech::cli
