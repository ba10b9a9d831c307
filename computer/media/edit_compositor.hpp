#pragma once
// The frames of an edit bake: canvas colour, the screen cropped and scaled
// into its rectangle with blurred regions and rounded corners, and the
// mirrored camera in a squircle.
#include "computer/media/edit_plan.hpp"
#include "computer/media/masks.hpp"
#include "platform/media/composition.hpp"

#include <optional>

namespace zov::computer {

class EditInstruction : public platform::media::CompositionInstruction {
public:
    EditInstruction(double rangeStart, double rangeDuration, int screen, std::optional<int> camera, EditPlan plan);

    double timeRangeStart, timeRangeDuration;
    const bool enablePostProcessing = false;
    const bool containsTweening = true;
    std::vector<int> requiredSourceTrackIDs;
    const int passthroughTrackID = 0;
    int screen;
    std::optional<int> camera;
    EditPlan plan;
};

class EditCompositor : public platform::media::VideoCompositing {
public:
    void startRequest(const platform::media::CompositionRequest& request) override;
    MaskCache& masks() { return masks_; }

    // The camera's rectangle in output pixels for a frame at `outputMs`, or
    // nullopt when no camera is drawn.
    static std::optional<Rect> cameraRect(const EditPlan& plan, double outputMs);

private:
    MaskCache masks_;
};

// Blurs the w x h rectangle at (x, y) of a BGRA picture in place with a
// Gaussian of `sigma` (three box passes), reading pixels of `bounds` only and
// repeating its edge pixels beyond it.
void blurRegion(platform::media::Frame& picture, int x, int y, int w, int h, double sigma, const Rect& bounds);

}  // namespace zov::computer
