#pragma once
// Handles compared as the people they reach: e-mail addresses by their text,
// phone numbers by the phone-number library, read in the region of the user's
// locale when they carry no country code of their own.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace i18n::phonenumbers {
class PhoneNumber;
}

namespace zov::computer::Handles {

// The region of LC_ALL, else LC_MESSAGES, else LANG ("de_DE.UTF-8" gives
// "DE"); empty when the first one set names no region the library knows.
std::string regionOf(const std::string& locale);
// The region of this process's locale, read once.
const std::string& defaultRegion();

// One handle read once for many comparisons.
class Handle {
public:
    explicit Handle(const std::string& written);
    Handle(const std::string& written, const std::string& region);

    const std::string& written() const { return written_; }
    bool isAddress() const { return address_; }
    // Handles that may be the same person share their bucket: an address in
    // lower case, a number's last seven numerals.
    const std::string& bucket() const { return bucket_; }
    // The same person: equal addresses, or numbers the library finds equal
    // exactly or by national number where no country codes conflict.
    bool same(const Handle& other) const;
    // Written with its country code: after "+", or after the region's
    // international prefix.
    bool carriesCountryCode() const;
    // The numerals a number is found by in part: as written, its
    // international form when the library calls it possible, and its
    // national form when valid.
    std::vector<std::string> numeralForms() const;
    // The number in international form when the library calls it valid.
    std::optional<std::string> international() const;
    // All numerals of a number as written (empty for an address).
    const std::string& numerals() const { return numerals_; }

private:
    std::string written_;
    bool address_ = false;
    bool regionless_ = false;  // read without a region
    std::string region_;
    std::string bucket_;
    std::string numerals_;
    std::shared_ptr<const i18n::phonenumbers::PhoneNumber> number_;  // absent when it would not parse
};

// The handle read in the default region, each text read once for the whole
// process: stored handles are compared with every lookup.
Handle parsed(const std::string& written);

}  // namespace zov::computer::Handles
