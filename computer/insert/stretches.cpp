// What each stretch's keys put into the field: the record of every recent
// stretch, kept by what the field showed as its keys landed.
#include "computer/insert/queue_parts.hpp"

#include "computer/core/dictation_log.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <map>

namespace zov::computer {

namespace inserting {

namespace {
std::map<std::uint64_t, Record> records;
std::uint64_t currentId = 0, nextId = 1;
constexpr std::size_t kKeptRecords = 16;
}  // namespace

std::uint64_t currentStretchId() { return currentId; }

void withKey(std::vector<std::string>& chars, const Posted& p) {
    if (!p.del) {
        chars.push_back(p.text);
    } else if (!chars.empty()) {
        chars.pop_back();
    }
}

Record* recordOf(std::uint64_t stretch) {
    auto it = records.find(stretch);
    return it == records.end() ? nullptr : &it->second;
}

std::optional<platform::desktop::Element> elementOf(std::uint64_t stretch) {
    const Record* r = recordOf(stretch);
    return r ? r->landed.element : std::nullopt;
}

// Keys that went elsewhere (the caret or the focus moved while they were on
// their way) never typed anything at the stretch's place: what its keys
// typed there leaves them out, and they are named. The first `n` of its
// `of` keys on their way went; those after them still count. Where that
// can't be told, nothing is known.
void keyedElsewhere(Record& r, const std::deque<Posted>& keys, std::size_t n, std::size_t of) {
    std::string named;
    for (std::size_t i = 0; i < n; ++i) named += keys[i].del ? std::string("a delete") : keys[i].text;
    DictationLog::write("keys of ours landed outside the dictated words: \"" + named +
                        "\": the focus or the caret moved while they were on their way; they are not typed again");
    if (!r.keyed) return;
    std::string gone, later;
    for (std::size_t i = 0; i < of; ++i) {
        if (keys[i].del || keys[i].text.empty()) {
            r.keyed.reset();
            r.elsewhere.clear();
            return;
        }
        (i < n ? gone : later) += keys[i].text;
    }
    if (!r.keyed->ends_with(gone + later)) {
        r.keyed.reset();
        r.elsewhere.clear();
        return;
    }
    // They were its last characters but for those after them.
    const std::size_t meant = text::graphemeCount(*r.keyed) + r.elsewhere.size();
    r.keyed->resize(r.keyed->size() - gone.size() - later.size());
    *r.keyed += later;
    for (std::size_t i = 0; i < n; ++i) r.elsewhere.emplace_back(meant - of + i, keys[i].text);
}

// Of the last `m` characters the stretch was meant to type, how many went elsewhere.
std::size_t elsewhereAmongLast(const Record& r, std::size_t m) {
    if (!r.keyed) return 0;
    const std::size_t meant = text::graphemeCount(*r.keyed) + r.elsewhere.size();
    return static_cast<std::size_t>(std::count_if(r.elsewhere.begin(), r.elsewhere.end(),
                                                  [&](const auto& e) { return e.first + std::min(m, meant) >= meant; }));
}

// The characters the stretch was meant to type: its keys' and those that went elsewhere, in order.
std::vector<std::string> meantChars(const Record& r) {
    if (!r.keyed) return {};
    std::vector<std::string> out = text::graphemes(*r.keyed);
    for (const auto& [at, c] : r.elsewhere) out.insert(out.begin() + static_cast<std::ptrdiff_t>(std::min(at, out.size())), c);
    return out;
}

// What stands where the stretch landed is no longer known to be its own.
void lose(std::uint64_t stretch) {
    if (Record* r = recordOf(stretch)) r->landed.text.reset();
}

// What stands at the stretch's place must read as what its keys typed,
// character for character (a capital, a composition or a smart quote the
// field made of a key still being that key); else nothing edits it as its
// own. Not judged while keys of it are on their way.
void checkAgainstKeys(std::uint64_t stretch) {
    Record* r = recordOf(stretch);
    if (!r || !r->landed.text || onItsWay(stretch)) return;
    if (r->keyed && loosely(*r->landed.text) == loosely(*r->keyed)) return;
    r->landed.text.reset();
    DictationLog::write("the field no longer reads as the dictation typed it where it was typed; nothing will edit it as its own");
}

}  // namespace inserting

using namespace inserting;

std::uint64_t DictationInsert::markStretch() {
    const std::uint64_t id = nextId++;
    records[id] = Record{};
    // The oldest go, but never one whose keystrokes are still queued, set
    // aside or on their way: a user who types fast starts a stretch with
    // every key, and the words still waiting for an earlier one need its place.
    auto inUse = [](std::uint64_t stretch) {
        auto of = [stretch](const auto& k) { return k.stretch == stretch; };
        return std::any_of(keystrokes.begin(), keystrokes.end(), of) || std::any_of(parked.begin(), parked.end(), of) ||
               std::any_of(onTheirWay().begin(), onTheirWay().end(), of);
    };
    for (auto it = records.begin(); records.size() > kKeptRecords && it != records.end();)
        it = it->first != id && !inUse(it->first) ? records.erase(it) : std::next(it);
    currentId = id;
    return id;
}

std::uint64_t DictationInsert::currentStretch() { return currentId; }

std::optional<DictationInsert::Landed> DictationInsert::landed(std::uint64_t stretch) {
    settle();
    checkAgainstKeys(stretch);
    if (auto* r = recordOf(stretch)) {
        Landed l = r->landed;
        l.before = r->before;
        l.after = r->after;
        return l;
    }
    return std::nullopt;
}

bool DictationInsert::keysOnTheirWay(std::uint64_t stretch) {
    settle();
    return onItsWay(stretch);
}

std::optional<DictationInsert::Guard> DictationInsert::guardOf(std::uint64_t stretch) {
    settle();
    checkAgainstKeys(stretch);
    const auto* r = recordOf(stretch);
    if (!r || !r->landed.text || !r->landed.start || !r->landed.end || !r->landed.element) return std::nullopt;
    return Guard{*r->landed.start, *r->landed.text, *r->landed.end, r->landed.element};
}

void DictationInsert::keyedBy(const Keystroke& k, bool meant) {
    Record* r = recordOf(k.stretch);
    if (!r || !r->keyed) return;
    std::string& typed = *r->keyed;
    const std::size_t length = text::graphemeCount(typed) + r->elsewhere.size();
    // A delete takes the last character whatever it was meant to take; an
    // edit puts its text in place of as many last characters as it replaces.
    auto dropLast = [&](std::size_t n) {
        const auto g = text::graphemes(typed);
        std::size_t bytes = 0;
        for (std::size_t i = g.size() - std::min(n, g.size()); i < g.size(); ++i) bytes += g[i].size();
        typed.resize(typed.size() - bytes);
    };
    switch (k.kind) {
        case Keystroke::Kind::run: return;
        case Keystroke::Kind::character: typed += k.text; return;
        case Keystroke::Kind::del:
            // A key that takes one of its own for one that went elsewhere: not known.
            if (!r->elsewhere.empty() && r->elsewhere.back().first + 1 >= length) {
                r->keyed.reset();
                r->elsewhere.clear();
                return;
            }
            return dropLast(1);
        case Keystroke::Kind::edit: {
            if (!meant) {
                r->keyed.reset();
                r->elsewhere.clear();
                return;
            }
            // Those that went elsewhere among what it replaces are replaced with the rest.
            const std::size_t m = text::graphemeCount(k.text), gone = elsewhereAmongLast(*r, m);
            r->elsewhere.resize(r->elsewhere.size() - gone);
            dropLast(m - gone);
            typed += k.to;
            return;
        }
    }
}


void DictationInsert::land(const Keystroke& k, const std::optional<std::string>& editedTo) {
    keyedBy(k, k.kind != Keystroke::Kind::edit || editedTo.has_value());
    Record* r = k.kind == Keystroke::Kind::run ? nullptr : recordOf(k.stretch);
    if (!r || !r->landed.text) return;
    std::string& text = *r->landed.text;
    // By what the keystroke typed, where the field cannot be read back.
    auto byKeys = [&] {
        auto replaceEnd = [&](const std::string& from, const std::string& to) {
            if (text.ends_with(from)) text = text.substr(0, text.size() - from.size()) + to;
            else r->landed.text.reset();
        };
        switch (k.kind) {
            case Keystroke::Kind::run: return;
            case Keystroke::Kind::character: text += k.text; return;
            case Keystroke::Kind::del:
                if (!k.text.empty()) return replaceEnd(k.text, "");
                if (auto g = text::graphemes(text); !g.empty()) text.resize(text.size() - g.back().size());
                return;
            case Keystroke::Kind::edit:
                if (!editedTo) r->landed.text.reset();
                else replaceEnd(k.text, *editedTo);
                return;
        }
    };
    if (intoThePage()) {
        r->landed.end.reset();
        return byKeys();
    }
    // Read back right away, before the user can change anything: what the
    // field shows from the stretch's start up to the caret is its own.
    const FieldNow f = fieldNow();
    if (!r->landed.element) r->landed.element = f.element;
    if (f.element != r->landed.element) {
        r->landed.text.reset();  // it went to another field
        return;
    }
    if (!r->landed.start || !f.value || !f.selection || f.selection->length != 0) {
        r->landed.end.reset();
        return byKeys();
    }
    const std::int64_t start = *r->landed.start, caret = f.selection->location;
    if (k.kind == Keystroke::Kind::edit && !editedTo) {
        r->landed.text.reset();  // an edit that went astray: what stands there now is not known to be ours
        return;
    }
    if (f.value->size() < static_cast<std::size_t>(start) || f.value->compare(0, static_cast<std::size_t>(start), r->before) != 0) {
        r->landed.text.reset();  // text before it changed: its place is lost
        return;
    }
    // A key or click of the user's since the stretch began typing may have
    // moved the caret as it acted: where the text as the keystroke leaves it
    // stands at the stretch's place, that is its own, wherever the caret is.
    if (userInputAt() > r->firstPostedAt) {
        const std::string old = text;
        byKeys();
        if (r->landed.text && DictationInsert::holdsAt(*f.value, start, *r->landed.text)) {
            r->landed.end = start + unitsOf(*r->landed.text);
            return;
        }
        r->landed.text = old;
    }
    if (caret < start || caret > static_cast<std::int64_t>(f.value->size())) {
        r->landed.text.reset();
        return;
    }
    *r->landed.text = text::fromUtf16(f.value->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(caret - start)));
    r->landed.end = caret;
}


}  // namespace zov::computer
