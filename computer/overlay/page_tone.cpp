#include "computer/overlay/page_tone.hpp"

#include "computer/overlay/main_clock.hpp"
#include "platform/coreml/capabilities.hpp"

#include <cmath>
#include <map>

namespace zov::computer {

using namespace platform::desktop;

namespace {
std::optional<double> primaryMaxY(Desktop& d) {
    auto screens = d.screens();
    if (screens.empty()) return std::nullopt;
    return screens.front().frame.maxY();
}
}  // namespace

std::optional<bool> PageTone::isLightNow(Rect rect) {
    auto d = shared();
    auto top = primaryMaxY(*d);
    if (!top) return std::nullopt;
    Rect sample{rect.minX() - 40, *top - rect.maxY() - 4, 80, rect.height + 8};
    auto image = d->captureScreen(sample, 16, 4);
    if (!image) return std::nullopt;
    double sum = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) {
            auto p = image->pixel(x, y);
            sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        }
    return sum / 64 / 255 > 0.5;
}

void PageTone::isLight(Rect rect, std::function<void(std::optional<bool>)> done) {
    if (!platform::coreml::isOperatingSystemAtLeast(15, 2) || shared()->screens().empty()) return done(std::nullopt);
    auto answer = isLightNow(rect);
    MainClock::shared()->after(0, [done = std::move(done), answer] { done(answer); });
}

std::optional<platform::graphics::Color> PageTone::color(Rect rect) {
    if (!platform::coreml::isOperatingSystemAtLeast(14)) return std::nullopt;
    auto d = shared();
    auto top = primaryMaxY(*d);
    if (!top) return std::nullopt;
    const double h = std::max(rect.height, 4.0);
    // Captured in global coordinates: the same pixels whichever display holds them.
    auto image = d->captureScreen(Rect{rect.maxX() + 16, *top - rect.maxY(), 40, h}, 80,
                                  static_cast<int>(2 * h));
    if (!image || image->width() < 1 || image->height() < 1) return std::nullopt;
    std::map<std::uint32_t, int> counts;
    for (int y = 0; y < image->height(); ++y)
        for (int x = 0; x < image->width(); ++x) {
            auto p = image->pixel(x, y);
            ++counts[(std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]];
        }
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > best->second) best = it;
    return platform::graphics::Color::bytes(best->first >> 16, (best->first >> 8) & 0xFF, best->first & 0xFF);
}

}  // namespace zov::computer
