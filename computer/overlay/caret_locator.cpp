#include "computer/overlay/caret_locator.hpp"

#include "computer/core/event_tag.hpp"
#include "computer/overlay/page_tone.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <mutex>
#include <set>

namespace zov::computer {

using namespace platform::desktop;

namespace {

constexpr double kTimeout = 0.15;

std::mutex exposedMutex;
std::set<std::int32_t> exposed;

struct Front {
    std::shared_ptr<Desktop> desktop;
    std::int32_t pid = 0;
    Element app;
};

std::optional<Front> front() {
    auto d = shared();
    auto a = d->frontmostApplication();
    if (!a) return std::nullopt;
    Element app = d->applicationElement(a->pid);
    d->setMessagingTimeout(app, kTimeout);
    return Front{d, a->pid, app};
}

// The focused element of the frontmost application; optionally the
// system-wide element's when the application names none.
std::optional<std::pair<Desktop*, Element>> focused(const Front& f, bool systemWide, bool timeoutOnFocused) {
    auto e = copyElement(*f.desktop, f.app, "AXFocusedUIElement");
    if (!e && systemWide) e = copyElement(*f.desktop, f.desktop->systemWideElement(), "AXFocusedUIElement");
    if (!e || !*e) return std::nullopt;
    if (timeoutOnFocused) f.desktop->setMessagingTimeout(*e, kTimeout);
    return std::pair{f.desktop.get(), *e};
}

template <class T>
std::optional<T> read(Desktop& d, Element e, const std::string& name) {
    auto r = d.copyAttribute(e, name);
    if (r.error != AXError::success || !r.value) return std::nullopt;
    if (auto* v = std::get_if<T>(&*r.value)) return *v;
    return std::nullopt;
}

bool isNewlineText(const std::optional<std::string>& s) {
    if (!s || s->empty()) return false;
    auto g = text::graphemes(*s);
    auto u = text::toUtf32(g.back());
    if (u.empty()) return false;
    switch (u[0]) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
        default: return false;
    }
}

bool validRect(const Rect& r, double maxHeight) {
    return r.isFinite() && r.height >= 6 && r.height <= maxHeight && !(r.x == 0 && r.y == 0);
}

platform::graphics::Weight weightOf(const std::string& name) {
    using W = platform::graphics::Weight;
    auto lower = text::toLower(name);
    if (lower.find("heavy") != std::string::npos || lower.find("black") != std::string::npos) return W::heavy;
    if (lower.find("semibold") != std::string::npos) return W::semibold;
    if (lower.find("bold") != std::string::npos) return W::bold;
    if (lower.find("medium") != std::string::npos) return W::medium;
    return W::regular;
}

}  // namespace

void CaretLocator::resetExposed() {
    std::lock_guard lock(exposedMutex);
    exposed.clear();
}

std::optional<std::pair<Element, std::int64_t>> CaretLocator::focusedCaret() {
    auto f = front();
    if (!f) return std::nullopt;
    auto fe = focused(*f, true, true);
    if (!fe) return std::nullopt;
    auto r = read<Range>(*fe->first, fe->second, "AXSelectedTextRange");
    if (!r) return std::nullopt;
    return std::pair{fe->second, r->location + r->length};
}

std::optional<std::pair<Element, std::int64_t>> CaretLocator::focusedCaretPublic() {
    auto f = front();
    if (!f) return std::nullopt;
    auto fe = focused(*f, false, false);
    if (!fe) return std::nullopt;
    auto r = read<Range>(*fe->first, fe->second, "AXSelectedTextRange");
    if (!r) return std::nullopt;
    return std::pair{fe->second, r->location + r->length};
}

std::optional<std::string> CaretLocator::stringAt(Element element, Range range) {
    return copyParameterized<std::string>(*shared(), element, "AXStringForRange", range);
}

std::optional<Rect> CaretLocator::bounds(Element element, Range range) {
    auto r = copyParameterized<Rect>(*shared(), element, "AXBoundsForRange", range);
    if (!r || !validRect(*r, 120)) return std::nullopt;
    return r;
}

std::optional<Rect> CaretLocator::cocoa(Rect rect) {
    auto screens = shared()->screens();
    if (screens.empty()) return std::nullopt;
    const double top = screens.front().frame.maxY();
    Rect out{rect.x, top - rect.maxY(), rect.width, rect.height};
    for (auto& s : screens)
        if (out.intersects(s.frame.insetBy(-2, -2))) return out;
    return std::nullopt;
}

std::optional<Rect> CaretLocator::lookUpCaret() {
    auto f = front();
    if (!f) return std::nullopt;
    auto fe = focused(*f, true, true);
    if (!fe) return std::nullopt;
    Desktop& d = *fe->first;
    const Element el = fe->second;
    auto found = [](double x, double y, double h) { return cocoa(Rect{x, y, 1, h}); };
    if (auto sel = read<Range>(d, el, "AXSelectedTextRange")) {
        const std::int64_t c = sel->location + sel->length;
        bool tryBefore = c > 0;
        if (c > 0 && isNewlineText(stringAt(el, {c - 1, 1}))) {
            auto n = bounds(el, {c, 1});
            if (n && n->width > 0 && n->width < 60 && !isNewlineText(stringAt(el, {c, 1})))
                return found(n->minX(), n->minY(), n->height);
            auto l = bounds(el, {c - 1, 1});
            if (l) {
                auto p = c >= 2 ? bounds(el, {c - 2, 1}) : std::nullopt;
                if (l->width < 1 && l->height > 0 && (!p || l->minY() >= p->minY() + 0.5 * p->height))
                    return found(l->minX(), l->minY(), l->height);
                auto edges = fieldEdges();
                return found(edges ? edges->first : l->minX(), l->minY() + l->height, l->height);
            }
        }
        if (tryBefore) {
            auto r = bounds(el, {c - 1, 1});
            if (r && r->width < 60) return found(r->maxX(), r->minY(), r->height);
        }
        auto z = bounds(el, {c, 0});
        if (z && z->width < 4) return found(z->minX(), z->minY(), z->height);
    }
    auto markers = d.copyAttribute(el, "AXSelectedTextMarkerRange");
    if (markers.error == AXError::success && markers.value) {
        auto m = copyParameterized<Rect>(d, el, "AXBoundsForTextMarkerRange", *markers.value);
        if (m && validRect(*m, 120)) return found(m->width > 4 ? m->minX() : m->maxX(), m->minY(), m->height);
    }
    return std::nullopt;
}

std::optional<Rect> CaretLocator::caretRect() {
    if (auto r = lookUpCaret()) return r;
    auto d = shared();
    auto a = d->frontmostApplication();
    if (!a) return std::nullopt;
    {
        std::lock_guard lock(exposedMutex);
        if (!exposed.insert(a->pid).second) return std::nullopt;
    }
    d->setAttribute(d->applicationElement(a->pid), "AXManualAccessibility", true);
    for (int i = 0; i < 6; ++i) {
        d->sleep(0.04);
        if (auto r = lookUpCaret()) return r;
    }
    return std::nullopt;
}

std::optional<std::int64_t> CaretLocator::caretIndex() {
    auto fc = focusedCaret();
    if (!fc) return std::nullopt;
    return fc->second;
}

std::optional<std::string> CaretLocator::text(std::int64_t from) {
    auto fc = focusedCaret();
    if (!fc || fc->second < from) return std::nullopt;
    return stringAt(fc->first, {from, fc->second - from});
}

bool CaretLocator::setCaret(std::int64_t index) {
    if (index < 0) return false;
    auto fc = focusedCaret();
    if (!fc) return false;
    if (shared()->setAttribute(fc->first, "AXSelectedTextRange", Range{index, 0}) != AXError::success) return false;
    auto again = focusedCaret();
    return again && again->second == index;
}

bool CaretLocator::selectBack(std::int64_t characters, std::int64_t units) {
    if (characters <= 0 || units <= 0) return false;
    if (auto fc = focusedCaret(); fc && fc->second >= units) return selectRange({fc->second - units, units}, characters);
    return selectRange({-1, units}, characters);
}

bool CaretLocator::selectRange(Range range, std::int64_t characters) {
    if (characters <= 0 || range.length <= 0) return false;
    auto d = shared();
    auto fc = focusedCaret();
    if (fc && range.location >= 0) {
        if (d->setAttribute(fc->first, "AXSelectedTextRange", range) == AXError::success &&
            read<Range>(*d, fc->first, "AXSelectedTextRange") == range)
            return true;
        // The field keeps its caret where it was: the presses select back from there.
        if (fc->second != range.location + range.length) return false;
    }
    if (!d->createEventSource()) return false;
    for (std::int64_t i = 0; i < characters; ++i)
        for (bool down : {true, false})
            if (!d->postKeyEvent({123, down, kFlagShift, kDictationEventTag, u""}, EventTap::annotatedSession))
                return false;
    return true;
}

std::optional<Rect> CaretLocator::rangeRect(std::int64_t back, std::int64_t length) {
    if (length <= 0) return std::nullopt;
    auto fc = focusedCaret();
    if (!fc || fc->second < back) return std::nullopt;
    auto b = bounds(fc->first, {fc->second - back, length});
    if (!b || b->height > 40) return std::nullopt;
    return cocoa(Rect{b->minX(), b->minY(), std::max(b->width, 2.0), b->height});
}

std::optional<double> CaretLocator::lineStartX(std::optional<double> caretX) {
    auto fc = focusedCaret();
    if (!fc) return markerLineStartX(caretX);
    auto d = shared();
    auto line = copyParameterized<std::int64_t>(*d, fc->first, "AXLineForIndex", fc->second);
    if (!line) return std::nullopt;
    auto range = copyParameterized<Range>(*d, fc->first, "AXRangeForLine", *line);
    if (!range) return std::nullopt;
    if (range->length == 0 || (range->length == 1 && range->location == fc->second)) return caretX;
    if (range->length < 0) return std::nullopt;
    auto s = bounds(fc->first, {range->location, 1});
    if (s && s->width < 80) return s->minX();
    return std::nullopt;
}

std::optional<double> CaretLocator::markerLineStartX(std::optional<double> caretX) {
    auto f = front();
    if (!f) return std::nullopt;
    auto fe = focused(*f, false, true);
    if (!fe) return std::nullopt;
    Desktop& d = *fe->first;
    auto sel = d.copyAttribute(fe->second, "AXSelectedTextMarkerRange");
    if (sel.error != AXError::success || !sel.value) return std::nullopt;
    auto end = d.copyParameterizedAttribute(fe->second, "AXEndTextMarkerForTextMarkerRange", *sel.value);
    if (end.error != AXError::success || !end.value) return std::nullopt;
    auto line = d.copyParameterizedAttribute(fe->second, "AXLineTextMarkerRangeForTextMarker", *end.value);
    if (line.error != AXError::success || !line.value) return std::nullopt;
    auto b = copyParameterized<Rect>(d, fe->second, "AXBoundsForTextMarkerRange", *line.value);
    if (!b) return std::nullopt;
    if (b->width < 1) return caretX;
    if (validRect(*b, 200)) return b->minX();
    return std::nullopt;
}

std::optional<std::pair<double, double>> CaretLocator::fieldEdges() {
    auto f = front();
    if (!f) return std::nullopt;
    auto fe = focused(*f, false, false);
    if (!fe) return std::nullopt;
    auto p = read<Point>(*fe->first, fe->second, "AXPosition");
    auto s = read<Size>(*fe->first, fe->second, "AXSize");
    if (!p || !s || !(s->width > 20 && s->width < 3000)) return std::nullopt;
    return std::pair{p->x + 4, p->x + s->width - 4};
}

Rect CaretLocator::fallbackAnchor() {
    if (auto f = front())
        if (auto fe = focused(*f, false, false)) {
            auto p = read<Point>(*fe->first, fe->second, "AXPosition");
            auto s = read<Size>(*fe->first, fe->second, "AXSize");
            if (p && s && s->height > 10 && s->height < 160 && s->width < 2000)
                if (auto r = cocoa(Rect{p->x + 24, p->y + s->height - 18, 1, 18})) return *r;
        }
    const Point m = shared()->mouseLocation();
    return Rect{m.x, m.y - 22, 1, 18};
}

std::optional<CaretTextStyle> CaretLocator::textStyle() {
    auto fc = focusedCaretPublic();
    if (!fc || fc->second < 1) return std::nullopt;
    auto attributed = copyParameterized<AttributedString>(*shared(), fc->first, "AXAttributedStringForRange",
                                                          Range{fc->second - 1, 1});
    if (!attributed || attributed->text.empty()) return std::nullopt;
    const auto& attrs = attributed->attributes;
    auto font = attrs.find("AXFont");
    if (font == attrs.end() || !font->is_object()) return std::nullopt;
    auto size = font->find("AXFontSize");
    if (size == font->end() || !size->is_number() || !(size->get<double>() > 0) || size->get<double>() > 1000)
        return std::nullopt;
    CaretTextStyle style;
    style.font.size = size->get<double>();
    style.font.name = "DejaVu Sans";  // the system font here
    if (auto name = font->find("AXFontName"); name != font->end() && name->is_string()) {
        const auto n = name->get<std::string>();
        if (platform::graphics::fontInstalled(n)) {
            style.font.name = n;
            style.font.weight = weightOf(n);
        }
    }
    style.color = {0, 0, 0, 0.85};  // the label colour
    if (auto c = attrs.find("AXForegroundColor"); c != attrs.end() && c->is_array() && c->size() >= 3) {
        double v[4] = {0, 0, 0, 1};
        bool ok = true;
        for (std::size_t i = 0; i < std::min<std::size_t>(c->size(), 4); ++i) {
            ok = ok && (*c)[i].is_number() && (*c)[i].get<double>() >= 0 && (*c)[i].get<double>() <= 1;
            if (ok) v[i] = (*c)[i].get<double>();
        }
        if (ok) style.color = {v[0], v[1], v[2], v[3]};
    }
    auto caret = caretRect();
    if (!caret) return std::nullopt;
    auto background = PageTone::color(*caret);
    if (!background) return std::nullopt;
    style.background = *background;
    return style;
}

}  // namespace zov::computer
