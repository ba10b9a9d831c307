#include "computer/dictation/context.hpp"

#include "computer/insert/voice_command.hpp"
#include "platform/text/text.hpp"

#include <map>
#include <utility>
#include <vector>

namespace zov::computer::DictationContext {

namespace desk = platform::desktop;

namespace {

const std::map<std::string, Style>& byBundle() {
    static const std::map<std::string, Style> table = {
        {"com.apple.MobileSMS", Style::chat},
        {"com.tinyspeck.slackmacgap", Style::chat},
        {"com.hnc.Discord", Style::chat},
        {"net.whatsapp.WhatsApp", Style::chat},
        {"org.telegram.desktop", Style::chat},
        {"com.apple.mail", Style::email},
        {"com.microsoft.Outlook", Style::email},
        {"com.superhuman.mail", Style::email},
        {"com.readdle.smartemail-Mac", Style::email},
        {"notion.id", Style::document},
        {"com.apple.Notes", Style::document},
        {"com.microsoft.Word", Style::document},
        {"com.apple.iWork.Pages", Style::document},
        {"com.google.Chrome", Style::plain},
        {"com.apple.Safari", Style::plain},
        {"company.thebrowser.Browser", Style::plain},
        {"company.thebrowser.dia", Style::plain},
        {"com.brave.Browser", Style::plain},
        {"org.mozilla.firefox", Style::plain},
        {"com.microsoft.edgemac", Style::plain},
    };
    return table;
}

// Searched in order: an earlier word wins ("linkedin messaging" before "linkedin").
const std::vector<std::pair<std::string, Style>>& byTitle() {
    static const std::vector<std::pair<std::string, Style>> table = {
        {"linkedin messaging", Style::chat}, {"linkedin", Style::social},   {"x.com", Style::social},
        {"twitter", Style::social},          {"bluesky", Style::social},    {"threads", Style::social},
        {"instagram", Style::social},        {"facebook", Style::social},   {"reddit", Style::social},
        {"gmail", Style::email},             {"outlook", Style::email},     {"superhuman", Style::email},
        {"mail", Style::email},              {"slack", Style::chat},        {"discord", Style::chat},
        {"whatsapp", Style::chat},           {"messenger", Style::chat},    {"teams", Style::chat},
        {"notion", Style::document},         {"google docs", Style::document}, {"docs.google", Style::document},
        {"confluence", Style::document},     {"github", Style::document},
    };
    return table;
}

}  // namespace

const std::string& guidance(Style style) {
    static const std::string social =
        "FORMAT: a social post. Sentences that belong to the same thought stay in the same paragraph. Start a new "
        "paragraph ONLY where the speaker moved to a genuinely new point, and never put a sentence on its own line "
        "just because it is short. Most short posts are a single paragraph. Lists still follow the list rule above. "
        "No greeting and no sign off. Keep the speaker's voice.";
    static const std::string email =
        "FORMAT: an email body. Each idea gets its own short paragraph, separated by a blank line. Keep a greeting "
        "on its own line if the speaker gave one, and a sign off on its own line if they gave one. Do not invent "
        "either.";
    static const std::string chat =
        "FORMAT: a chat message. One flowing paragraph, conversational, no blank lines and no headings. Only break "
        "into lines if the speaker actually listed things.";
    static const std::string document =
        "FORMAT: a document. Full paragraphs, blank line between them, headings and lists where the speaker's "
        "structure calls for it.";
    static const std::string plain;
    switch (style) {
        case Style::social: return social;
        case Style::email: return email;
        case Style::chat: return chat;
        case Style::document: return document;
        case Style::plain: break;
    }
    return plain;
}

const char* name(Style style) {
    switch (style) {
        case Style::social: return "social";
        case Style::email: return "email";
        case Style::chat: return "chat";
        case Style::document: return "document";
        case Style::plain: break;
    }
    return "plain";
}

Style style(const std::string& hint) {
    const std::string lower = text::toLower(hint);
    for (auto& [word, s] : byTitle())
        if (lower.find(word) != std::string::npos) return s;
    return Style::plain;
}

Style current(const std::optional<desk::RunningApp>& app) {
    if (!app) return Style::plain;
    if (app->bundleIdentifier) {
        auto it = byBundle().find(*app->bundleIdentifier);
        if (it != byBundle().end() && it->second != Style::plain) return it->second;
    }
    auto d = desk::shared();
    if (!d->isProcessTrusted()) return Style::plain;
    auto window = desk::copyValue<desk::Element>(*d, d->applicationElement(app->pid), "AXFocusedWindow");
    if (!window) return Style::plain;
    auto title = desk::copyValue<std::string>(*d, *window, "AXTitle");
    return title ? style(*title) : Style::plain;
}

std::optional<std::string> draft(const std::optional<desk::RunningApp>& app) {
    if (!app) return std::nullopt;
    auto d = desk::shared();
    if (!d->isProcessTrusted()) return std::nullopt;
    auto element = desk::copyValue<desk::Element>(*d, d->applicationElement(app->pid), "AXFocusedUIElement");
    // A password never becomes context for the host or the model.
    if (!element || VoiceCommand::Field::isSecret(*element)) return std::nullopt;
    auto value = desk::copyValue<std::string>(*d, *element, "AXValue");
    if (!value) return std::nullopt;
    std::string trimmed = text::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    auto ranges = text::graphemeRanges(trimmed);
    if (ranges.size() > 600) trimmed.erase(0, ranges[ranges.size() - 600].first);
    return trimmed;
}

}  // namespace zov::computer::DictationContext
