#include "computer/messages/records.hpp"

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

namespace zov::computer {

namespace {

std::vector<std::string> formsOf(const std::string& name, const std::string& given, const std::string& family,
                                 const std::string& nickname) {
    std::vector<std::string> out;
    auto add = [&](const std::string& f) {
        if (!f.empty() && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    };
    add(name);
    add(given);
    add(family);
    add(nickname);
    // Family name first, as Chinese, Japanese and Korean names are written,
    // with or without a space; any name may be drawn so.
    if (!given.empty() && !family.empty()) {
        add(family + " " + given);
        add(family + given);
        add(given + family);
    }
    return out;
}

}  // namespace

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
    const Handles::Handle wanted = Handles::parsed(*handle);
    auto it = byHandle_.find(wanted.bucket());
    if (it == byHandle_.end()) return std::nullopt;
    const Entry* first = nullptr;
    for (const auto& e : it->second) {
        if (!e.handle.same(wanted)) continue;
        if (!first) first = &e;
        // Stored numbers of different people fit this one: no name is sure.
        else if (e.name != first->name && !e.handle.same(first->handle)) return std::nullopt;
    }
    if (!first) return std::nullopt;
    return first->name;
}

std::set<std::size_t> MessagesContacts::cardsOf(const Handles::Handle& handle) const {
    std::set<std::size_t> out;
    if (auto it = byHandle_.find(handle.bucket()); it != byHandle_.end())
        for (const auto& e : it->second)
            if (e.handle.same(handle)) out.insert(e.card);
    return out;
}

bool MessagesContacts::oneCard(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::lock_guard guard(lock_);
    load();
    auto first = cardsOf(Handles::parsed(a));
    if (first.empty()) return false;
    auto second = cardsOf(Handles::parsed(b));
    return std::any_of(second.begin(), second.end(), [&](std::size_t card) { return first.count(card) > 0; });
}

std::vector<std::string> MessagesContacts::cardNames(const std::string& handle) {
    std::vector<std::string> out;
    if (handle.empty()) return out;
    std::lock_guard guard(lock_);
    load();
    for (std::size_t card : cardsOf(Handles::parsed(handle)))
        if (std::find(out.begin(), out.end(), people_[card].name) == out.end()) out.push_back(people_[card].name);
    return out;
}

std::vector<std::string> MessagesContacts::nameForms(const std::string& handle) {
    std::vector<std::string> out;
    if (handle.empty()) return out;
    std::lock_guard guard(lock_);
    load();
    for (std::size_t card : cardsOf(Handles::parsed(handle)))
        for (const auto& f : people_[card].forms)
            if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    return out;
}

std::set<std::string> MessagesContacts::bucketsNamed(const std::function<bool(const std::string& form)>& named) {
    std::set<std::string> out;
    std::lock_guard guard(lock_);
    load();
    for (std::size_t i = 0; i < people_.size(); ++i)
        if (std::any_of(people_[i].forms.begin(), people_[i].forms.end(), named))
            for (const auto& [h, forms] : peopleHandles_[i]) out.insert(h.bucket());
    return out;
}

std::vector<MessagesContacts::Person> MessagesContacts::search(const std::string& query) {
    std::lock_guard guard(lock_);
    load();
    std::string q = zov::text::toLower(query);
    const Handles::Handle wanted(query);
    // A number written with its country code is a whole number: its numerals
    // can stand inside another country's number. Any other run of numerals
    // is found inside a stored number, and also as the same number however
    // stored (a valid number of the region, or one written alike).
    const bool whole = wanted.carriesCountryCode();
    // A part of a number counts once it has more than three numerals; an
    // address as a part of one.
    const std::string& part = wanted.isAddress() ? wanted.bucket() : wanted.numerals();
    const bool byHandle = zov::text::codePointCount(part) > 3;
    std::vector<Person> out;
    for (std::size_t i = 0; i < people_.size(); ++i) {
        bool match = zov::text::toLower(people_[i].name).find(q) != std::string::npos;
        for (std::size_t j = 0; !match && byHandle && j < peopleHandles_[i].size(); ++j) {
            const auto& [h, forms] = peopleHandles_[i][j];
            if (h.isAddress() != wanted.isAddress()) continue;
            if (h.isAddress())
                match = h.bucket().find(part) != std::string::npos;
            else if (whole)
                match = h.same(wanted);
            else
                match = std::any_of(forms.begin(), forms.end(),
                                    [&](const std::string& f) { return f.find(part) != std::string::npos; }) ||
                        h.same(wanted);
        }
        if (match) out.push_back(people_[i]);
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

    std::map<std::string, std::vector<Entry>> map;
    std::vector<Person> people;
    std::vector<std::vector<std::pair<Handles::Handle, std::vector<std::string>>>> peopleHandles;
    for (const auto& path : stores) {
        auto store = SQLiteFile::open(path);
        if (!store) continue;
        std::map<std::int64_t, std::string> names;
        std::map<std::int64_t, std::vector<std::string>> forms;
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
            if (name.empty()) return;
            names[r(0).int_()] = name;
            forms[r(0).int_()] = formsOf(name, r(1).text().value_or(""), r(2).text().value_or(""), r(4).text().value_or(""));
        });
        for (const char* sql : {"SELECT ZOWNER, ZFULLNUMBER FROM ZABCDPHONENUMBER",
                                "SELECT ZOWNER, ZADDRESS FROM ZABCDEMAILADDRESS"})
            run(sql, [&](const SQLRow& r) {
                if (auto v = r(1).text()) handlesByOwner[r(0).int_()].push_back(*v);
            });
        for (const auto& [pk, name] : names) {
            auto it = handlesByOwner.find(pk);
            if (it == handlesByOwner.end() || it->second.empty()) continue;
            std::vector<std::pair<Handles::Handle, std::vector<std::string>>> read;
            for (const auto& h : it->second) {
                Handles::Handle handle(h);
                map[handle.bucket()].push_back({handle, name, people.size()});
                read.emplace_back(handle, handle.numeralForms());
            }
            peopleHandles.push_back(std::move(read));
            people.push_back({name, it->second, forms[pk]});
        }
    }
    byHandle_ = std::move(map);
    people_ = std::move(people);
    peopleHandles_ = std::move(peopleHandles);
}

}  // namespace zov::computer
