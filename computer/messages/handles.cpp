#include "computer/messages/handles.hpp"

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace zov::computer::Handles {

namespace pn = i18n::phonenumbers;

namespace {

const pn::PhoneNumberUtil& util() { return *pn::PhoneNumberUtil::GetInstance(); }

}  // namespace

std::string regionOf(const std::string& locale) {
    // language[_REGION][.codeset][@modifier]
    auto end = locale.find_first_of(".@");
    std::string name = locale.substr(0, end);
    auto sep = name.find_first_of("_-");
    if (sep == std::string::npos) return {};
    std::string region = zov::text::toUpper(name.substr(sep + 1));
    if (region.size() != 2 || util().GetCountryCodeForRegion(region) == 0) return {};
    return region;
}

const std::string& defaultRegion() {
    static const std::string region = [] {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
            if (auto v = envString(name); v && !v->empty()) return regionOf(*v);
        return std::string();
    }();
    return region;
}

Handle::Handle(const std::string& written) : Handle(written, defaultRegion()) {}

Handle::Handle(const std::string& written, const std::string& region)
    : written_(written), regionless_(region.empty()), region_(region) {
    std::string s = zov::text::toLower(zov::text::trim(written));
    if (s.find('@') != std::string::npos) {
        address_ = true;
        bucket_ = s;
        return;
    }
    std::u32string digits;
    for (char32_t c : zov::text::toUtf32(s))
        if (zov::text::isNumber(c)) digits += c;
    numerals_ = zov::text::fromUtf32(digits);
    auto number = std::make_shared<pn::PhoneNumber>();
    std::string national = numerals_.substr(std::min(numerals_.find_first_not_of('0'), numerals_.size()));
    if (util().Parse(written, region.empty() ? "ZZ" : region, number.get()) == pn::PhoneNumberUtil::NO_PARSING_ERROR) {
        util().GetNationalSignificantNumber(*number, &national);
        number_ = std::move(number);
    }
    // Equal national numbers end in the same seven numerals.
    bucket_ = national.size() > 7 ? national.substr(national.size() - 7) : national;
    if (numerals_.empty()) bucket_ = s;  // neither address nor number: its text
}

bool Handle::same(const Handle& other) const {
    if (address_ || other.address_) return address_ && other.address_ && bucket_ == other.bucket_;
    // Without a region, a number written without its country code is no
    // number of any one country: it is the same only as another written
    // without one in the same numerals, never as one that carries a code.
    if ((!number_ || !other.number_) && (regionless_ || other.regionless_)) {
        if (number_ || other.number_) return false;
        return numerals_.empty() ? bucket_ == other.bucket_ : numerals_ == other.numerals_;
    }
    using M = pn::PhoneNumberUtil::MatchType;
    M m;
    if (number_ && other.number_) m = util().IsNumberMatch(*number_, *other.number_);
    else if (number_) m = util().IsNumberMatchWithOneString(*number_, other.written_);
    else if (other.number_) m = util().IsNumberMatchWithOneString(*other.number_, written_);
    else m = util().IsNumberMatchWithTwoStrings(written_, other.written_);
    if (m == M::INVALID_NUMBER)  // not a number the library reads: the numerals as written
        return numerals_.empty() ? bucket_ == other.bucket_ : numerals_ == other.numerals_;
    return m == M::EXACT_MATCH || m == M::NSN_MATCH;
}

bool Handle::carriesCountryCode() const {
    if (address_) return false;
    for (char32_t c : zov::text::toUtf32(written_)) {
        if (c == U'+' || c == U'\uFF0B') return true;
        if (!zov::text::isWhitespace(c) && c != U'(') break;
    }
    // Or the region's international prefix ("00", "011") before a country
    // code and a number possible beyond a local area, as the library reads
    // it: "0007919" and "0049208" are parts of numbers.
    if (!number_ || region_.empty()) return false;
    pn::PhoneNumber n;
    return util().ParseAndKeepRawInput(written_, region_, &n) == pn::PhoneNumberUtil::NO_PARSING_ERROR &&
           n.country_code_source() == pn::PhoneNumber::FROM_NUMBER_WITH_IDD &&
           util().IsPossibleNumberWithReason(n) == pn::PhoneNumberUtil::IS_POSSIBLE;
}

std::vector<std::string> Handle::numeralForms() const {
    std::vector<std::string> out;
    if (address_) return out;
    out.push_back(numerals_);
    if (!number_ || util().IsPossibleNumberWithReason(*number_) != pn::PhoneNumberUtil::IS_POSSIBLE) return out;
    // The national form only of a valid number: the library knows no
    // national prefix for others.
    const bool valid = util().IsValidNumber(*number_);
    for (auto format : {pn::PhoneNumberUtil::NATIONAL, pn::PhoneNumberUtil::E164}) {
        if (format == pn::PhoneNumberUtil::NATIONAL && !valid) continue;
        std::string formatted, digits;
        util().Format(*number_, format, &formatted);
        for (char c : formatted)
            if (c >= '0' && c <= '9') digits += c;
        if (std::find(out.begin(), out.end(), digits) == out.end()) out.push_back(digits);
    }
    return out;
}

std::optional<std::string> Handle::international() const {
    if (!number_ || !util().IsValidNumber(*number_)) return std::nullopt;
    std::string out;
    util().Format(*number_, pn::PhoneNumberUtil::E164, &out);
    return out;
}

Handle parsed(const std::string& written) {
    static std::mutex lock;
    static std::unordered_map<std::string, Handle> read;
    {
        std::lock_guard guard(lock);
        if (auto it = read.find(written); it != read.end()) return it->second;
    }
    Handle h(written);
    std::lock_guard guard(lock);
    // Bounded, for a process that lives through many databases.
    if (read.size() >= 500000) read.clear();
    return read.emplace(written, std::move(h)).first->second;
}

}  // namespace zov::computer::Handles
