#include "computer/media/common.hpp"
#include "computer/media/media.hpp"
#include "platform/media/composition.hpp"

#include <algorithm>

namespace zov::computer {

using namespace platform::media;

ComputerOutcome VideoCutter::keep(const std::string& path, const std::string& out,
                                  const std::vector<std::vector<double>>& ranges) {
    try {
        auto asset = Asset::load(path);
        const double d = asset->duration();
        struct Kept {
            double start, duration;
        };
        std::vector<Kept> kept;
        for (const auto& r : ranges) {
            if (r.size() != 2 || !std::isfinite(r[0]) || !std::isfinite(r[1])) continue;
            const double start = std::max(0.0, std::min(r[0], d));
            const double end = std::max(start, std::min(r[1], d));
            if (!(end - start > 0.05)) continue;
            const double s = roundedTime(start, 600), e = roundedTime(end, 600);
            if (e - s > 0) kept.push_back({s, e - s});
        }
        if (kept.empty()) return ComputerOutcome::failure("Nothing left to keep.");
        if (media_jobs::outNamesAnInput(out, {path})) return ComputerOutcome::failure(media_jobs::kOutIsInput);

        Composition composition;
        double length = 0;
        for (const auto& source : asset->tracks()) {
            if (source.type == MediaType::other) continue;
            CompositionTrack* track = composition.addMutableTrack(source.type);
            if (!track) continue;
            if (source.type == MediaType::video) track->preferredTransform = source.preferredTransform;
            double cursor = 0;
            for (const auto& k : kept) {
                track->insertTimeRange(asset, source.id, k.start, k.duration, cursor);
                cursor += k.duration;
            }
            length = std::max(length, cursor);
        }
        media_jobs::removeQuietly(out);
        auto session = ExportSession::make(composition);
        if (!session) return ComputerOutcome::failure(media_jobs::kNoExporter);
        session->exportTo(out);
        return ComputerOutcome::success({{"seconds", length}});
    } catch (const PlatformError& e) {
        return ComputerOutcome::failure(e.what());
    }
}

}  // namespace zov::computer
