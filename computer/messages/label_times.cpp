// How labels write a time of day: the locale's short style and its other
// clock, in every digits it may use, and whether a label shows one.
#include "computer/messages/bubble_match.hpp"
#include "platform/text/text.hpp"

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uloc.h>
#include <unicode/unumsys.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace zov::computer::MessagesAX {

namespace {

// A date (seconds since 1970) as `format` writes it; empty where it can't.
// The caller holds the lock that guards `format`.
std::string formatted(UDateFormat* format, double date) {
    UChar buf[128];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = udat_format(format, date * 1000.0, buf, 128, nullptr, &status);
    if (U_FAILURE(status) || n > 128) return "";
    return zov::text::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(n)));
}

// A formatter opened on first use and kept for the process; a failed open
// is tried again next time. Dates are formatted under its lock, since a
// formatter may not be used by two threads at once.
class SharedFormat {
public:
    explicit SharedFormat(UDateFormat* (*open)()) : open_(open) {}
    std::string operator()(double date) {
        std::lock_guard guard(lock_);
        if (!format_) format_ = open_();
        return format_ ? formatted(format_, date) : "";
    }

private:
    UDateFormat* (*open_)();
    std::mutex lock_;
    UDateFormat* format_ = nullptr;
};

UDateFormat* opened(UDateFormat* format, UErrorCode status) { return U_FAILURE(status) ? nullptr : format; }

}  // namespace

namespace {

SharedFormat& shortTime() {
    static SharedFormat format([] {
        UErrorCode status = U_ZERO_ERROR;
        UDateFormat* f = udat_open(UDAT_SHORT, UDAT_NONE, nullptr, nullptr, -1, nullptr, -1, &status);
        if (f) udat_setLenient(f, false);
        return opened(f, status);
    });
    return format;
}

}  // namespace

std::string timeFormatter(double date) { return shortTime()(date); }

// The day a message was sent, in the user's time zone.
std::string dayOf(double date) {
    static SharedFormat format([] {
        UErrorCode status = U_ZERO_ERROR;
        const std::u16string pattern = u"yyyy-MM-dd";
        return opened(udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US_POSIX", nullptr, -1,
                                reinterpret_cast<const UChar*>(pattern.data()), static_cast<int32_t>(pattern.size()), &status),
                      status);
    });
    return format(date);
}

// A message's clock time with seconds, in the user's locale and time zone.
std::string clockWithSeconds(double date) {
    static SharedFormat format([] {
        UErrorCode status = U_ZERO_ERROR;
        return opened(udat_open(UDAT_MEDIUM, UDAT_NONE, nullptr, nullptr, -1, nullptr, -1, &status), status);
    });
    return format(date);
}


namespace {

// Every way a label may write a time of day: the locale's short style and
// its way of writing the other clock (a user may set a 24-hour clock in a
// 12-hour locale, or the reverse), each in the locale's default digits, in
// Latin digits and in the locale's own digits. Opened on first use; a failed
// open is tried again next time.
class TimeForms {
public:
    std::vector<std::string> of(double date) {
        std::lock_guard guard(lock_);
        open();
        std::vector<std::string> out;
        for (UDateFormat* f : formats_)
            if (std::string s = formatted(f, date); !s.empty() && std::find(out.begin(), out.end(), s) == out.end())
                out.push_back(std::move(s));
        return out;
    }

    // Whether `text` reads whole as a time in one of the forms.
    bool reads(const std::string& text) {
        const std::u16string u = zov::text::toUtf16(text);
        if (u.empty()) return false;
        std::lock_guard guard(lock_);
        open();
        for (UDateFormat* f : formats_) {
            int32_t at = 0;
            UErrorCode status = U_ZERO_ERROR;
            udat_parse(f, reinterpret_cast<const UChar*>(u.data()), static_cast<int32_t>(u.size()), &at, &status);
            if (U_SUCCESS(status) && at == static_cast<int32_t>(u.size())) return true;
        }
        return false;
    }

private:
    void open() {
        if (!formats_.empty()) return;
        const char* locale = uloc_getDefault();
        UErrorCode status = U_ZERO_ERROR;
        UDateFormat* own = udat_open(UDAT_SHORT, UDAT_NONE, locale, nullptr, -1, nullptr, -1, &status);
        if (U_FAILURE(status) || !own) return;
        UChar buf[128];
        int32_t n = udat_toPattern(own, false, buf, 128, &status);
        udat_close(own);
        if (U_FAILURE(status) || n > 128) return;
        std::vector<std::u16string> patterns{std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(n))};
        // The clock the locale writes: its hour field, outside quoted text.
        bool twelve = false, quoted = false;
        for (char16_t c : patterns.front()) {
            if (c == u'\'') quoted = !quoted;
            else if (!quoted && (c == u'h' || c == u'K')) twelve = true;
        }
        status = U_ZERO_ERROR;
        if (UDateTimePatternGenerator* generator = udatpg_open(locale, &status); U_SUCCESS(status) && generator) {
            const std::u16string skeleton = twelve ? u"Hmm" : u"hmm";
            int32_t m = udatpg_getBestPattern(generator, reinterpret_cast<const UChar*>(skeleton.data()),
                                              static_cast<int32_t>(skeleton.size()), buf, 128, &status);
            if (U_SUCCESS(status) && m <= 128)
                patterns.emplace_back(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(m));
            udatpg_close(generator);
        }
        for (const char* digits : {"", "latn", "native"}) {
            char named[ULOC_FULLNAME_CAPACITY];
            status = U_ZERO_ERROR;
            std::snprintf(named, sizeof named, "%s", locale);
            if (*digits) uloc_setKeywordValue("numbers", digits, named, sizeof named, &status);
            if (U_FAILURE(status)) continue;
            // Only digits: a locale's native numbers may be words (Japanese
            // kanji numerals), which no clock writes.
            if (UNumberingSystem* system = unumsys_open(named, &status)) {
                const bool words = unumsys_isAlgorithmic(system);
                unumsys_close(system);
                if (words) continue;
            }
            if (U_FAILURE(status)) continue;
            for (const auto& pattern : patterns) {
                status = U_ZERO_ERROR;
                UDateFormat* f = udat_open(UDAT_PATTERN, UDAT_PATTERN, named, nullptr, -1,
                                           reinterpret_cast<const UChar*>(pattern.data()),
                                           static_cast<int32_t>(pattern.size()), &status);
                if (U_FAILURE(status) || !f) continue;
                udat_setLenient(f, false);
                formats_.push_back(f);
            }
        }
    }

    std::mutex lock_;
    std::vector<UDateFormat*> formats_;
};

TimeForms& timeForms() {
    static TimeForms* forms = new TimeForms;  // lives as long as the process
    return *forms;
}

}  // namespace

std::vector<std::string> timesOf(double date) { return timeForms().of(date); }

// A label's pieces as a reader takes them apart at ", ", each trimmed of
// spaces and invisible marks.
std::vector<std::string> labelPieces(const std::string& label) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const auto at = label.find(", ", from);
        out.push_back(label.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 2;
    }
    for (auto& p : out) {
        std::u32string u = zov::text::toUtf32(p);
        auto blank = [](char32_t c) {
            return zov::text::isWhitespace(c) || zov::text::category(c) == zov::text::Category::Format;
        };
        std::size_t b = 0, e = u.size();
        while (b < e && blank(u[b])) ++b;
        while (e > b && blank(u[e - 1])) --e;
        p = zov::text::fromUtf32(u.substr(b, e - b));
    }
    return out;
}

// Whether a piece of a label is a time as the locale's short style writes one.
bool readsAsTime(const std::string& piece) { return timeForms().reads(piece); }

bool showsStamp(const std::string& groupLabel, const std::string& stamp, const std::string& text) {
    const std::u32string label = zov::text::toUtf32(groupLabel), time = zov::text::toUtf32(stamp);
    if (time.empty()) return false;
    std::size_t from = 0;
    if (!text.empty())
        if (auto at = label.find(U", " + zov::text::toUtf32(text)); at != std::u32string::npos)
            from = at + 2 + zov::text::toUtf32(text).size();
    // Only spaces and invisible marks (of direction, say) may follow the time.
    std::size_t end = label.size();
    while (end > from && (zov::text::isWhitespace(label[end - 1]) ||
                          zov::text::category(label[end - 1]) == zov::text::Category::Format))
        --end;
    if (end < from + time.size()) return false;
    const std::size_t at = end - time.size();
    return label.compare(at, time.size(), time) == 0 && (at == 0 || !zov::text::isDigit(label[at - 1]));
}

bool showsTime(const std::string& groupLabel, const std::vector<std::string>& stamps, const std::string& text) {
    if (!std::any_of(stamps.begin(), stamps.end(),
                     [&](const std::string& stamp) { return showsStamp(groupLabel, stamp, text); }))
        return false;
    // A time the label ends in that reads whole in one of the forms must be
    // one of the stamps itself: "午後1:05" ends in "1:05" but is 13:05.
    std::string after = groupLabel;
    if (!text.empty())
        if (auto at = groupLabel.find(", " + text); at != std::string::npos) after = groupLabel.substr(at + 2 + text.size());
    const auto all = labelPieces(after);
    return all.empty() || !readsAsTime(all.back()) ||
           std::find(stamps.begin(), stamps.end(), all.back()) != stamps.end();
}

}  // namespace zov::computer::MessagesAX
