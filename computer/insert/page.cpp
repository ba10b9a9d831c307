// The host page sink: edits offered to the host's own page as payloads.
#include "computer/insert/dictation_insert.hpp"

#include "computer/core/dictation_log.hpp"
#include "platform/base/util.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/text/text.hpp"

namespace zov::computer {

DictationInsert::PageSink DictationInsert::pageSink;
bool DictationInsert::pageTakes = true;
bool DictationInsert::pageLogged = false;

namespace {
std::string& sessionId() {
    static std::string id = uuidString();
    return id;
}
// Made outside the coroutine: g++ 12 mishandles lambdas with captures built
// inside a co_await expression.
asio::awaitable<bool> sinkAnswer(DictationInsert::PageSink sink, nlohmann::json payload) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [sink = std::move(sink), payload = std::move(payload)](auto handler) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            auto answered = std::make_shared<bool>(false);
            // The answer comes back on the main queue, once.
            sink(payload, [h, answered](bool ok) {
                platform::dispatch::MainQueue::shared().post([h, answered, ok] {
                    if (*answered) return;
                    *answered = true;
                    (*h)(ok);
                });
            });
        },
        asio::use_awaitable);
}

}  // namespace

const std::string& DictationInsert::session() { return sessionId(); }

bool DictationInsert::intoPage() { return pageTakes && pageSink && pageLogged; }

void DictationInsert::newSession() {
    if (waitingForCaret) {
        // Held for a caret the last session never placed: none of it belongs here.
        if (const std::string words = waitingWords(); !words.empty())
            DictationLog::write("words never typed: \"" + words + "\": they waited for a caret the last session never placed");
        keystrokes.clear();
        waitingForCaret = false;
    }
    if (!parked.empty()) {
        std::string words;
        for (const auto& k : parked)
            if (k.kind == Keystroke::Kind::character) words += k.text;
        DictationLog::write("words never typed: \"" + text::trim(words) + "\": their field never had the focus again");
        parked.clear();
    }
    pageTakes = true;
    sessionId() = uuidString();
    paused = false;
    pageLogged = false;
}

asio::awaitable<bool> DictationInsert::toPage(nlohmann::json payload) {
    if (!pageTakes || !pageSink) co_return false;
    payload["session"] = session();
    auto answer = sinkAnswer(pageSink, std::move(payload));
    const bool took = co_await std::move(answer);
    if (took) {
        if (!pageLogged) {
            pageLogged = true;
            DictationLog::write("the page types dictation itself (notes)");
        }
        co_return true;
    }
    pageTakes = false;
    DictationLog::write("the page doesn't take dictation; typing keys");
    co_return false;
}

asio::awaitable<void> DictationInsert::pageJump() {
    nlohmann::json payload = {{"type", "jump"}};
    co_await toPage(std::move(payload));
}

void DictationInsert::reset() {
    resetClipboard();
    keystrokes.clear();
    markStretch();
    typedUnits = inFlightUnits = 0;
    typing = paused = held = waitingForCaret = false;
    lastPosted = -1e9;
    forgetPosted();
    forgetHeldKeys();
    pageTakes = true;
    pageLogged = false;
}

}  // namespace zov::computer
