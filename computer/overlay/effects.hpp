#pragma once
// Effects over text being edited in another application, each in a panel of
// its own that lets clicks through: tinted highlights, particles from the
// caret pill, letters springing into place as a word is typed, and removed
// words leaving as shrinking images. Main thread only; nothing is reported.
#include "computer/overlay/caret_locator.hpp"
#include "platform/desktop/panel.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zov::computer {

using EffectPanel = std::shared_ptr<platform::desktop::Panel>;

// An effect panel at `rect` (screen coordinates): non-activating, floating,
// on all spaces, clear, ignoring the mouse.
EffectPanel makeEffectPanel(const std::string& name, platform::desktop::Rect rect);

struct DictationHighlight {
    static void show(platform::desktop::Rect rect, double fadeOut);
    static void flash(platform::desktop::Rect rect);
    static void pulse(platform::desktop::Rect rect);
    static void present(platform::desktop::Rect rect, double opacity, double hold, double fade);
    static void swoosh(platform::desktop::Rect target);
    static std::vector<EffectPanel> panels;
};

struct WordBounce {
    struct Frame {
        double rise, wobble, scale;
    };
    static constexpr double popSeconds = 0.55;
    static const std::array<Frame, 23>& frames();
    // The bounce panel, or nothing when nothing was drawn.
    static EffectPanel play(const std::string& word, platform::desktop::Rect after, const CaretTextStyle& style,
                            double interval);
    static void cancel(const EffectPanel& panel);
    static std::vector<EffectPanel> panels;
};

struct WordExit {
    // `done` runs on the main thread with true when ghosts were launched.
    static void play(const std::string& removed, std::function<void(bool)> done);
    static std::vector<EffectPanel> ghosts;
};

}  // namespace zov::computer
