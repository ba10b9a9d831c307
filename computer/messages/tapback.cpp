#include "computer/messages/ax.hpp"
#include "platform/text/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <variant>

namespace zov::computer::MessagesAX {

namespace desk = platform::desktop;

namespace {

const std::vector<std::pair<std::string, std::string>> kStandard = {
    {"loved", "Heart"},           {"liked", "Thumbs up"},           {"disliked", "Thumbs down"},
    {"laughed", "Ha ha!"},        {"emphasized", "Exclamation mark"}, {"questioned", "Question mark"}};
const char* kCustomEmojiButtonLabel = "Add custom emoji reaction";

struct Standard {
    std::string label;
};
struct Emoji {
    std::string emoji;
};
using TapbackChoice = std::variant<Standard, Emoji>;

std::optional<TapbackChoice> tapbackChoice(const std::string& kind) {
    if (auto label = pickerButtonName(kind)) return Standard{*label};
    std::string trimmed = zov::text::trim(kind);
    if (isLikelyEmoji(trimmed)) return Emoji{trimmed};
    return std::nullopt;
}

std::string tapbackInQuotes(const std::string& s) { return "\"" + s + "\""; }

// Buttons of the "Tapback Picker" group, window by window; the first window
// whose group yields a result ends the search.
template <class Visit>
void pickerButtons(const Context& ctx, Visit visit) {
    for (Element w : windows(ctx.messagesApp)) {
        auto group = namedGroup("Tapback Picker", w);
        if (!group) continue;
        bool done = false;
        int budget = 2000;
        std::function<void(Element, int)> walk = [&](Element e, int level) {
            if (done || budget < 1 || level > 11) return;
            --budget;
            if (role(e) == "AXButton" && visit(e, label(e))) {
                done = true;
                return;
            }
            for (Element c : children(e)) walk(c, level + 1);
        };
        walk(*group, 0);
        if (done) return;
    }
}

std::optional<std::pair<Element, std::string>> pickerButton(const Context& ctx,
                                                            const std::function<bool(const std::string&)>& where) {
    std::optional<std::pair<Element, std::string>> found;
    pickerButtons(ctx, [&](Element e, const std::string& l) {
        if (!where(l)) return false;
        found = {e, l};
        return true;
    });
    return found;
}

std::vector<std::string> pickerButtonLabels(const Context& ctx) {
    std::vector<std::string> out;
    for (Element w : windows(ctx.messagesApp)) {
        auto group = namedGroup("Tapback Picker", w);
        if (!group) continue;
        int budget = 2000;
        std::function<void(Element, int)> walk = [&](Element e, int level) {
            if (budget < 1 || level > 11) return;
            --budget;
            if (role(e) == "AXButton")
                if (std::string l = label(e); !l.empty()) out.push_back(l);
            for (Element c : children(e)) walk(c, level + 1);
        };
        walk(*group, 0);
        if (!out.empty()) break;
    }
    return out;
}

// Whether the button shows the reaction as present.
bool reactionPresent(Element button) {
    auto d = desk::shared();
    if (auto selected = desk::copyBool(*d, button, "AXSelected")) return *selected;
    auto r = d->copyAttribute(button, "AXValue");
    if (r.error == desk::AXError::success && r.value) {
        if (auto* i = std::get_if<std::int64_t>(&*r.value)) return *i != 0;
        if (auto* b = std::get_if<bool>(&*r.value)) return *b;
    }
    return false;
}

}  // namespace

std::optional<std::string> pickerButtonName(const std::string& kind) {
    std::string lower = zov::text::toLower(kind);
    for (auto& [word, label] : kStandard)
        if (word == lower) return label;
    return std::nullopt;
}

bool isLikelyEmoji(const std::string& text) {
    if (text.empty() || zov::text::graphemeCount(text) > 4) return false;
    bool emoji = false;
    for (char32_t c : zov::text::toUtf32(text)) {
        if (c < 128 && zov::text::isLetter(c)) return false;
        if (c == U'\u20E3' || (c > 127 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI))) emoji = true;
    }
    return emoji;
}

std::string emojiKey(const std::string& text) {
    std::u32string out;
    for (char32_t c : zov::text::toUtf32(text))
        if (c != U'\uFE0E' && c != U'\uFE0F') out += c;
    return zov::text::fromUtf32(out);
}

bool emojiMatches(const std::string& label, const std::string& emoji) {
    return !label.empty() && emojiKey(label) == emojiKey(emoji);
}

std::string emojiUnreachableMessage(const std::string& emoji, const std::vector<std::string>& offered, bool hasPalette) {
    std::string s = "Messages isn't offering " + emoji + " in the tapback picker";
    if (!offered.empty()) {
        s += " \u2014 the emoji it's showing are ";
        for (std::size_t i = 0; i < offered.size(); ++i) s += (i ? " " : "") + offered[i];
    } else {
        s += ", and it's showing no custom emoji at all right now";
    }
    s += ". Reactions from that list, and the six standard tapbacks, work.";
    if (hasPalette)
        s += std::string(" The picker does have an ") + tapbackInQuotes(kCustomEmojiButtonLabel) +
             " button for the full palette, but this helper doesn't drive it: what that button opens has never been "
             "measured, and clicking blind inside a palette we can't read could put the wrong reaction on someone's "
             "message. (experiments/ax-emoji-tapback measures it.)";
    else
        s += std::string(" There's no ") + tapbackInQuotes(kCustomEmojiButtonLabel) +
             " button in the picker on this Mac, so arbitrary emoji may not be reachable through Accessibility here "
             "at all.";
    return s;
}

void sendTapback(const std::string& kindIn, const std::string& targetGuid, const std::string& chatGuid) {
    std::string kind = kindIn;
    bool removal = false;
    if (kind.rfind("remove:", 0) == 0) {
        removal = true;
        kind = kind.substr(7);
    }
    auto choice = tapbackChoice(kind);
    if (!choice) throw ActionError(ActionError::Kind::unsupported, "Tapback '" + kind + "'");
    Resolved resolved = resolve(targetGuid, chatGuid);
    run([&](const Context& ctx) {
        Found found = locate(resolved, ctx);
        bool escape = false;
        try {
            auto open = firstAction(found.bubbleElement, "Name:Tapback Details");
            if (!open) throw ActionError(ActionError::Kind::failed, "that message offers no tapback action");
            perform(found.bubbleElement, "AXScrollToVisible");
            confirmFound(resolved, found);
            if (!perform(found.bubbleElement, *open))
                throw ActionError(ActionError::Kind::failed, "opening the tapback picker");
            pause(1.0);
            escape = true;
            std::function<bool(const std::string&)> where;
            if (auto* s = std::get_if<Standard>(&*choice))
                where = [s](const std::string& l) { return l == s->label; };
            else
                where = [e = std::get<Emoji>(*choice).emoji](const std::string& l) { return emojiMatches(l, e); };
            auto button = pickerButton(ctx, where);
            if (!button) {
                if (auto* s = std::get_if<Standard>(&*choice))
                    throw ActionError(ActionError::Kind::failed,
                                      "the tapback picker didn't appear (or has no " + tapbackInQuotes(s->label) + " button)");
                std::vector<std::string> offered;
                for (auto& l : pickerButtonLabels(ctx)) {
                    bool standard = std::any_of(kStandard.begin(), kStandard.end(),
                                                [&](const auto& p) { return p.second == l; });
                    if (!standard && l != kCustomEmojiButtonLabel && isLikelyEmoji(l)) offered.push_back(l);
                }
                auto again = pickerButtonLabels(ctx);
                bool palette = std::find(again.begin(), again.end(), kCustomEmojiButtonLabel) != again.end();
                throw ActionError(ActionError::Kind::emojiUnreachable,
                                  emojiUnreachableMessage(std::get<Emoji>(*choice).emoji, offered, palette));
            }
            auto [element, buttonLabel] = *button;
            if (removal && !reactionPresent(element))
                throw ActionError(ActionError::Kind::ambiguous,
                                  "Messages doesn't show a " + tapbackInQuotes(buttonLabel) +
                                      " reaction on that message, and pressing the button would ADD one instead of "
                                      "removing it");
            // Adding a reaction that already shows as selected would take it
            // off again: it is already there, so nothing is pressed.
            if (!removal && reactionPresent(element)) {
                pressKey(ctx, 53);
                pause(0.4);
            } else {
                if (!perform(element, "AXPress"))
                    throw ActionError(ActionError::Kind::failed,
                                      "pressing " + tapbackInQuotes(buttonLabel) + " in the tapback picker");
                pause(0.6);
                pressKey(ctx, 53);
                pause(0.4);
            }
        } catch (...) {
            if (escape) {
                pressKey(ctx, 53);
                pause(0.4);
            }
            if (found.openedWindow) close(*found.openedWindow);
            throw;
        }
        if (found.openedWindow) close(*found.openedWindow);
    });
}

}  // namespace zov::computer::MessagesAX
