#include "computer/messages/ax.hpp"
#include "platform/text/text.hpp"

#include <chrono>
#include <cmath>
#include <set>

namespace zov::computer::MessagesAX {

namespace desk = platform::desktop;

namespace {

const char* kEditWindow = "about 15 minutes";
const char* kUnsendWindow = "about 2 minutes";
const std::vector<std::string> kConfirmTitles = {"undo send", "unsend", "delete", "remove", "continue", "ok"};
const std::set<std::string> kNeverPress = {"cancel", "keep",  "don't", "do not", "not now",
                                           "later",  "learn more", "close", "dismiss"};

struct Field {
    Element element;
    std::string value;
};

std::vector<Field> settableTextFields(const Context& ctx) {
    auto d = desk::shared();
    std::vector<Field> out;
    int budget = 8000;
    std::function<void(Element, int)> visit = [&](Element e, int depth) {
        if (budget <= 0 || depth > 23) return;
        --budget;
        std::string r = role(e);
        if ((r == "AXTextField" || r == "AXTextArea") && d->isAttributeSettable(e, "AXValue").value_or(false))
            out.push_back({e, stringValue(e)});
        for (Element c : children(e)) visit(c, depth + 1);
    };
    for (Element w : windows(ctx.messagesApp)) visit(w, 0);
    return out;
}

std::vector<Element> dialogButtons(Element root) {
    std::vector<Element> out;
    int budget = 2000;
    std::function<void(Element, int)> visit = [&](Element e, int depth) {
        if (budget <= 0 || depth >= 12) return;
        --budget;
        if (role(e) == "AXButton") out.push_back(e);
        for (Element c : children(e)) visit(c, depth + 1);
    };
    visit(root, 0);
    return out;
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

double secondsSince(double date) {
    using namespace std::chrono;
    double wall = duration<double>(system_clock::now().time_since_epoch()).count();
    return wall - date;
}

std::optional<std::string> unsendAction(const std::vector<std::string>& names) {
    for (auto& n : names)
        if (n.rfind("Name:Undo Send", 0) == 0 || n.rfind("Name:Unsend", 0) == 0) return n;
    return std::nullopt;
}

// Runs `job` and closes the window locating opened on every way out.
template <class Job>
void withFound(const Resolved& resolved, const Context& ctx, Job job) {
    Found found = locate(resolved, ctx);
    try {
        job(found);
    } catch (...) {
        if (found.openedWindow) close(*found.openedWindow);
        throw;
    }
    if (found.openedWindow) close(*found.openedWindow);
}

}  // namespace

std::string describeAge(double seconds) {
    double n = std::round(seconds);
    if (!(n >= 0)) return "0 seconds";
    auto unit = [](long long v, const char* word) {
        return std::to_string(v) + " " + word + (v == 1 ? "" : "s");
    };
    if (n < 60) return unit(static_cast<long long>(n), "second");
    if (n < 3600) return unit(static_cast<long long>(n / 60), "minute");
    if (n < 86400) return unit(static_cast<long long>(n / 3600), "hour");
    return unit(static_cast<long long>(n / 86400), "day");
}

std::string expiredWindowMessage(const std::string& verb, const std::string& option, const std::string& allowance,
                                 double age) {
    return "Too late to " + verb + " that message \u2014 Apple's window has closed. " +
           "We found it on screen and identified it correctly, so this isn't a targeting problem: " +
           "Messages simply no longer offers " + inQuotes(option) + " on it. " + "It was sent " + describeAge(age) +
           " ago, and " + verb + " is only available for " + allowance + " after sending. Retrying won't help.";
}

std::string normalizedTitle(const std::string& title) {
    std::string s;
    for (std::size_t i = 0; i < title.size();) {
        if (title.compare(i, 3, "\xE2\x80\xA6") == 0 || title.compare(i, 3, "...") == 0) {
            i += 3;
            continue;
        }
        s += title[i++];
    }
    return zov::text::toLower(zov::text::trim(s));
}

std::optional<std::string> confirmButtonTitle(const std::vector<std::string>& titles) {
    std::vector<std::string> candidates;
    for (auto& t : titles) {
        std::string n = normalizedTitle(t);
        if (!n.empty() && !kNeverPress.count(n)) candidates.push_back(t);
    }
    for (auto& wanted : kConfirmTitles)
        for (auto& c : candidates)
            if (normalizedTitle(c) == wanted) return c;
    return std::nullopt;
}

void sendEdit(const std::string& newText, const std::string& targetGuid, const std::string& chatGuid) {
    std::string T = zov::text::trim(newText);
    if (T.empty()) throw ActionError(ActionError::Kind::failed, "edit has no replacement text");
    Resolved resolved = resolve(targetGuid, chatGuid);
    if (!resolved.target.isOutbound)
        throw ActionError(ActionError::Kind::unsupported, "Editing a message someone else sent");
    if (normalize(T) == resolved.wanted)
        throw ActionError(ActionError::Kind::failed,
                          "the replacement text is identical to what that message already says");
    double age = secondsSince(resolved.target.sentAt);
    run([&](const Context& ctx) {
        withFound(resolved, ctx, [&](const Found& found) {
            auto edit = firstAction(found.bubbleElement, "Name:Edit");
            if (!edit)
                throw ActionError(ActionError::Kind::windowExpired, expiredWindowMessage("edit", "Edit", kEditWindow, age));
            auto before = settableTextFields(ctx);
            perform(found.bubbleElement, "AXScrollToVisible");
            confirmFound(resolved, found);
            if (!perform(found.bubbleElement, *edit))
                throw ActionError(ActionError::Kind::failed, "opening the inline editor for that message");
            pause(1.2);
            std::set<std::uint64_t> known;
            for (auto& f : before)
                if (normalize(f.value) == resolved.wanted) known.insert(f.element.id);
            std::vector<Field> candidates;
            for (auto& f : settableTextFields(ctx)) {
                if (normalize(f.value) != resolved.wanted || known.count(f.element.id)) continue;
                if (firstAction(f.element, "Name:Reply")) continue;
                candidates.push_back(f);
            }
            if (candidates.size() >= 2)
                throw ActionError(ActionError::Kind::ambiguous,
                                  std::to_string(candidates.size()) +
                                      " editable fields in Messages now hold that message's text, so which one is the "
                                      "editor would be a guess");
            if (candidates.empty()) {
                pressKey(ctx, 53);
                pause(0.4);
                throw ActionError(ActionError::Kind::failed,
                                  "Messages took the Edit action but no editable field turned up holding that "
                                  "message's text \u2014 refusing to type into an element we can't identify");
            }
            Element editor = candidates.front().element;
            std::string restore = candidates.front().value;
            auto putBack = [&] {
                setValue(editor, restore);
                pause(0.3);
                pressKey(ctx, 53);
                pause(0.4);
            };
            setValue(editor, T);
            pause(0.5);
            std::string first = stringValue(editor);
            pause(0.6);
            std::string second = stringValue(editor);
            if (first != T || second != T) {
                putBack();
                throw ActionError(ActionError::Kind::failed, "the editor didn't hold the new text (it reads " +
                                                                 inQuotes(prefix(second, 40)) +
                                                                 ") \u2014 not committing");
            }
            // Another day's message at the same clock time may read the new
            // text already: the edit shows as one more bubble reading it.
            const auto stamp = timesOf(resolved.target.sentAt);
            std::string want = normalize(T);
            const int already = countRendered(want, stamp, found.bubbleWindow);
            pressKey(ctx, 36);
            pause(1.4);
            double deadline = now() + 4;
            for (;;) {
                if (countRendered(want, stamp, found.bubbleWindow) > already) return;
                pause(0.4);
                if (!(now() < deadline)) break;
            }
            if (stringValue(editor) != T)
                throw ActionError(ActionError::Kind::failed,
                                  "couldn't confirm the edit: the editor let go of the new text, but no message on "
                                  "screen reads it. It MAY have gone through \u2014 look at Messages before retrying");
            putBack();
            throw ActionError(ActionError::Kind::failed,
                              "Messages didn't commit the edit \u2014 the editor is still holding the new text");
        });
    });
}

void sendUnsend(const std::string& targetGuid, const std::string& chatGuid) {
    Resolved resolved = resolve(targetGuid, chatGuid);
    if (!resolved.target.isOutbound)
        throw ActionError(ActionError::Kind::unsupported, "Unsending a message someone else sent");
    double age = secondsSince(resolved.target.sentAt);
    run([&](const Context& ctx) {
        withFound(resolved, ctx, [&](const Found& found) {
            auto action = unsendAction(actionNames(found.bubbleElement));
            if (!action)
                throw ActionError(ActionError::Kind::windowExpired,
                                  expiredWindowMessage("unsend", "Undo Send", kUnsendWindow, age));
            std::set<std::uint64_t> beforeWindows;
            for (Element w : windows(ctx.messagesApp)) beforeWindows.insert(w.id);
            perform(found.bubbleElement, "AXScrollToVisible");
            confirmFound(resolved, found);
            // Another day's bubble of the same words and clock time stays: the
            // unsend shows as one bubble fewer.
            const auto stamp = timesOf(resolved.target.sentAt);
            const int shown = countRendered(resolved.wanted, stamp, found.bubbleWindow);
            if (!perform(found.bubbleElement, *action))
                throw ActionError(ActionError::Kind::failed, "asking Messages to undo the send");
            pause(1.0);
            std::optional<Element> dialog;
            auto now = windows(ctx.messagesApp);
            for (Element w : now)
                if (beforeWindows.empty() || !beforeWindows.count(w.id)) {
                    dialog = w;
                    break;
                }
            if (!dialog)
                for (Element w : now) {
                    auto sheets = desk::copyElements(*desk::shared(), w, "AXSheets");
                    if (sheets && !sheets->empty()) {
                        dialog = sheets->front();
                        break;
                    }
                    for (Element c : children(w))
                        if (role(c) == "AXSheet") {
                            dialog = c;
                            break;
                        }
                    if (dialog) break;
                }
            if (dialog) {
                std::vector<std::pair<Element, std::string>> buttons;
                std::vector<std::string> titles;
                for (Element b : dialogButtons(*dialog))
                    if (std::string l = label(b); !l.empty()) {
                        buttons.emplace_back(b, l);
                        titles.push_back(l);
                    }
                auto title = confirmButtonTitle(titles);
                std::optional<Element> button;
                if (title)
                    for (auto& [b, l] : buttons)
                        if (l == *title) {
                            button = b;
                            break;
                        }
                if (title && button) {
                    if (!perform(*button, "AXPress")) {
                        pressKey(ctx, 53);
                        pause(0.4);
                        throw ActionError(ActionError::Kind::failed,
                                          "pressing " + inQuotes(*title) + " to confirm the undo send");
                    }
                    pause(1.2);
                } else {
                    pressKey(ctx, 53);
                    pause(0.4);
                    std::string listed;
                    for (auto& t : titles) listed += (listed.empty() ? "" : ", ") + t;
                    throw ActionError(ActionError::Kind::failed,
                                      "Messages asked something before undoing the send, and none of its buttons (" +
                                          (titles.empty() ? std::string("none readable") : listed) +
                                          ") is one we recognise as the confirmation \u2014 refusing to press one at "
                                          "random");
                }
            }
            double deadline = MessagesAX::now() + 4;
            for (;;) {
                if (countRendered(resolved.wanted, stamp, found.bubbleWindow) < shown) return;
                pause(0.4);
                if (!(MessagesAX::now() < deadline)) break;
            }
            throw ActionError(ActionError::Kind::failed,
                              "Messages still shows that message after the undo-send, so we can't say it was "
                              "retracted. Check Messages before retrying \u2014 if it did go through, a retry will "
                              "report the window as closed rather than doing it twice");
        });
    });
}

}  // namespace zov::computer::MessagesAX
