#include "computer/messages/records.hpp"

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <filesystem>

namespace zov::computer {

namespace {

// The numeric characters of a phone number; absent for an address.
std::optional<std::u32string> numerals(const std::string& handle) {
    std::string s = zov::text::toLower(zov::text::trim(handle));
    if (s.find('@') != std::string::npos) return std::nullopt;
    std::u32string digits;
    for (char32_t c : zov::text::toUtf32(s))
        if (zov::text::isNumber(c)) digits += c;
    return digits;
}

}  // namespace

std::string MessagesContacts::key(const std::string& handle) {
    auto digits = numerals(handle);
    if (!digits) return zov::text::toLower(zov::text::trim(handle));
    if (digits->size() > 10) digits = digits->substr(digits->size() - 10);
    return zov::text::fromUtf32(*digits);
}

std::string MessagesContacts::countryCode(const std::string& handle) {
    auto digits = numerals(handle);
    if (!digits || digits->size() <= 10) return {};
    std::u32string code = digits->substr(0, digits->size() - 10);
    // An international prefix written as zeros ("00 44 ...") is no part of the code.
    std::size_t first = 0;
    while (first < code.size() && code[first] == U'0') ++first;
    return zov::text::fromUtf32(code.substr(first));
}

bool MessagesContacts::sameHandle(const std::string& a, const std::string& b) {
    if (key(a) != key(b)) return false;
    std::string codeA = countryCode(a), codeB = countryCode(b);
    return codeA.empty() || codeB.empty() || codeA == codeB;
}

MessagesContacts& MessagesContacts::shared() {
    static MessagesContacts contacts;
    return contacts;
}

void MessagesContacts::setClock(Clock clock) {
    std::lock_guard guard(lock_);
    clock_ = std::move(clock);
}

std::optional<std::string> MessagesContacts::name(const std::optional<std::string>& handle) {
    if (!handle || handle->empty()) return std::nullopt;
    std::lock_guard guard(lock_);
    load();
    auto it = byHandle_.find(key(*handle));
    if (it == byHandle_.end()) return std::nullopt;
    const std::string code = countryCode(*handle);
    for (const auto& [stored, name] : it->second)
        if (stored.empty() || code.empty() || stored == code) return name;
    return std::nullopt;
}

std::vector<MessagesContacts::Person> MessagesContacts::search(const std::string& query) {
    std::lock_guard guard(lock_);
    load();
    std::string q = zov::text::toLower(query);
    std::string k = key(query);
    std::vector<Person> out;
    for (const auto& p : people_) {
        bool match = zov::text::toLower(p.name).find(q) != std::string::npos;
        if (!match && zov::text::codePointCount(k) > 3)
            match = std::any_of(p.handles.begin(), p.handles.end(),
                                [&](const std::string& h) { return key(h).find(k) != std::string::npos; });
        if (match) out.push_back(p);
    }
    return out;
}

void MessagesContacts::load() {
    auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
    if (loadedAt_ && now - *loadedAt_ <= std::chrono::seconds(300)) return;
    loadedAt_ = now;
    std::string folder = envString("ZOV_ADDRESSBOOK_DIR")
                             .value_or((homeDirectory() / "Library/Application Support/AddressBook").string());
    std::vector<std::string> stores{folder + "/AddressBook-v22.abcddb"};
    std::error_code ec;
    std::vector<std::string> sources;
    for (std::filesystem::directory_iterator it(folder + "/Sources", ec), end; !ec && it != end; it.increment(ec))
        sources.push_back(it->path().filename().string());
    std::sort(sources.begin(), sources.end());
    for (const auto& s : sources) stores.push_back(folder + "/Sources/" + s + "/AddressBook-v22.abcddb");

    std::map<std::string, std::vector<std::pair<std::string, std::string>>> map;
    std::vector<Person> people;
    for (const auto& path : stores) {
        auto store = SQLiteFile::open(path);
        if (!store) continue;
        std::map<std::int64_t, std::string> names;
        std::map<std::int64_t, std::vector<std::string>> handlesByOwner;
        // A store that fails part-way contributes what its other statements read.
        auto run = [&](const std::string& sql, const std::function<void(const SQLRow&)>& row) {
            try {
                store->query(sql, row);
            } catch (const MessagesError&) {
            }
        };
        run("SELECT Z_PK, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION, ZNICKNAME FROM ZABCDRECORD", [&](const SQLRow& r) {
            std::string name;
            for (int c : {1, 2})
                if (auto t = r(c).text(); t && !t->empty()) name += (name.empty() ? "" : " ") + *t;
            if (name.empty()) {
                if (auto o = r(3).text()) name = *o;
                else if (auto n = r(4).text()) name = *n;
            }
            if (!name.empty()) names[r(0).int_()] = name;
        });
        for (const char* sql : {"SELECT ZOWNER, ZFULLNUMBER FROM ZABCDPHONENUMBER",
                                "SELECT ZOWNER, ZADDRESS FROM ZABCDEMAILADDRESS"})
            run(sql, [&](const SQLRow& r) {
                if (auto v = r(1).text()) handlesByOwner[r(0).int_()].push_back(*v);
            });
        for (const auto& [pk, name] : names) {
            auto it = handlesByOwner.find(pk);
            if (it == handlesByOwner.end() || it->second.empty()) continue;
            for (const auto& h : it->second) {
                // The first name stored for a number with its country code stays.
                auto& names = map[key(h)];
                const std::string code = countryCode(h);
                if (std::none_of(names.begin(), names.end(), [&](const auto& n) { return n.first == code; }))
                    names.emplace_back(code, name);
            }
            people.push_back({name, it->second});
        }
    }
    byHandle_ = std::move(map);
    people_ = std::move(people);
}

}  // namespace zov::computer
