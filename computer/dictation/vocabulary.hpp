#pragma once
// The phrases the local recognisers are told to expect: fixed product and
// technology names, then the names of people and organisations in the user's
// address book that are not ordinary dictionary words. Built once per process
// in the background; read whenever a recogniser starts.
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zov::computer {

// The user's address book. This platform has none: the default answers the
// status "restricted" and holds no contacts; tests script one.
class AddressBook {
public:
    struct Contact {
        std::string givenName, familyName, nickname, organizationName;
    };
    virtual ~AddressBook() = default;
    // 0 not determined, 1 restricted, 2 denied, 3 authorised, 4 limited.
    virtual int authorizationStatus() = 0;
    // Asks the user; blocks until answered.
    virtual bool requestAccess() = 0;
    // Every contact, linked cards merged; throws zov::Error when reading fails
    // (contacts told before the failure stay told).
    virtual void enumerateContacts(const std::function<void(const Contact&)>& each) = 0;

    static std::shared_ptr<AddressBook> shared();
    static void setShared(std::shared_ptr<AddressBook> book);
};

class DictationVocabulary {
public:
    static DictationVocabulary& shared();
    explicit DictationVocabulary(std::filesystem::path wordList = "/usr/share/dict/words",
                                 std::shared_ptr<AddressBook> book = nullptr);

    static const std::vector<std::string>& fixedTerms();
    static constexpr std::size_t kCap = 2000;

    // The list as it is now: empty before priming, the fixed terms while it runs.
    std::vector<std::string> current();
    // Builds the list once, on a thread of its own; every call gives the same
    // future, ready when the list is complete.
    std::shared_future<void> prime();

    // Lower-cased words of the word list; empty when it cannot be read.
    std::set<std::string> systemWords() const;
    // The contact names, as collected from the address book.
    std::vector<std::string> collect(AddressBook& book) const;
    static bool authorize(AddressBook& book, int status);

private:
    void build();
    std::filesystem::path wordList_;
    std::shared_ptr<AddressBook> book_;
    std::mutex mutex_;
    std::vector<std::string> strings_;
    bool primed_ = false;
    std::shared_future<void> done_;
};

}  // namespace zov::computer
