#include "computer/dictation/command.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "computer/dictation/zov_dictation.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "computer/insert/voice_command.hpp"
#include "computer/overlay/caret_locator.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

// g++ 12 pairs the coroutine frames' recycling allocator with the wrong
// delete when a frame is large; the pairing is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zov::computer::VoiceCommand {

using namespace platform::desktop;
using nlohmann::json;

namespace {

constexpr std::uint16_t kSelectAllKey = 0, kCopyKey = 8, kDeleteKey = 51, kRightKey = 124;
const char* kHostBundle = "company.halvern.zov";

const std::string kPasswordSentence = "Voice commands don\u2019t work in password fields.";
const std::string kNoFieldSentence = "Click into some text first, then press \u2303\u2325 and say what to change.";
const std::string kUnreadSentence = "Couldn't read the text here.";
const std::string kNoAnswerSentence = "Zov's AI didn't answer. Check Settings \u203a AI.";

std::int64_t units(std::string_view s) { return static_cast<std::int64_t>(text::toUtf16(s).size()); }

std::string seconds1(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
}

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The text with the UTF-16 range replaced.
std::string replaced(const std::string& text, Range range, const std::string& with) {
    auto u = text::toUtf16(text);
    return text::fromUtf16(u.substr(0, static_cast<std::size_t>(range.location))) + with +
           text::fromUtf16(u.substr(static_cast<std::size_t>(range.location + range.length)));
}

std::string slice(const std::string& text, Range range) {
    return text::fromUtf16(text::toUtf16(text).substr(static_cast<std::size_t>(range.location),
                                                      static_cast<std::size_t>(range.length)));
}

bool isSpace(const std::string& ch) {
    auto c = text::firstCodePoint(ch);
    return c && text::isWhitespace(*c);
}

// Pastes the text over the selection (Delete when empty) and gives the
// pasteboard back; without `borrow` the caller owns the pasteboard round.
asio::awaitable<void> replaceSelection(std::string with, std::optional<RunningApp> front, bool borrow = true) {
    std::optional<DictationInsert::Snapshot> snapshot;
    if (borrow) snapshot = DictationInsert::borrowClipboard();
    if (!with.empty()) DictationInsert::paste(with, front);
    else key(kDeleteKey, 0);
    co_await DictationInsert::sleep(0.12);
    if (snapshot) DictationInsert::returnClipboard(*snapshot);
}

// Right arrow (collapses the selection), then the user's pasteboard back.
void abandonCopy(const DictationInsert::Snapshot& first) {
    key(kRightKey, 0);
    DictationInsert::returnClipboard(first);
}


std::int64_t unitsOf(const std::vector<std::string>& chars, std::int64_t from, std::int64_t to) {
    std::int64_t n = 0;
    for (auto i = std::max<std::int64_t>(from, 0); i < to && i < static_cast<std::int64_t>(chars.size()); ++i)
        n += units(chars[static_cast<std::size_t>(i)]);
    return n;
}

struct Once {
    // A constructor, not aggregate initialisation: clang before 16 cannot make_shared an aggregate.
    explicit Once(std::function<void()> a) : action(std::move(a)) {}
    std::function<void()> action;
    void operator()() {
        if (auto a = std::exchange(action, nullptr)) a();
    }
};

// What a run on a readable field works with.
struct Edit {
    Field field;  // as read before the rewrite
    Range stretchRange;
    std::string stretch, answer;
    bool selectionOnly = false;
    std::optional<RunningApp> front;
    std::string instruction;
};

asio::awaitable<void> changedStretchPath(Edit e) {
    const auto change = changedStretch(e.stretch, e.answer);
    DictationLog::write("voice command", {{"said", e.instruction},
                                          {"changed", std::to_string(change.first.length) + " \u2192 " +
                                                          std::to_string(units(change.second)) + " chars"}});
    if (e.field.select({e.stretchRange.location + change.first.location, change.first.length})) {
        co_await replaceSelection(change.second, e.front);
        co_return;
    }
    // The field refused a precise selection: the whole text.
    if (e.selectionOnly) {
        co_await replaceSelection(e.answer, e.front);
        co_return;
    }
    key(kSelectAllKey, kFlagCommand);
    co_await DictationInsert::sleep(0.06);
    co_await replaceSelection(replaced(e.field.text, e.stretchRange, e.answer), e.front);
}

}  // namespace

std::string rewritePrompt(const std::string& text, const std::string& instruction, const std::string& app,
                          bool selectionOnly) {
    static const std::string block =
        ", then what they said to do with it.\n"
        "Do exactly what they asked and reply with only the complete new text, ready to replace the old: no quotes "
        "around it, no code fences, no explanation, nothing before or after it.\n"
        "Keep everything they didn't ask to change exactly as it was, letter for letter. Use plain text: for a list, "
        "\"- \" at the start of each line; one item or sentence per line where they ask for lines.\n"
        "If what they said isn't something to do to this text, reply with the text unchanged.\n"
        "\n"
        "What they said: ";
    return "You edit text for someone by voice. They are in " + app + ". Below is " +
           (selectionOnly ? "the part of their text they have selected" : "the text in the box they're typing in") +
           block + instruction + "\n\n<text>\n" + text + "\n</text>";
}

std::optional<std::string> cleanRewrite(const std::optional<std::string>& answer, const std::string& sent) {
    if (!answer) return std::nullopt;
    std::string s = *answer;
    for (std::size_t at; (at = s.find("\r\n")) != std::string::npos;) s.replace(at, 2, "\n");
    if (s.starts_with("```")) {
        auto lineEnd = s.find('\n');
        s = lineEnd == std::string::npos ? std::string() : s.substr(lineEnd + 1);
        if (auto fence = s.rfind("```"); fence != std::string::npos) s.erase(fence);
    }
    for (const std::string tag : {"<text>", "</text>"})
        for (std::size_t at; (at = s.find(tag)) != std::string::npos;) s.erase(at, tag.size());
    std::string core = text::trim(s);
    if (core.empty()) return std::nullopt;
    const auto chars = text::graphemes(sent);
    std::size_t lead = 0, trail = 0;
    while (lead < chars.size() && isSpace(chars[lead])) ++lead;
    while (trail < chars.size() && isSpace(chars[chars.size() - 1 - trail])) ++trail;
    std::string leading, trailing;
    for (std::size_t i = 0; i < lead; ++i) leading += chars[i];
    for (std::size_t i = chars.size() - trail; i < chars.size(); ++i) trailing += chars[i];
    return leading + core + trailing;
}

asio::awaitable<std::optional<std::string>> rewrite(std::string text, std::string instruction, std::string app,
                                                    bool selectionOnly) {
    auto answer = co_await ZovDictation::askZovAI(rewritePrompt(text, instruction, app, selectionOnly));
    co_return cleanRewrite(answer, text);
}

std::pair<Range, std::string> changedStretch(const std::string& from, const std::string& to) {
    const std::u16string a = text::toUtf16(from), b = text::toUtf16(to);
    const std::size_t na = a.size(), nb = b.size();
    std::size_t p = 0;
    while (p < na && p < nb && a[p] == b[p]) ++p;
    std::size_t s = 0;
    if (p != na)
        while (s < na - p && s < nb - p && a[na - 1 - s] == b[nb - 1 - s]) ++s;
    // Character boundaries of the old text, in UTF-16 units.
    std::vector<std::size_t> bounds{0};
    for (auto& ch : text::graphemes(from)) bounds.push_back(bounds.back() + text::toUtf16(ch).size());
    std::size_t start = p, end = na - s;
    if (start < na) start = *(std::upper_bound(bounds.begin(), bounds.end(), start) - 1);
    const std::size_t last = end > p ? end - 1 : p;  // an empty range counts one unit long
    if (last < na) end = std::max(end, *std::upper_bound(bounds.begin(), bounds.end(), last));
    const std::size_t f = na - end;
    const std::size_t r = nb >= start + f ? nb - start - f : 0;
    if (start + r > nb) return {Range{0, static_cast<std::int64_t>(na)}, to};
    return {Range{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - start)},
            text::fromUtf16(b.substr(start, r))};
}

namespace {

// A caret but no readable text: select all, copy, rewrite, paste.
asio::awaitable<std::optional<std::string>> copiedTextPath(std::string instruction, std::string appName,
                                                           std::optional<RunningApp> front,
                                                           std::shared_ptr<Once> editing, CancellationToken cancel) {
    auto d = shared();
    const auto first = DictationInsert::borrowClipboard();
    d->clearPasteboard();
    DictationInsert::noteOwnPasteboardChange();
    key(kSelectAllKey, kFlagCommand);
    co_await DictationInsert::sleep(0.06);
    key(kCopyKey, kFlagCommand);
    co_await DictationInsert::sleep(0.22);
    const std::string copied = d->pasteboardString().value_or("");
    if (copied.empty()) {
        abandonCopy(first);
        co_return kUnreadSentence;
    }
    auto answer = co_await rewrite(copied, instruction, appName, false);
    if (!answer || *answer == copied || cancel.isCancelled()) {
        abandonCopy(first);
        co_return answer ? std::nullopt : std::optional<std::string>(kNoAnswerSentence);
    }
    (*editing)();
    DictationLog::write("voice command (copied text)", {{"said", instruction}});
    // The pasteboard is already borrowed: the user's own is the last given back.
    co_await replaceSelection(*answer, front, false);
    DictationInsert::returnClipboard(first);
    co_return std::nullopt;
}

// Letter edits typed in place, from the last hunk to the first; the number placed.
asio::awaitable<std::size_t> inPlace(Edit e, std::vector<DictationInsert::Hunk> hunks) {
    const auto chars = text::graphemes(e.stretch);
    std::size_t done = 0;
    for (auto h = hunks.rbegin(); h != hunks.rend(); ++h) {
        auto now = Field::focused();
        const Range range{e.stretchRange.location + unitsOf(chars, 0, h->start), unitsOf(chars, h->start, h->end)};
        if (!now || !now->select(range)) break;
        co_await DictationInsert::sleep(0.11);
        if (!h->replacement.empty()) co_await typeQuickly(h->replacement);
        else key(kDeleteKey, 0);
        ++done;
        co_await DictationInsert::sleep(0.07);
    }
    DictationLog::write("voice command", {{"said", e.instruction},
                                          {"changed", std::to_string(done) + " of " + std::to_string(hunks.size()) +
                                                          " spots in place"}});
    co_return done;
}

// Some hunks are in, the rest not: replaces exactly what still differs.
asio::awaitable<void> repair(Edit e) {
    auto fresh = Field::focused();
    if (!fresh) co_return;
    const auto change = changedStretch(fresh->text, replaced(e.field.text, e.stretchRange, e.answer));
    if ((change.first.length > 0 || !change.second.empty()) && fresh->select(change.first))
        co_await replaceSelection(change.second, e.front);
}

asio::awaitable<std::optional<std::string>> fieldPath(Field field, std::string instruction, std::string appName,
                                                      std::optional<RunningApp> front, std::shared_ptr<Once> editing,
                                                      CancellationToken cancel) {
    const bool selectionOnly = field.selection.length > 0;
    const Range stretchRange = selectionOnly ? field.selection : Range{0, units(field.text)};
    const std::string stretch = slice(field.text, stretchRange);
    const double asked = MainClock::shared()->now();
    auto answer = co_await rewrite(stretch, instruction, appName, selectionOnly);
    if (!answer) co_return kNoAnswerSentence;
    DictationLog::write("voice command: the AI answered in " + seconds1(MainClock::shared()->now() - asked) + "s (" +
                        std::to_string(text::graphemeCount(stretch)) + " chars in)");
    if (cancel.isCancelled() || *answer == stretch) co_return std::nullopt;
    (*editing)();
    Edit edit{field, stretchRange, stretch, *answer, selectionOnly, front, instruction};
    auto hunks = DictationInsert::letterHunks(stretch, *answer);
    if (!hunks || hunks->empty() || hunks->size() > static_cast<std::size_t>(kMaxInPlaceHunks)) {
        co_await changedStretchPath(edit);
        co_return std::nullopt;
    }
    const std::size_t total = hunks->size();
    const std::size_t done = co_await inPlace(edit, std::move(*hunks));
    if (done == 0) co_await changedStretchPath(edit);
    else if (done < total) co_await repair(edit);
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> steps(std::string instruction, std::optional<RunningApp> app,
                                                  std::shared_ptr<Once> editing, CancellationToken cancel) {
    auto d = shared();
    if (app) {
        auto front = d->frontmostApplication();
        if (!front || front->pid != app->pid) {
            d->activate(app->pid);
            co_await DictationInsert::sleep(0.16);
        }
    }
    const auto front = d->frontmostApplication();
    const std::string appName =
        front && front->localizedName && !front->localizedName->empty() ? *front->localizedName : "an app";
    if (front && front->bundleIdentifier == kHostBundle) {
        // "skip" or no answer: carried out here as for any other application.
        auto answer = co_await ZovDictation::command(instruction);
        if (answer) {
            if (cancel.isCancelled()) co_return std::nullopt;
            (*editing)();
            co_return answer->empty() ? std::nullopt : answer;
        }
    }
    if (front) {
        auto element = copyValue<Element>(*d, d->applicationElement(front->pid), "AXFocusedUIElement");
        if (element && Field::isSecret(*element)) co_return kPasswordSentence;
    }
    prefetched.reset();
    auto field = Field::focused();
    if (field) co_return co_await fieldPath(*field, instruction, appName, front, editing, cancel);
    if (!CaretLocator::caretRect()) co_return kNoFieldSentence;
    co_return co_await copiedTextPath(instruction, appName, front, editing, cancel);
}

}  // namespace

asio::awaitable<std::optional<std::string>> run(std::string instruction, std::optional<RunningApp> app,
                                                std::function<void()> onEditing, CancellationToken cancel) {
    const double started = wallNow();
    auto sentence = co_await steps(std::move(instruction), std::move(app), std::make_shared<Once>(std::move(onEditing)),
                                   std::move(cancel));
    DictationLog::write("voice command took " + seconds1(wallNow() - started) + "s");
    co_return sentence;
}

}  // namespace zov::computer::VoiceCommand
