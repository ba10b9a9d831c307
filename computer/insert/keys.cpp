// Synthetic keys, typing as Unicode key events, pasting, and borrowing the
// pasteboard and giving it back.
#include "computer/insert/dictation_insert.hpp"

#include "computer/overlay/main_clock.hpp"
#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer {

using namespace platform::desktop;

std::int64_t DictationInsert::pendingEvents = 0;
double DictationInsert::lastPosted = -1e9;

void DictationInsert::notePosted() { lastPosted = MainClock::shared()->now(); }

namespace {

constexpr std::uint16_t kVKey = 9;
constexpr std::size_t kChunkUnits = 20;

// Pasteboard bookkeeping of borrow and return.
struct ClipboardState {
    // The change count right after the last change we made (or saw at a borrow).
    std::int64_t ownChangeCount = 0;
    // Restores scheduled and not yet run, and the snapshot the first of them gives back.
    int pendingRestores = 0;
    std::optional<DictationInsert::Snapshot> pendingSnapshot;
    // Bumped when the user changed the pasteboard while restores were pending:
    // those restores are dropped.
    std::uint64_t generation = 0;
};
ClipboardState clipboard;

bool isSurrogateLead(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

}  // namespace

bool DictationInsert::canInsert() { return shared()->isProcessTrusted(); }

void DictationInsert::post(std::uint16_t key, std::uint64_t flags) {
    auto d = shared();
    if (!d->createEventSource()) return;
    for (bool down : {true, false}) d->postKeyEvent({key, down, flags, tag, u""}, EventTap::annotatedSession);
    notePosted();
}

std::vector<std::size_t> DictationInsert::chunkSizes(const std::u16string& units) {
    // Positions (UTF-16) where a character ends, and where a code point ends.
    const std::string utf8 = text::fromUtf16(units);
    std::vector<bool> characterEnd(units.size() + 1, false), codePointEnd(units.size() + 1, false);
    std::size_t at = 0;
    for (auto& g : text::graphemes(utf8)) {
        at += text::toUtf16(g).size();
        if (at <= units.size()) characterEnd[at] = true;
    }
    for (std::size_t i = 0; i < units.size(); ++i)
        codePointEnd[i + 1] = !(isSurrogateLead(units[i]) && i + 1 < units.size());
    characterEnd[units.size()] = codePointEnd[units.size()] = true;
    std::vector<std::size_t> sizes;
    for (std::size_t from = 0; from < units.size();) {
        const std::size_t limit = std::min(units.size(), from + kChunkUnits);
        std::size_t to = limit;
        while (to > from && !characterEnd[to]) --to;
        if (to == from) {
            to = limit;
            while (to > from + 1 && !codePointEnd[to]) --to;
        }
        sizes.push_back(to - from);
        from = to;
    }
    return sizes;
}

void DictationInsert::type(const std::string& text) {
    if (text.empty() || !canInsert()) return;
    auto d = shared();
    if (!d->createEventSource()) return;
    const std::u16string units = text::toUtf16(text);
    const auto sizes = chunkSizes(units);
    std::size_t from = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::u16string chunk = units.substr(from, sizes[i]);
        from += sizes[i];
        notePosted();
        for (bool down : {true, false})
            if (!d->postKeyEvent({0, down, 0, tag, chunk}, EventTap::annotatedSession)) return;
        if (i + 1 < sizes.size()) d->sleep(0.0025);
    }
    pendingEvents += static_cast<std::int64_t>(text::graphemeCount(text));
}

bool DictationInsert::paste(const std::string& text, std::optional<RunningApp> into) {
    if (text.empty()) return true;
    if (!canInsert()) return false;
    auto d = shared();
    d->clearPasteboard();
    d->writePasteboardItems({PasteboardItem{{{kPasteboardTypeString, PasteboardBytes(text.begin(), text.end())}}}});
    noteOwnPasteboardChange();
    if (into) {
        auto front = d->frontmostApplication();
        if (!front || front->pid != into->pid) d->activate(into->pid);
    }
    post(kVKey, kFlagCommand);
    ++pendingEvents;
    return true;
}

void DictationInsert::noteOwnPasteboardChange() { clipboard.ownChangeCount = shared()->pasteboardChangeCount(); }

DictationInsert::Snapshot DictationInsert::borrowClipboard() {
    pendingEvents = 0;
    auto d = shared();
    const auto count = d->pasteboardChangeCount();
    const bool userChanged = count != clipboard.ownChangeCount;
    clipboard.ownChangeCount = count;
    if (clipboard.pendingSnapshot) {
        // What the pasteboard holds now is ours, unless the user copied since:
        // then the user's new copy is the one to keep, and the pending
        // restores of the older snapshot are dropped.
        if (!userChanged) return *clipboard.pendingSnapshot;
        ++clipboard.generation;
        clipboard.pendingRestores = 0;
        clipboard.pendingSnapshot.reset();
    }
    Snapshot snapshot;
    for (auto& item : d->pasteboardItems()) {
        std::map<std::string, PasteboardBytes> entry;
        for (auto& [type, bytes] : item.types)
            if (bytes) entry.emplace(type, *bytes);
        snapshot.items.push_back(std::move(entry));
    }
    return snapshot;
}

void DictationInsert::returnClipboard(const Snapshot& snapshot) {
    const double delay = std::min(1 + 0.004 * static_cast<double>(pendingEvents), 4.0);
    pendingEvents = 0;
    ++clipboard.pendingRestores;
    if (!clipboard.pendingSnapshot) clipboard.pendingSnapshot = snapshot;
    const auto generation = clipboard.generation;
    MainClock::shared()->after(delay, [snapshot, generation] {
        if (generation != clipboard.generation) return;
        if (--clipboard.pendingRestores <= 0) {
            clipboard.pendingRestores = 0;
            clipboard.pendingSnapshot.reset();
        }
        auto d = shared();
        // A copy made meanwhile by the user (or another application) stays.
        if (d->pasteboardChangeCount() != clipboard.ownChangeCount) return;
        d->clearPasteboard();
        if (!snapshot.items.empty()) {
            std::vector<PasteboardItem> items;
            for (auto& entry : snapshot.items) {
                PasteboardItem item;
                for (auto& [type, bytes] : entry) item.types.emplace_back(type, bytes);
                items.push_back(std::move(item));
            }
            d->writePasteboardItems(items);
        }
        noteOwnPasteboardChange();
    });
}

void DictationInsert::resetClipboard() {
    pendingEvents = 0;
    clipboard = ClipboardState{};
}

}  // namespace zov::computer
