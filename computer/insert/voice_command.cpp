#include "computer/insert/voice_command.hpp"

#include "computer/insert/dictation_insert.hpp"
#include "computer/overlay/feedback.hpp"
#include "computer/overlay/main_clock.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace zov::computer::VoiceCommand {

using namespace platform::desktop;

std::optional<Prefetched> prefetched;

namespace {

constexpr double kTimeout = 0.4;
constexpr std::uint16_t kCopyKey = 8, kCutKey = 7, kDeleteKey = 51;

std::int64_t units(std::string_view s) { return static_cast<std::int64_t>(text::toUtf16(s).size()); }

std::string joined(const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
    return out;
}

// The last run of characters of `hay` canonically equivalent to `needle`
// (first character index and count), searched from the end.
std::optional<std::pair<std::size_t, std::size_t>> lastOccurrence(const std::vector<std::string>& hay,
                                                                  const std::string& needle) {
    const auto want = text::nfc(needle);
    const std::size_t count = text::graphemeCount(needle);
    if (count == 0 || count > hay.size()) return std::nullopt;
    for (std::size_t start = hay.size() - count + 1; start-- > 0;)
        if (text::nfc(joined(hay, start, start + count)) == want) return std::pair{start, count};
    return std::nullopt;
}

// The characters of `hay` (the field's `value`) that begin at UTF-16 `at`
// and hold `old` unit for unit, quotation marks of either style.
std::optional<std::pair<std::size_t, std::size_t>> placedAt(const std::string& value,
                                                            const std::vector<std::string>& hay, const std::string& old,
                                                            std::int64_t at) {
    const std::int64_t length = units(old);
    if (length == 0 || !DictationInsert::holdsAt(text::toUtf16(value), at, old)) return std::nullopt;
    // Character boundaries at both ends.
    std::int64_t position = 0;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i <= hay.size(); ++i) {
        if (position == at) first = i;
        if (first && position == at + length) return std::pair{*first, i - *first};
        if (i < hay.size()) position += units(hay[i]);
    }
    return std::nullopt;
}

// The focused field once it is `element` and holds `text` at `at` (UTF-16):
// at once, or once keys of ours still on their way have shown; none when it
// does not by then.
asio::awaitable<std::optional<Field>> showingAt(Element element, std::int64_t at, std::string text) {
    for (;;) {
        auto now = Field::focused();
        if (now && now->element == element && DictationInsert::holdsAt(text::toUtf16(now->text), at, text)) co_return now;
        if (MainClock::shared()->now() - DictationInsert::lastPosted > DictationInsert::showLimit) co_return std::nullopt;
        co_await DictationInsert::sleep(0.001);
    }
}

std::mt19937& generator() {
    static std::mt19937 g{std::random_device{}()};
    return g;
}

}  // namespace

std::optional<Field> Field::focused() {
    auto d = shared();
    auto front = d->frontmostApplication();
    if (!front) return std::nullopt;
    Element app = d->applicationElement(front->pid);
    d->setMessagingTimeout(app, kTimeout);
    auto element = copyValue<Element>(*d, app, "AXFocusedUIElement");
    if (!element || !*element) return std::nullopt;
    d->setMessagingTimeout(*element, kTimeout);
    if (isSecret(*element)) return std::nullopt;
    auto value = copyValue<std::string>(*d, *element, "AXValue");
    if (!value || value->empty()) return std::nullopt;
    const std::int64_t length = units(*value);
    Range selection{length, 0};
    if (auto r = copyValue<Range>(*d, *element, "AXSelectedTextRange");
        r && r->location >= 0 && r->length >= 0 && r->location + r->length <= length)
        selection = *r;
    return Field{*element, *value, selection};
}

bool Field::select(Range range) const {
    auto d = shared();
    if (d->setAttribute(element, "AXSelectedTextRange", range) != AXError::success) return false;
    return copyValue<Range>(*d, element, "AXSelectedTextRange") == range;
}

bool Field::isSecret(Element element) {
    auto d = shared();
    auto role = copyValue<std::string>(*d, element, "AXRole");
    auto subrole = copyValue<std::string>(*d, element, "AXSubrole");
    return subrole == "AXSecureTextField" || role == "AXSecureTextField";
}

bool sameField(Element a, Element b) {
    if (a == b) return true;
    auto d = shared();
    auto ra = copyValue<std::string>(*d, a, "AXRole"), rb = copyValue<std::string>(*d, b, "AXRole");
    if (ra.has_value() != rb.has_value() || (ra && *ra != *rb)) return false;
    auto pa = copyValue<Point>(*d, a, "AXPosition"), pb = copyValue<Point>(*d, b, "AXPosition");
    auto sa = copyValue<Size>(*d, a, "AXSize"), sb = copyValue<Size>(*d, b, "AXSize");
    if (!pa || !pb || !sa || !sb) return false;
    auto near = [](double x, double y) { return std::fabs(x - y) < 1.0; };
    return near(pa->x, pb->x) && near(pa->y, pb->y) && near(sa->width, sb->width) && near(sa->height, sb->height);
}

void prefetch() {
    prefetched.reset();
    auto front = shared()->frontmostApplication();
    if (!front) return;
    if (auto field = Field::focused()) prefetched = Prefetched{front->pid, *field};
}

void key(std::uint16_t keyCode, std::uint64_t flags) {
    auto d = shared();
    if (!d->createEventSource()) return;
    DictationInsert::notePosted();
    for (bool down : {true, false})
        if (!d->postKeyEvent({keyCode, down, flags, DictationInsert::tag, u""}, EventTap::annotatedSession)) return;
    // What our own copy puts on the pasteboard is ours: a pending restore of
    // the user's pasteboard must still run over it.
    if ((flags & kFlagCommand) && (keyCode == kCopyKey || keyCode == kCutKey)) DictationInsert::noteOwnPasteboardChange();
}

asio::awaitable<void> typeQuickly(std::string text) {
    const auto chars = text::graphemes(text);
    const std::size_t n = chars.size();
    if (n == 0) co_return;
    const std::size_t c = std::min<std::size_t>(n / 12 + 1, 4);
    auto d = shared();
    for (std::size_t i = 0; i < n; i += c) {
        const std::u16string chunk = text::toUtf16(joined(chars, i, i + c));
        if (d->createEventSource())
            for (bool down : {true, false})
                if (!d->postKeyEvent({0, down, 0, DictationInsert::tag, chunk}, EventTap::hid)) break;
        DictationInsert::notePosted();
        DictationFeedback::key();
        const int r = std::uniform_int_distribution<int>(0, 12)(generator());
        co_await DictationInsert::sleep((16 + r) / 1000.0);
    }
}

asio::awaitable<bool> fixInPlace(std::string old, std::string to, std::optional<std::int64_t> at) {
    auto field = Field::focused();
    if (!field) co_return false;
    const auto chars = text::graphemes(field->text);
    auto found = at ? placedAt(field->text, chars, old, *at) : lastOccurrence(chars, old);
    if (!found && !at) {
        // The plain form keeps one character for one, so positions carry over.
        std::vector<std::string> plain;
        plain.reserve(chars.size());
        for (auto& ch : chars) plain.push_back(DictationInsert::plainForm(ch));
        found = lastOccurrence(plain, DictationInsert::plainForm(old));
    }
    if (!found) co_return false;
    const std::int64_t location = units(joined(chars, 0, found->first));
    const auto stretchChars = std::vector<std::string>(chars.begin() + static_cast<std::ptrdiff_t>(found->first),
                                                       chars.begin() + static_cast<std::ptrdiff_t>(found->first + found->second));
    const std::string stretch = joined(stretchChars, 0, stretchChars.size());
    auto hunks = DictationInsert::letterHunks(stretch, to);
    if (!hunks || hunks->empty()) co_return true;
    // Where the field writes at a range, the caret stays where the user has it.
    auto inPlace = DictationInsert::editInPlace(field->element, location, stretch, *hunks);
    if (const auto wrote = co_await std::move(inPlace)) co_return *wrote == DictationInsert::apply(stretch, *hunks);
    // Else the caret goes to each change, and back to where the user had it
    // after; their keys meanwhile wait at the tap, which lets them go after.
    struct Away {
        Field field;
        std::int64_t location, before, after;
        Away(const Field& f, std::int64_t location, std::int64_t before) : field(f), location(location), before(before), after(before) {
            DictationInsert::holdTheirKeys(f.element);
        }
        ~Away() {
            Range back = field.selection;
            if (back.location >= location + before) back.location += after - before;
            else if (back.location > location) back = {location + after, 0};
            if (auto now = Field::focused(); now && now->element == field.element) now->select(back);
            DictationInsert::letTheirKeysGo();
        }
    } away(*field, location, units(stretch));
    std::size_t placed = 0;
    for (auto h = hunks->rbegin(); h != hunks->rend(); ++h, ++placed) {
        const std::int64_t prefix = units(joined(stretchChars, 0, static_cast<std::size_t>(h->start)));
        const std::int64_t length =
            units(joined(stretchChars, static_cast<std::size_t>(h->start), static_cast<std::size_t>(h->end)));
        // Only while the same field still holds the stretch with the hunks placed so far.
        const std::string expected = DictationInsert::apply(
            stretch, std::vector<DictationInsert::Hunk>(hunks->end() - static_cast<std::ptrdiff_t>(placed), hunks->end()));
        auto showing = showingAt(field->element, location, expected);
        auto now = co_await std::move(showing);
        if (!now) co_return false;
        away.after = units(expected);
        if (!now->select({location + prefix, length})) co_return false;
        if (!h->replacement.empty()) DictationInsert::type(h->replacement);
        else key(kDeleteKey, 0);
        co_await DictationInsert::sleep(0.045);
    }
    // Placed once the field shows the last of it.
    auto showing = showingAt(field->element, location, DictationInsert::apply(stretch, *hunks));
    auto now = co_await std::move(showing);
    if (now) away.after = units(DictationInsert::apply(stretch, *hunks));
    co_return now.has_value();
}

}  // namespace zov::computer::VoiceCommand
