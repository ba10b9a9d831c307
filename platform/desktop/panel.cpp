#include "platform/desktop/panel.hpp"

#include <algorithm>
#include <mutex>

namespace zov::platform::desktop {

namespace {
std::mutex eventsMutex;
std::vector<PanelEvent> events;
std::mutex hapticMutex;
std::shared_ptr<HapticPerformer> sharedHaptics;
}  // namespace

Panel::Panel(std::string name, Rect contentRect, std::uint64_t styleMask)
    : name_(std::move(name)), styleMask_(styleMask), frame_(contentRect) {}

void Panel::record(const char* kind) const {
    std::lock_guard lock(eventsMutex);
    events.push_back({name_, kind, frame_, currentAlpha()});
}

void Panel::setFrameOrigin(Point origin) {
    if (origin.x == frame_.x && origin.y == frame_.y) return;
    frame_.x = origin.x;
    frame_.y = origin.y;
    if (visible_) record("move");
}

void Panel::setFrame(Rect frame) {
    if (frame == frame_) return;
    frame_ = frame;
    if (visible_) record("move");
}

void Panel::orderFrontRegardless() {
    visible_ = true;
    record("show");
}

void Panel::orderOut() {
    if (!visible_) return;
    visible_ = false;
    record("hide");
}

void Panel::fadeIn(double duration, std::function<double()> clock) {
    fadeClock_ = std::move(clock);
    fadeStart_ = fadeClock_ ? fadeClock_() : 0;
    fadeDuration_ = duration;
    alpha_ = duration > 0 ? 0 : 1;
}

double Panel::currentAlpha() const {
    if (!fadeClock_ || !(fadeDuration_ > 0)) return alpha_;
    const double t = std::clamp((fadeClock_() - fadeStart_) / fadeDuration_, 0.0, 1.0);
    return t * t;
}

graphics::Image Panel::render(double scale) const {
    graphics::Image image(static_cast<int>(frame_.width * scale + 0.5), static_cast<int>(frame_.height * scale + 0.5));
    if (draw_) {
        graphics::Canvas c(image);
        cairo_scale(c.cr(), scale, scale);
        draw_(c.cr(), Size{frame_.width, frame_.height});
    }
    return image;
}

bool Panel::writePng(const std::filesystem::path& path, double scale) const { return render(scale).writePng(path); }

std::vector<PanelEvent> panelEvents() {
    std::lock_guard lock(eventsMutex);
    return events;
}

void clearPanelEvents() {
    std::lock_guard lock(eventsMutex);
    events.clear();
}

void RecordingHapticPerformer::perform(int pattern) {
    std::lock_guard lock(mutex_);
    performed_.push_back(pattern);
}
std::vector<int> RecordingHapticPerformer::performed() const {
    std::lock_guard lock(mutex_);
    return performed_;
}
void RecordingHapticPerformer::clear() {
    std::lock_guard lock(mutex_);
    performed_.clear();
}

std::shared_ptr<HapticPerformer> hapticPerformer() {
    std::lock_guard lock(hapticMutex);
    if (!sharedHaptics) sharedHaptics = std::make_shared<RecordingHapticPerformer>();
    return sharedHaptics;
}

void setHapticPerformer(std::shared_ptr<HapticPerformer> performer) {
    std::lock_guard lock(hapticMutex);
    sharedHaptics = std::move(performer);
}

}  // namespace zov::platform::desktop
