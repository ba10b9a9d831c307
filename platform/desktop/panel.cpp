#include "platform/desktop/panel.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace zov::platform::desktop {

namespace {
std::mutex eventsMutex;
std::vector<PanelEvent> events;
std::mutex hapticMutex;
std::shared_ptr<HapticPerformer> sharedHaptics;
// Window numbers of our panels, well apart from other applications' windows.
std::atomic<std::uint32_t> nextPanelNumber{0x70000000};
}  // namespace

Panel::Panel(std::string name, Rect contentRect, std::uint64_t styleMask)
    : name_(std::move(name)), number_(++nextPanelNumber), styleMask_(styleMask), frame_(contentRect) {}

void Panel::record(const char* kind) const {
    std::lock_guard lock(eventsMutex);
    events.push_back({name_, kind, frame_, alpha_, above_});
    if (const char* log = std::getenv("ZOV_PANEL_LOG"); log && *log) {
        nlohmann::json line = {{"panel", name_},
                               {"kind", kind},
                               {"frame", {frame_.x, frame_.y, frame_.width, frame_.height}},
                               {"above", above_}};
        std::ofstream(log, std::ios::app) << line.dump() << "\n";
    }
}

void Panel::orderAbove(std::uint32_t windowNumber) {
    visible_ = true;
    above_ = windowNumber;
    record("order");
}

double Panel::progress() const {
    if (!fadeClock_ || !(fadeDuration_ > 0)) return 1;
    const double t = std::clamp((fadeClock_() - fadeStart_) / fadeDuration_, 0.0, 1.0);
    return curve_ ? curve_(t) : t;
}

Rect Panel::frame() const {
    if (!frameFrom_) return frame_;
    const double k = progress();
    const Rect& a = *frameFrom_;
    return {a.x + (frame_.x - a.x) * k, a.y + (frame_.y - a.y) * k, a.width + (frame_.width - a.width) * k,
            a.height + (frame_.height - a.height) * k};
}

void Panel::setFrameOrigin(Point origin) {
    frameFrom_.reset();
    if (origin.x == frame_.x && origin.y == frame_.y) return;
    frame_.x = origin.x;
    frame_.y = origin.y;
    if (visible_) record("move");
}

void Panel::setFrame(Rect frame) {
    frameFrom_.reset();
    if (frame == frame_) return;
    frame_ = frame;
    if (visible_) record("move");
}

void Panel::orderFrontRegardless() {
    visible_ = true;
    above_ = 0;
    record("show");
}

void Panel::orderOut() {
    if (!visible_) return;
    visible_ = false;
    above_ = 0;
    record("hide");
}

void Panel::fadeIn(double duration, std::function<double()> clock) {
    setAlphaValue(0);
    animate(std::nullopt, 1, duration, std::move(clock), [](double t) { return t * t; });
}

void Panel::animate(std::optional<Rect> toFrame, double toAlpha, double duration, std::function<double()> clock,
                    std::function<double(double)> curve) {
    const Rect from = frame();
    alphaFrom_ = currentAlpha();
    alphaTo_ = toAlpha;
    fadeClock_ = std::move(clock);
    fadeStart_ = fadeClock_ ? fadeClock_() : 0;
    fadeDuration_ = duration;
    curve_ = std::move(curve);
    alpha_ = toAlpha;
    if (toFrame && *toFrame != from) {
        frameFrom_ = from;
        frame_ = *toFrame;
        if (visible_) record("move");
    } else {
        frameFrom_.reset();
    }
}

double Panel::currentAlpha() const {
    if (!fadeClock_ || !(fadeDuration_ > 0)) return alpha_;
    return alphaFrom_ + (alphaTo_ - alphaFrom_) * progress();
}

graphics::Image Panel::render(double scale) const {
    const Rect f = frame();
    graphics::Image image(static_cast<int>(f.width * scale + 0.5), static_cast<int>(f.height * scale + 0.5));
    if (draw_) {
        graphics::Canvas c(image);
        cairo_scale(c.cr(), scale, scale);
        cairo_push_group(c.cr());
        draw_(c.cr(), Size{f.width, f.height});
        cairo_pop_group_to_source(c.cr());
        cairo_paint_with_alpha(c.cr(), currentAlpha());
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
