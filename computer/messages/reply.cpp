#include "computer/messages/ax.hpp"
#include "platform/text/text.hpp"

namespace zov::computer::MessagesAX {

namespace desk = platform::desktop;

namespace {

std::optional<Element> replyComposer(Element window) {
    std::optional<Element> found;
    int budget = 8000;
    std::function<void(Element, int)> walk = [&](Element e, int level) {
        if (found || budget < 1 || level > 23) return;
        --budget;
        if (role(e) == "AXTextField" && label(e) == "Message" &&
            desk::shared()->isAttributeSettable(e, "AXValue").value_or(false)) {
            found = e;
            return;
        }
        for (Element c : children(e)) walk(c, level + 1);
    };
    walk(window, 0);
    return found;
}

std::string replyInQuotes(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

void sendReply(const std::string& textIn, const std::string& targetGuid, const std::string& chatGuid) {
    std::string text = zov::text::trim(textIn);
    if (text.empty()) throw ActionError(ActionError::Kind::failed, "reply has no text");
    Resolved resolved = resolve(targetGuid, chatGuid);
    run([&](const Context& ctx) {
        Found found = locate(resolved, ctx);
        auto escapeAndFail = [&](ActionError error) {
            pressKey(ctx, 53);
            pause(0.4);
            throw error;
        };
        try {
            auto action = firstAction(found.bubbleElement, "Name:Reply");
            if (!action) throw ActionError(ActionError::Kind::failed, "that message offers no Reply action");
            confirmFound(resolved, found);
            if (!perform(found.bubbleElement, *action))
                throw ActionError(ActionError::Kind::failed, "entering reply mode");
            pause(1.2);
            auto composer = replyComposer(found.bubbleWindow);
            if (!composer) escapeAndFail(ActionError(ActionError::Kind::failed, "the reply composer didn't appear"));
            std::string typed = stringValue(*composer);
            if (!typed.empty())
                escapeAndFail(ActionError(ActionError::Kind::ambiguous,
                                          "there's already text in the Messages composer (" + replyInQuotes(prefix(typed, 40)) +
                                              ") \u2014 sending would overwrite what the user is typing"));
            setValue(*composer, text);
            pause(0.5);
            std::string first = stringValue(*composer);
            pause(0.6);
            std::string second = stringValue(*composer);
            if (first != text || second != text) {
                setValue(*composer, "");
                escapeAndFail(ActionError(ActionError::Kind::failed, "the composer didn't hold the reply text (got " +
                                                                         replyInQuotes(prefix(second, 40)) +
                                                                         ") \u2014 not sending"));
            }
            pressKey(ctx, 36);
            pause(1.2);
            if (!stringValue(*composer).empty()) {
                setValue(*composer, "");
                escapeAndFail(ActionError(ActionError::Kind::failed,
                                          "Messages didn't send the reply (the composer still holds it)"));
            }
        } catch (...) {
            if (found.openedWindow) close(*found.openedWindow);
            throw;
        }
        if (found.openedWindow) close(*found.openedWindow);
    });
}

}  // namespace zov::computer::MessagesAX
