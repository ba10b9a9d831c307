#include "computer/media/common.hpp"
#include "computer/media/edit_compositor.hpp"
#include "computer/media/media.hpp"

#include <algorithm>
#include <cmath>

namespace zov::computer {

using namespace platform::media;

namespace {
bool fileExists(const std::optional<std::string>& p) {
    std::error_code ec;
    return p && !p->empty() && std::filesystem::exists(*p, ec);
}
}  // namespace

ComputerOutcome EditBaker::bake(const std::string& json) {
    auto decoded = EditBakeJob::decode(json);
    if (!decoded) return ComputerOutcome::failure("The edit couldn't be read.");
    const EditBakeJob& job = *decoded;
    {
        std::vector<std::string> inputs{job.path};
        if (job.camera) inputs.push_back(*job.camera);
        if (job.audio) inputs.push_back(*job.audio);
        if (media_jobs::outNamesAnInput(job.out, inputs)) return ComputerOutcome::failure(media_jobs::kOutIsInput);
    }
    try {
        auto screenAsset = Asset::load(job.path);
        const double d = screenAsset->duration();
        auto screenVideo = screenAsset->tracks(MediaType::video);
        if (screenVideo.empty()) return ComputerOutcome::failure("The recording has no picture.");
        const TrackInfo screenInfo = screenVideo[0];

        std::shared_ptr<const Asset> audioAsset = screenAsset;
        if (fileExists(job.audio)) audioAsset = Asset::load(*job.audio);
        auto sound = audioAsset->tracks(MediaType::audio);
        if (audioAsset != screenAsset && sound.empty()) {
            audioAsset = screenAsset;
            sound = screenAsset->tracks(MediaType::audio);
        }
        const EditPlan::Size natural{screenInfo.naturalWidth, screenInfo.naturalHeight};

        Composition composition;
        CompositionTrack* screenTrack = composition.addMutableTrack(MediaType::video);
        if (!screenTrack) return ComputerOutcome::failure("No room for the picture.");
        const int screenID = screenTrack->trackID();
        std::vector<int> soundTracks;
        for (std::size_t i = 0; i < sound.size(); ++i)
            if (CompositionTrack* t = composition.addMutableTrack(MediaType::audio)) soundTracks.push_back(t->trackID());

        std::shared_ptr<const Asset> cameraAsset;
        std::optional<TrackInfo> cameraSource;
        int cameraTrackID = -1;
        double c = 0;
        if (job.camera_mode != "off" && fileExists(job.camera)) {
            cameraAsset = Asset::load(*job.camera);
            auto v = cameraAsset->tracks(MediaType::video);
            if (!v.empty()) cameraSource = v[0];
            c = cameraAsset->duration();
            if (cameraSource)
                if (CompositionTrack* t = composition.addMutableTrack(MediaType::video)) cameraTrackID = t->trackID();
        }
        auto track = [&](int id) {
            for (auto& t : composition.tracks())
                if (t.trackID() == id) return &t;
            return static_cast<CompositionTrack*>(nullptr);
        };

        std::string cameraError;
        const auto kept = EditPlan::stretches(job.keep, d);
        double cursor = 0;  // ms, whole
        for (const auto& k : kept) {
            const double at = cursor / 1000;
            track(screenID)->insertTimeRange(screenAsset, screenInfo.id, k.roundedStart / 1000, k.roundedLength / 1000, at);
            for (std::size_t i = 0; i < soundTracks.size(); ++i) {
                try {
                    track(soundTracks[i])->insertTimeRange(audioAsset, sound[i].id, k.roundedStart / 1000,
                                                           k.roundedLength / 1000, at);
                } catch (const PlatformError&) {
                }
            }
            if (cameraSource && cameraTrackID > 0) {
                CompositionTrack* cam = track(cameraTrackID);
                const double rel = k.start - job.offsetMs;
                const double camStart = rel >= 0 ? rel : 0;
                const double lead = rel <= 0 ? -rel : 0;
                const double camLen = std::min(c * 1000 - camStart, k.length - lead);
                // A lead longer than the stretch freezes for the stretch only, so
                // the camera never outgrows the picture.
                const double freeze = std::round(std::min(lead, k.length));
                if (lead > 10 && camStart == 0 && c > 0.3 && std::isfinite(freeze)) {
                    try {
                        cam->insertTimeRange(cameraAsset, cameraSource->id, 0.2, 0.033, at);
                        cam->scaleTimeRange(at, 0.033, freeze / 1000);
                    } catch (const PlatformError&) {
                    }
                }
                if (camLen > 10 && std::isfinite(camLen) && std::isfinite(lead)) {
                    try {
                        cam->insertTimeRange(cameraAsset, cameraSource->id, std::round(camStart) / 1000,
                                             std::round(camLen) / 1000, at + std::round(lead) / 1000);
                    } catch (const PlatformError& e) {
                        cameraError = platformErrorText(e);
                    }
                }
            }
            cursor += k.roundedLength;
        }
        if (!(cursor > 0)) return ComputerOutcome::failure("Nothing is left after the cuts.");

        auto size = EditPlan::renderSize(job, natural);
        if (!size)
            return ComputerOutcome::failure("The edit's canvas is too large to render.");
        const CompositionTrack* cam = cameraTrackID > 0 ? track(cameraTrackID) : nullptr;
        const bool hasCamera = cam && !cam->segments().empty();
        std::optional<int> cameraID;
        if (hasCamera) cameraID = cameraTrackID;
        auto instruction = std::make_shared<EditInstruction>(0, composition.duration(), screenID, cameraID,
                                                             EditPlan::make(job, natural, kept, hasCamera));
        VideoComposition video;
        video.compositor = std::make_shared<EditCompositor>();
        video.renderWidth = size->width;
        video.renderHeight = size->height;
        video.framesPerSecond = exportFrameRate(screenInfo.nominalFrameRate);
        video.requiredSourceTrackIDs = instruction->requiredSourceTrackIDs;
        video.instruction = instruction;

        media_jobs::removeQuietly(job.out);
        auto session = ExportSession::make(composition);
        if (!session) return ComputerOutcome::failure(media_jobs::kNoExporter);
        session->videoComposition = video;
        session->exportTo(job.out);
        return ComputerOutcome::success({{"seconds", cursor / 1000},
                                         {"camera", hasCamera},
                                         {"camera_segments", cam ? static_cast<long>(cam->segments().size()) : -1L},
                                         {"camera_error", cameraError},
                                         {"camera_duration", cameraAsset ? c : 0.0}});
    } catch (const PlatformError& e) {
        return ComputerOutcome::failure(platformErrorText(e));
    }
}

}  // namespace zov::computer
