#include "computer/dictation/vocabulary.hpp"
#include "platform/base/error.hpp"

#include "tests/computer/insert/scene.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

using namespace zov::computer;
using namespace zov::computer::insert_test;

namespace {

class ScriptedBook : public AddressBook {
public:
    int status = 3;
    bool grants = false;
    std::atomic<int> asked{0};
    std::vector<Contact> contacts;
    std::optional<std::size_t> failAfter;

    int authorizationStatus() override { return status; }
    bool requestAccess() override {
        ++asked;
        return grants;
    }
    void enumerateContacts(const std::function<void(const Contact&)>& each) override {
        for (std::size_t i = 0; i < contacts.size(); ++i) {
            if (failAfter && i == *failAfter) throw zov::Error("the address book went away");
            each(contacts[i]);
        }
    }
};

std::vector<std::string> withFixed(std::vector<std::string> names) {
    auto out = DictationVocabulary::fixedTerms();
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

std::vector<std::string> prime(DictationVocabulary& v) {
    v.prime().wait();
    DictationLog::flush();
    return v.current();
}

std::string lastLine() {
    auto lines = logLines();
    return lines.empty() ? "" : lines.back();
}

TEST(DictationVocabulary, ContactNamesWithoutDictionaryWords) {
    freshHome();
    auto book = std::make_shared<ScriptedBook>();
    book->contacts = {
        {"Ann", "Lee", "", ""},
        {" Ann ", "Lee ", "", ""},
        {"Will", "Quillfeather", "Q", ""},
        {"", "", "SLACK", "Apple"},
        {"Boq", "", "", "Zorblax Labs"},
    };
    // The real word list: "ann", "lee" and "will" are ordinary words there.
    DictationVocabulary real("/usr/share/dict/words", book);
    EXPECT_TRUE(real.current().empty());
    EXPECT_EQ(prime(real), withFixed({"Ann Lee", "Will Quillfeather", "Quillfeather", "Apple", "Boq", "Zorblax Labs"}));
    EXPECT_EQ(lastLine(), "vocabulary: 27 phrases from 6 contact names");
    EXPECT_EQ(book->asked, 0);

    // A word list without those names.
    const zov::test_support::TempFolder folder("vocabulary");
    const std::string list = folder.write("words", "apple\n\nWILL\nslack\n").string();
    DictationVocabulary small(list, book);
    EXPECT_EQ(prime(small), withFixed({"Ann Lee", "Lee", "Ann", "Will Quillfeather", "Quillfeather", "Apple", "Boq",
                                       "Zorblax Labs"}));
    // Priming happens once.
    book->contacts.push_back({"Yzma", "Xylo", "", ""});
    EXPECT_EQ(prime(small).size(), DictationVocabulary::fixedTerms().size() + 8);

    // No word list: nothing is filtered out.
    DictationVocabulary none((folder / "no-such-words").string(), book);
    EXPECT_EQ(none.systemWords().size(), 0u);
}

TEST(DictationVocabulary, AccessStatusCapAndFailures) {
    freshHome();
    const auto fixed = DictationVocabulary::fixedTerms();
    for (auto [status, grants, asks] : std::vector<std::tuple<int, bool, int>>{
             {0, true, 0}, {1, true, 0}, {2, true, 0}, {4, false, 1}}) {
        auto book = std::make_shared<ScriptedBook>();
        book->status = status;
        book->grants = grants;
        book->contacts = {{"Yzma", "Xylo", "", ""}};
        DictationVocabulary v("/usr/share/dict/words", book);
        EXPECT_EQ(prime(v), fixed) << status;
        EXPECT_EQ(book->asked, asks);
        EXPECT_EQ(lastLine(), "vocabulary: no Contacts access (status " + std::to_string(status) + "), 21 fixed terms only");
    }
    // Limited access asks, and a grant reads the contacts.
    auto book = std::make_shared<ScriptedBook>();
    book->status = 4;
    book->grants = true;
    for (int i = 0; i < 2100; ++i) book->contacts.push_back({"", "", "", "Qorp" + std::to_string(i)});
    DictationVocabulary capped("/usr/share/dict/words", book);
    auto list = prime(capped);
    ASSERT_EQ(list.size(), DictationVocabulary::kCap);
    EXPECT_EQ(list.back(), "Qorp1978");
    auto lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "vocabulary: capped at 2000, dropped 121");
    EXPECT_EQ(lines.back(), "vocabulary: 2000 phrases from 2100 contact names");

    auto failing = std::make_shared<ScriptedBook>();
    failing->contacts = {{"Yzma", "Xylo", "", ""}, {"Quo", "Vadis", "", ""}};
    failing->failAfter = 1;
    DictationVocabulary partial("/usr/share/dict/words", failing);
    EXPECT_EQ(prime(partial), withFixed({"Yzma Xylo", "Xylo", "Yzma"}));
    lines = logLines();
    EXPECT_EQ(lines[lines.size() - 2], "vocabulary: could not read Contacts (the address book went away)");

    // This platform has no address book: the fixed terms only.
    DictationVocabulary here;
    AddressBook::setShared(nullptr);
    EXPECT_EQ(prime(here), fixed);
    EXPECT_EQ(lastLine(), "vocabulary: no Contacts access (status 1), 21 fixed terms only");
}

}  // namespace
