#include "computer/media/common.hpp"
#include "computer/media/media.hpp"
#include "platform/media/stills.hpp"

#include <sys/stat.h>

#include <cmath>
#include <functional>

namespace zov::computer {

using namespace platform::media;

namespace {

constexpr const char* kCannotWrite = "Couldn\u2019t write the GIF.";

std::int64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// The width ladder shared by both jobs: make the frames at each width, write
// them, and keep the first attempt under the limit (the last is always kept).
ComputerOutcome ladder(const std::string& out, const std::function<std::vector<Picture>(int)>& framesAt,
                       const char* emptyFailure, nlohmann::json extra, const GifMaker::Ladder& limits) {
    for (std::size_t i = 0; i < std::size(GifMaker::widths); ++i) {
        const int width = GifMaker::widths[i];
        auto frames = framesAt(width);
        if (frames.empty()) return ComputerOutcome::failure(emptyFailure);
        media_jobs::removeQuietly(out);
        if (out.empty() || !writeGif(out, frames)) return ComputerOutcome::failure(kCannotWrite);
        const std::int64_t bytes = fileSize(out);
        if (limits.tried) limits.tried(width, bytes);
        if (bytes <= limits.limit || i + 1 == std::size(GifMaker::widths)) {
            nlohmann::json result = {{"bytes", bytes}, {"width", frames[0].width}, {"height", frames[0].height}};
            for (auto& [k, v] : extra.items()) result[k] = v;
            return ComputerOutcome::success(result);
        }
    }
    return ComputerOutcome::failure(kCannotWrite);
}

}  // namespace

GifMaker::Clip GifMaker::clip(double duration, double startMs) {
    const double length = duration >= 0.5 ? std::min(duration, seconds) : 0.5;
    const int frames = std::max(1, static_cast<int>(std::round(length * fps)));
    double start = std::isfinite(startMs) ? startMs / 1000 : 0;
    start = std::max(0.0, std::min(duration - length, start));
    return {length, frames, start};
}

ComputerOutcome GifMaker::make(const std::string& path, const std::string& out, double startMs) {
    return make(path, out, startMs, Ladder{maxBytes, {}});
}

ComputerOutcome GifMaker::make(const std::vector<std::string>& paths, const std::string& out) {
    return make(paths, out, Ladder{maxBytes, {}});
}

ComputerOutcome GifMaker::make(const std::string& path, const std::string& out, double startMs,
                               const Ladder& limits) {
    if (media_jobs::outNamesAnInput(out, {path})) return ComputerOutcome::failure(media_jobs::kOutIsInput);
    std::shared_ptr<const Asset> asset;
    try {
        asset = Asset::load(path);
    } catch (const PlatformError& e) {
        return ComputerOutcome::failure(e.what());
    }
    const Clip c = clip(asset->duration(), startMs);
    auto framesAt = [&](int width) {
        std::vector<Picture> frames;
        try {
            ImageGenerator generator(*asset);
            for (int i = 0; i < c.frames; ++i) {
                const double t = roundedTime(c.start + i * (1 / fps), 600);
                if (auto p = generator.copyImage(t, 0.05, width, 4 * width)) frames.push_back(std::move(*p));
            }
        } catch (const PlatformError&) {
        }
        return frames;
    };
    return ladder(out, framesAt, "No picture there to make a GIF from.",
                  {{"start_ms", static_cast<long long>(std::trunc(c.start * 1000))}}, limits);
}

ComputerOutcome GifMaker::make(const std::vector<std::string>& paths, const std::string& out,
                               const Ladder& limits) {
    if (media_jobs::outNamesAnInput(out, paths)) return ComputerOutcome::failure(media_jobs::kOutIsInput);
    std::vector<std::string> sources;
    for (const auto& p : paths)
        if (opensAsImage(p)) sources.push_back(p);
    if (sources.empty()) return ComputerOutcome::failure("No frames to make a GIF from.");
    auto framesAt = [&](int width) {
        std::vector<Picture> frames;
        for (const auto& s : sources)
            if (auto p = thumbnail(s, width)) frames.push_back(std::move(*p));
        return frames;
    };
    return ladder(out, framesAt, kCannotWrite, nlohmann::json::object(), limits);
}

}  // namespace zov::computer
