#pragma once
// The frames of a camera bake: the screen fitted on black and the mirrored
// camera cut to a squircle bubble where the placement rows put it.
#include "computer/media/masks.hpp"
#include "platform/media/composition.hpp"

#include <optional>
#include <vector>

namespace zov::computer {

struct PlaceRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PlaceRect&) const = default;
};

// Placement rows: those with six numbers or more, stably sorted by time.
std::vector<std::vector<double>> placementRows(const std::vector<std::vector<double>>& rows);
// The row in force at t (the first one before every row); nullopt when there
// are no rows or the row in force is hidden.
std::optional<PlaceRect> rowPlace(const std::vector<std::vector<double>>& sortedRows, double ms);

class BubbleInstruction : public platform::media::CompositionInstruction {
public:
    BubbleInstruction(double rangeStart, double rangeDuration, int screen, std::optional<int> camera,
                      const std::vector<std::vector<double>>& places, double corner);

    // Where the bubble stands at t milliseconds (fractions, top-left origin).
    std::optional<PlaceRect> place(double ms) const;

    double timeRangeStart, timeRangeDuration;
    const bool enablePostProcessing = false;
    const bool containsTweening = true;
    std::vector<int> requiredSourceTrackIDs;
    const int passthroughTrackID = 0;
    int screen;
    std::optional<int> camera;
    std::vector<std::vector<double>> places;
    double corner;
};

class BubbleCompositor : public platform::media::VideoCompositing {
public:
    void startRequest(const platform::media::CompositionRequest& request) override;
    MaskCache& masks() { return masks_; }

private:
    MaskCache masks_;
};

}  // namespace zov::computer
