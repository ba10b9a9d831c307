#include "computer/media/bubble_compositor.hpp"
#include "computer/media/common.hpp"
#include "computer/media/media.hpp"

#include <algorithm>
#include <cmath>

namespace zov::computer {

using namespace platform::media;

ComputerOutcome CameraBaker::bake(const std::string& path, const std::string& cameraPath, const std::string& out,
                                  double offsetMs, const std::vector<std::vector<double>>& places,
                                  std::optional<double> corner) {
    if (media_jobs::outNamesAnInput(out, {path, cameraPath})) return ComputerOutcome::failure(media_jobs::kOutIsInput);
    try {
        auto screenAsset = Asset::load(path);
        const double d = screenAsset->duration();
        auto screenVideo = screenAsset->tracks(MediaType::video);
        if (screenVideo.empty()) return ComputerOutcome::failure("The recording has no picture.");
        Composition composition;
        CompositionTrack* screenTrack = composition.addMutableTrack(MediaType::video);
        if (!screenTrack) return ComputerOutcome::failure("No room for the picture.");
        screenTrack->insertTimeRange(screenAsset, screenVideo[0].id, 0, d, 0);
        for (const auto& sound : screenAsset->tracks(MediaType::audio))
            if (CompositionTrack* t = composition.addMutableTrack(MediaType::audio))
                t->insertTimeRange(screenAsset, sound.id, 0, d, 0);
        const int screenID = screenTrack->trackID();

        std::optional<int> cameraID;
        auto cameraAsset = Asset::load(cameraPath);
        auto cameraVideo = cameraAsset->tracks(MediaType::video);
        CompositionTrack* cameraTrack = cameraVideo.empty() ? nullptr : composition.addMutableTrack(MediaType::video);
        if (cameraTrack) {
            const double c = cameraAsset->duration();
            const double offset = std::isfinite(offsetMs) ? offsetMs : 0;
            const double delay = roundedTime(std::max(offset, 0.0) / 1000, 600);
            const double skip = offset <= 0 ? roundedTime(-offset / 1000, 600) : 0;
            const double span = std::min(c - skip, d - delay);
            if (span > 0) {
                if (delay > 0 && c > 0.3) {
                    try {
                        cameraTrack->insertTimeRange(cameraAsset, cameraVideo[0].id, 120.0 / 600, 20.0 / 600, 0);
                        cameraTrack->scaleTimeRange(0, 20.0 / 600, delay);
                    } catch (const PlatformError&) {
                        // the wait stays empty
                    }
                }
                cameraTrack->insertTimeRange(cameraAsset, cameraVideo[0].id, skip, span, delay);
                cameraID = cameraTrack->trackID();
            }
        }

        const TrackInfo& screenInfo = screenVideo[0];
        const double w0 = screenInfo.naturalWidth, h0 = screenInfo.naturalHeight;
        VideoComposition video;
        video.compositor = std::make_shared<BubbleCompositor>();
        video.renderWidth = static_cast<int>(std::trunc(w0)) / 2 * 2;
        video.renderHeight = static_cast<int>(std::trunc(h0)) / 2 * 2;
        video.framesPerSecond = exportFrameRate(screenInfo.nominalFrameRate);
        auto instruction = std::make_shared<BubbleInstruction>(0, composition.duration(), screenID, cameraID, places,
                                                               corner ? *corner : 32 / std::max(w0, 1.0));
        video.requiredSourceTrackIDs = instruction->requiredSourceTrackIDs;
        video.instruction = instruction;

        media_jobs::removeQuietly(out);
        auto session = ExportSession::make(composition);
        if (!session) return ComputerOutcome::failure(media_jobs::kNoExporter);
        session->videoComposition = video;
        session->exportTo(out);
        return ComputerOutcome::success({{"seconds", d}});
    } catch (const PlatformError& e) {
        return ComputerOutcome::failure(platformErrorText(e));
    }
}

}  // namespace zov::computer
