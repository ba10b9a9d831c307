#include "computer/dictation/vocabulary.hpp"

#include "computer/core/dictation_log.hpp"
#include "platform/text/text.hpp"

#include <fstream>
#include <thread>

namespace zov::computer {

namespace {

class NoAddressBook : public AddressBook {
public:
    int authorizationStatus() override { return 1; }
    bool requestAccess() override { return false; }
    void enumerateContacts(const std::function<void(const Contact&)>&) override {}
};

std::mutex bookMutex;
std::shared_ptr<AddressBook> bookSlot;

std::string trimSpaces(const std::string& s) {
    std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

std::shared_ptr<AddressBook> AddressBook::shared() {
    std::lock_guard lock(bookMutex);
    if (!bookSlot) bookSlot = std::make_shared<NoAddressBook>();
    return bookSlot;
}

void AddressBook::setShared(std::shared_ptr<AddressBook> book) {
    std::lock_guard lock(bookMutex);
    bookSlot = std::move(book);
}

DictationVocabulary& DictationVocabulary::shared() {
    static auto* vocabulary = new DictationVocabulary();
    return *vocabulary;
}

DictationVocabulary::DictationVocabulary(std::filesystem::path wordList, std::shared_ptr<AddressBook> book)
    : wordList_(std::move(wordList)), book_(std::move(book)) {}

const std::vector<std::string>& DictationVocabulary::fixedTerms() {
    static const std::vector<std::string> terms = {
        "Vantor",   "Halvern Company", "halvern.company", "Zov",      "Cloud Run", "Supabase", "Postgres",
        "Resend",   "Next.js",         "TypeScript",      "LinkedIn", "Gmail",     "iMessage", "WhatsApp",
        "Slack",    "Mac",             "macOS",           "Xcode",    "Swift",     "Claude",   "Anthropic",
    };
    return terms;
}

std::vector<std::string> DictationVocabulary::current() {
    std::lock_guard lock(mutex_);
    return strings_;
}

std::shared_future<void> DictationVocabulary::prime() {
    std::lock_guard lock(mutex_);
    if (primed_) return done_;
    primed_ = true;
    strings_ = fixedTerms();
    std::packaged_task<void()> task([this] { build(); });
    done_ = task.get_future().share();
    std::thread(std::move(task)).detach();
    return done_;
}

std::set<std::string> DictationVocabulary::systemWords() const {
    std::set<std::string> words;
    std::ifstream in(wordList_);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) words.insert(text::toLower(line));
    }
    return words;
}

bool DictationVocabulary::authorize(AddressBook& book, int status) {
    switch (status) {
        case 3: return true;
        case 0:
        case 1:
        case 2: return false;
        default: return book.requestAccess();
    }
}

std::vector<std::string> DictationVocabulary::collect(AddressBook& book) const {
    const auto words = systemWords();
    std::vector<std::string> names;
    std::set<std::string> taken;
    auto offer = [&](const std::string& candidate, bool checkWords) {
        std::string t = text::trim(candidate);
        if (text::graphemeCount(t) < 2) return;
        std::string lower = text::toLower(t);
        if (checkWords && words.count(lower)) return;
        if (!taken.insert(lower).second) return;
        names.push_back(t);
    };
    try {
        book.enumerateContacts([&](const AddressBook::Contact& c) {
            std::string given = trimSpaces(c.givenName), family = trimSpaces(c.familyName);
            if (!given.empty() && !family.empty()) offer(given + " " + family, false);
            offer(c.familyName, true);
            offer(c.givenName, true);
            offer(c.nickname, true);
            offer(c.organizationName, false);
        });
    } catch (const std::exception& e) {
        DictationLog::write(std::string("vocabulary: could not read Contacts (") + e.what() + ")");
    }
    return names;
}

void DictationVocabulary::build() {
    auto book = book_ ? book_ : AddressBook::shared();
    const int status = book->authorizationStatus();
    const auto& fixed = fixedTerms();
    if (!authorize(*book, status)) {
        DictationLog::write("vocabulary: no Contacts access (status " + std::to_string(status) + "), " +
                            std::to_string(fixed.size()) + " fixed terms only");
        return;
    }
    auto names = collect(*book);
    std::vector<std::string> result = fixed;
    std::set<std::string> seen;
    for (auto& term : fixed) seen.insert(text::toLower(term));
    for (auto& name : names)
        if (seen.insert(text::toLower(name)).second) result.push_back(name);
    if (result.size() > kCap) {
        DictationLog::write("vocabulary: capped at " + std::to_string(kCap) + ", dropped " +
                            std::to_string(result.size() - kCap));
        result.resize(kCap);
    }
    const std::size_t count = result.size();
    {
        std::lock_guard lock(mutex_);
        strings_ = std::move(result);
    }
    DictationLog::write("vocabulary: " + std::to_string(count) + " phrases from " + std::to_string(names.size()) +
                        " contact names");
}

}  // namespace zov::computer
