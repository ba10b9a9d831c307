#include "textnorm/itn/en/itn.hpp"

namespace zov::textnorm::itn::en::time {

namespace {

std::optional<std::int64_t> number64(std::string_view text) {
    auto v = cardinal::words_to_number(text);
    if (!v) return std::nullopt;
    return toI64(*v);
}

std::optional<std::int64_t> hourWord(std::string_view w) {
    static const std::string_view words[] = {"one", "two",   "three", "four", "five",   "six",
                                             "seven", "eight", "nine",  "ten",  "eleven", "twelve"};
    for (std::size_t i = 0; i < 12; ++i)
        if (words[i] == w) return static_cast<std::int64_t>(i + 1);
    return std::nullopt;
}

std::string stripLeading(std::string s, std::string_view prefix) {
    while (startsWith(s, prefix)) s = s.substr(prefix.size());
    return s;
}

std::string stripTrailing(std::string s, std::string_view suffix) {
    while (endsWith(s, suffix)) s.resize(s.size() - suffix.size());
    return s;
}

bool hasAsciiLower(std::string_view s) {
    for (char c : s)
        if (isAsciiLower(c)) return true;
    return false;
}

// A readable clock: hours 0-24 and minutes 0-59; anything else is no match.
Tag clock(std::int64_t h, std::int64_t m, const std::string& period, const std::string& zone) {
    if (h < 0 || h > 24 || m < 0 || m > 59) return std::nullopt;
    return format_time(h, m, period, zone);
}

}  // namespace

std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period, std::string_view zone) {
    auto two = [](std::int64_t v) {
        std::string s = std::to_string(v);
        if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
        return s;
    };
    std::string out = two(hour) + ":" + two(minute);
    if (!period.empty()) out += " " + std::string(period);
    if (!zone.empty()) out += " " + std::string(zone);
    return out;
}

Tag parse(std::string_view span) {
    std::string t = trim(span);
    Lowered lt(t);
    std::string l = lt.text;
    std::string zone;
    for (std::string_view z : {"g m t", "gmt", "e s t", "est", "p s t", "pst", "c s t", "cst", "m s t", "mst"}) {
        if (!endsWith(l, z)) continue;
        std::size_t at = l.size() - z.size();
        std::string written = t.substr(lt.start(at));
        for (char c : written)
            if (c != ' ') zone += c;
        t = t.substr(0, lt.start(at));
        l = trim(l.substr(0, at));
        t = trimEnd(t);
        break;
    }
    lt = Lowered(t);
    std::string period;
    std::string e = l;
    struct Ending {
        std::string_view text;
        std::string_view label;
        bool casedByWriting;
    };
    static const Ending endings[] = {{" a m", "a.m.", true},           {" am", "a.m.", true},
                                     {" p m", "p.m.", true},           {" pm", "p.m.", true},
                                     {" in the morning", "a.m.", false}, {" in the afternoon", "p.m.", false},
                                     {" in the evening", "p.m.", false}};
    for (const auto& end : endings) {
        if (!endsWith(l, end.text)) continue;
        period = std::string(end.label);
        if (end.casedByWriting) {
            // The label is upper case when the ending as written has no lower-case letter.
            std::string written = endsWith(lt.text, end.text) ? t.substr(lt.start(lt.text.size() - end.text.size()))
                                                              : std::string(end.text);
            if (!hasAsciiLower(written)) period = asciiUpper(period);
        }
        e = trim(l.substr(0, l.size() - end.text.size()));
        break;
    }
    bool marked = !period.empty() || !zone.empty();

    // 1-2. Quarter past, half past.
    if (e.size() >= 13 && startsWith(e, "quarter past ")) {
        if (auto h = number64(stripLeading(e, "quarter past "))) return clock(*h, 15, period, zone);
    }
    if (e.size() >= 10 && startsWith(e, "half past ")) {
        if (auto h = number64(stripLeading(e, "half past "))) return clock(*h, 30, period, zone);
    }
    // 3. O'clock.
    if (endsWith(e, " o'clock") || endsWith(e, " oclock")) {
        std::string rest = stripTrailing(stripTrailing(e, " o'clock"), " oclock");
        if (auto h = number64(rest)) return clock(*h, 0, period, zone);
    }
    bool skipMinutesTo = false;
    // 4. Quarter to.
    if (e.size() > 10 && startsWith(e, "quarter to ")) {
        if (auto h = number64(stripLeading(e, "quarter to "))) return clock(*h == 1 ? 12 : *h - 1, 45, period, zone);
        skipMinutesTo = true;
    }
    // 5. Minutes to.
    if (!skipMinutesTo) {
        if (std::size_t p = e.find(" to "); p != std::string::npos) {
            std::string minutePart = e.substr(0, p);
            for (std::string_view ending : {" min", " mins", " minute", " minutes"})
                minutePart = stripTrailing(minutePart, ending);
            if (auto h = number64(e.substr(p + 4))) {
                std::int64_t shown = *h == 1 ? 12 : *h - 1;
                if (auto m = number64(minutePart)) {
                    if (*m >= 1 && *m <= 60) return clock(shown, 60 - *m, period, zone);
                } else if (marked) {
                    auto mw = splitWs(minutePart);
                    if (mw.size() >= 2) {
                        auto m2 = number64(mw.back());
                        if (m2 && *m2 >= 1 && *m2 <= 59 && *h >= 1 && *h <= 24) {
                            std::size_t lead = mw.size() - 1;
                            auto tw = splitWs(t);
                            std::string leading = tw.size() >= lead ? join(tw, " ", 0, lead) : join(mw, " ", 0, lead);
                            if (auto c = clock(shown, 60 - *m2, period, zone)) return leading + " " + *c;
                        }
                    }
                }
            }
        }
    }
    // 6. Words.
    auto words = splitWs(e);
    if (words.size() == 1) {
        if (!marked) return std::nullopt;
        auto h = number64(words[0]);
        if (!h || *h < 1 || *h > 24) return std::nullopt;
        return format_time(*h, 0, period, zone);
    }
    if (words.size() < 2) return std::nullopt;
    auto h = hourWord(words[0]);
    if (!h) return std::nullopt;
    std::int64_t minute = -1;  // -1: the minute words do not read
    auto read = [&](const std::string& w, std::int64_t below) {
        auto v = number64(w);
        if (v && *v >= 0 && *v < below) minute = *v;
    };
    if (words.size() == 2) {
        read(words[1], 60);
    } else if (words.size() == 3) {
        if (words[1] == "o" || words[1] == "oh") {
            read(words[2], 10);
        } else if (words[1] == "twenty" || words[1] == "thirty" || words[1] == "forty" || words[1] == "fifty") {
            auto d = cardinal::ones_value(words[2]);
            if (d && *d >= 1 && *d <= 9) read(words[1] + " " + words[2], 60);
        }
    }
    if (minute < 0) return std::nullopt;
    if (*h >= 10 && !marked && minute > 9) return std::nullopt;
    return format_time(*h, minute, period, zone);
}

}  // namespace zov::textnorm::itn::en::time
