#include "computer/messages/ax.hpp"

#include "computer/messages/trap.hpp"
#include "platform/text/text.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace zov::computer::MessagesAX {

namespace desk = platform::desktop;

namespace {

std::shared_ptr<desk::Desktop> desktop() { return desk::shared(); }

std::mutex hookLock;
ResolveTargetHook resolveTargetHook;
ConversationNameHook conversationNameHook;

std::string describe(ActionError::Kind kind, const std::string& p) {
    using K = ActionError::Kind;
    switch (kind) {
        case K::screenLocked: {
            std::string s =
                "Your Mac is locked, so Messages isn't drawing any messages for us to act on. Unlock it and this "
                "will work. (Only reactions and threaded replies need an unlocked screen \u2014 plain sends still go "
                "out.)";
            if (!p.empty()) s += " What it hit: " + p;
            return s;
        }
        case K::messagesUnavailable: return "Couldn't get Messages into a usable state: " + p;
        case K::targetUnknown:
            return "Can't identify the message to act on (" + p + ") \u2014 it isn't in this Mac's Messages database.";
        case K::targetNotVisible:
            return "The message isn't currently rendered in Messages, so there's nothing to act on: " + p;
        case K::ambiguous:
            return "Refusing to act: " + p + ". Reacting to the wrong message is worse than not reacting.";
        case K::failed: return "Messages didn't accept the action: " + p;
        case K::unsupported: return p + " isn't supported over the Accessibility path.";
        case K::windowExpired:
        case K::emojiUnreachable: return p;
        case K::notTrusted:
            return "vantor doesn't have Accessibility access. Grant it in System Settings \u2192 Privacy & Security "
                   "\u2192 Accessibility, then try again. (Reading your messages is unaffected \u2014 that's Full Disk "
                   "Access.)";
    }
    return p;
}

// The serial queue: one worker thread taking jobs in submission order.
class JobQueue {
public:
    void submit(std::function<void()> job) {
        std::lock_guard guard(lock_);
        if (!worker_.joinable()) worker_ = std::thread([this] { loop(); });
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }
    static JobQueue& shared() {
        static JobQueue* q = new JobQueue;  // lives as long as the process
        return *q;
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(lock_);
                ready_.wait(guard, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::thread worker_;
};

std::mutex cacheLock;
std::optional<std::pair<double, bool>> availabilityCache;

}  // namespace

ActionError::ActionError(Kind kind, std::string payload)
    : zov::Error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

void setHooks(ResolveTargetHook resolveTarget, ConversationNameHook conversationName) {
    std::lock_guard guard(hookLock);
    resolveTargetHook = std::move(resolveTarget);
    conversationNameHook = std::move(conversationName);
}

bool isTrusted() { return desktop()->isProcessTrusted(); }

bool messagesInstalled() { return desktop()->urlForApplication(messagesBundleID).has_value(); }

std::optional<desk::RunningApp> runningMessages() {
    for (auto& a : desktop()->runningApplications())
        if (!a.terminated && a.bundleIdentifier && *a.bundleIdentifier == messagesBundleID) return a;
    return std::nullopt;
}

bool messagesRunning() { return runningMessages().has_value(); }

bool isAvailable() {
    if (!isTrusted()) return false;
    auto app = runningMessages();
    return app && !windows(*app).empty();
}

bool isAvailableCached(double maxAge) {
    std::lock_guard guard(cacheLock);
    double t = now();
    if (availabilityCache && t - availabilityCache->first < maxAge) return availabilityCache->second;
    bool value = isAvailable();
    availabilityCache = {t, value};
    return value;
}

bool canAct() { return isTrusted() && messagesInstalled(); }

// There is no permission prompt here; the answer is the trust state.
bool promptForTrust() { return isTrusted(); }

void run(const std::function<void(const Context&)>& body) {
    if (!isTrusted()) throw ActionError(ActionError::Kind::notTrusted);
    if (SessionLock::isScreenLocked()) throw ActionError(ActionError::Kind::screenLocked);
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    JobQueue::shared().submit([done, body] {
        try {
            Context ctx = prepare();
            body(ctx);
            done->set_value();
        } catch (const std::exception& e) {
            if (isLockFailure(e)) done->set_exception(std::current_exception());
            else if (SessionLock::isScreenLocked())
                done->set_exception(std::make_exception_ptr(ActionError(ActionError::Kind::screenLocked, e.what())));
            else
                done->set_exception(std::current_exception());
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}

Context prepare() {
    auto app = runningMessages();
    if (!app || windows(*app).empty()) {
        if (!messagesInstalled())
            throw ActionError(ActionError::Kind::messagesUnavailable, "Messages isn't installed on this Mac");
        openWithoutActivating();
        double deadline = now() + 10;
        while (now() < deadline) {
            auto a = runningMessages();
            if (a && !windows(*a).empty()) break;
            pause(0.25);
        }
        app = runningMessages();
        if (!app) throw ActionError(ActionError::Kind::messagesUnavailable, "Messages wouldn't start");
        if (windows(*app).empty())
            throw ActionError(ActionError::Kind::messagesUnavailable,
                              "Messages is running but has no window, and re-opening one didn't work. Open Messages "
                              "once and leave a conversation on screen.");
    }
    auto d = desktop();
    Element element = d->applicationElement(app->pid);
    d->setMessagingTimeout(element, 5.0);
    return Context{*app, element};
}

void openWithoutActivating() {
    auto d = desktop();
    if (!d->urlForApplication(messagesBundleID)) return;
    d->openApplicationWithoutActivating(messagesBundleID);
}

std::vector<Element> windows(const desk::RunningApp& app) {
    auto d = desktop();
    Element element = d->applicationElement(app.pid);
    d->setMessagingTimeout(element, 5.0);
    return desk::copyElements(*d, element, "AXWindows").value_or(std::vector<Element>{});
}

void close(Element window) {
    auto d = desktop();
    if (auto button = desk::copyElement(*d, window, "AXCloseButton")) d->performAction(*button, "AXPress");
}

bool isLockFailure(const std::exception& e) {
    auto* a = dynamic_cast<const ActionError*>(&e);
    return a && a->kind() == ActionError::Kind::screenLocked;
}

std::string role(Element e) { return desk::copyString(*desktop(), e, "AXRole").value_or(""); }

std::string label(Element e) {
    auto d = desktop();
    for (const char* name : {"AXTitle", "AXDescription", "AXValue"})
        if (auto s = desk::copyString(*d, e, name); s && !s->empty()) return *s;
    return "";
}

std::vector<Element> children(Element e) {
    return desk::copyElements(*desktop(), e, "AXChildren").value_or(std::vector<Element>{});
}

std::vector<std::string> actionNames(Element e) { return desktop()->copyActionNames(e); }

std::optional<std::string> firstAction(Element e, const std::string& prefix) {
    for (auto& n : actionNames(e))
        if (n.rfind(prefix, 0) == 0) return n;
    return std::nullopt;
}

bool perform(Element e, const std::string& action) {
    return desktop()->performAction(e, action) == desk::AXError::success;
}

std::string stringValue(Element e) { return desk::copyString(*desktop(), e, "AXValue").value_or(""); }

void setValue(Element e, const std::string& text) { desktop()->setAttribute(e, "AXValue", text); }

std::string normalize(const std::string& text) {
    std::string out, word;
    for (char32_t c : zov::text::toUtf32(text)) {
        if (c == U'\uFFFC') continue;
        if (zov::text::isWhitespace(c)) {
            if (!word.empty()) {
                if (!out.empty()) out += ' ';
                out += word;
                word.clear();
            }
            continue;
        }
        word += zov::text::fromCodePoint(c);
    }
    if (!word.empty()) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::optional<std::string> firstPiece(const std::string& text, char separator) {
    for (std::size_t start = 0; start <= text.size();) {
        auto at = text.find(separator, start);
        std::string piece = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!piece.empty()) return piece;
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return std::nullopt;
}

std::string prefix(const std::string& text, std::size_t n) {
    auto g = zov::text::graphemes(text);
    std::string out;
    for (std::size_t i = 0; i < g.size() && i < n; ++i) out += g[i];
    return out;
}

Resolved resolve(const std::string& targetGuid, const std::string& chatGuid, TargetReading reading) {
    ResolveTargetHook resolveHook;
    ConversationNameHook nameHook;
    {
        std::lock_guard guard(hookLock);
        resolveHook = resolveTargetHook;
        nameHook = conversationNameHook;
    }
    std::optional<MessageTarget> target = resolveHook ? resolveHook(targetGuid, reading) : std::nullopt;
    if (!target) throw ActionError(ActionError::Kind::targetUnknown, targetGuid);
    std::string wanted = normalize(target->text);
    if (wanted.empty()) throw ActionError(ActionError::Kind::unsupported, "Acting on a message with no text");
    std::optional<ConversationNaming> naming = nameHook ? nameHook(chatGuid) : std::nullopt;
    if (!naming) return Resolved{*target, wanted, std::nullopt, {}, chatGuid, {}, {}};
    return Resolved{*target,          wanted,           naming->name,   naming->namesakes, chatGuid,
                    naming->longer,   naming->alsoShown, naming->naming, naming->lookAlikes};
}

void readForBubble(Resolved& resolved, const std::string& targetGuid) {
    ResolveTargetHook resolveHook;
    {
        std::lock_guard guard(hookLock);
        resolveHook = resolveTargetHook;
    }
    std::optional<MessageTarget> target = resolveHook ? resolveHook(targetGuid, TargetReading::bubble) : std::nullopt;
    if (!target) throw ActionError(ActionError::Kind::targetUnknown, targetGuid);
    resolved.target = std::move(*target);
    resolved.wanted = normalize(resolved.target.text);
    if (resolved.wanted.empty()) throw ActionError(ActionError::Kind::unsupported, "Acting on a message with no text");
}

std::optional<ConversationNaming> conversationNaming(const std::string& chatGuid) {
    ConversationNameHook nameHook;
    {
        std::lock_guard guard(hookLock);
        nameHook = conversationNameHook;
    }
    return nameHook ? nameHook(chatGuid) : std::nullopt;
}

void pressKey(const Context& ctx, std::uint16_t keyCode) {
    auto d = desktop();
    d->postKey(ctx.messagesApp.pid, keyCode, true, 0, u"");
    d->postKey(ctx.messagesApp.pid, keyCode, false, 0, u"");
}

void pause(double seconds) { desktop()->sleep(seconds); }

double now() { return desktop()->now(); }

}  // namespace zov::computer::MessagesAX
