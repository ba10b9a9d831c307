// The address-book index on its own clock: rebuilt only once more than 300
// seconds have passed since the last reload began.
#include "computer/messages/records.hpp"
#include "tests/computer/messages/fixture.hpp"
#include "tests/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zov::computer {
namespace {

using test_support::kAddressBookSchema;
using test_support::runSql;

TEST(MessagesContactsIndex, ReloadsOnlyAfterThreeHundredSeconds) {
    const zov::test_support::TempFolder dir("zov-contacts");
    auto store = dir / "AddressBook-v22.abcddb";
    runSql(store, std::string(kAddressBookSchema) +
                      "INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL);"
                      "INSERT INTO ZABCDPHONENUMBER VALUES (1, '+44 20 7946 0958');");
    const char* before = std::getenv("ZOV_ADDRESSBOOK_DIR");
    std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("ZOV_ADDRESSBOOK_DIR", dir.path().c_str(), 1);

    using namespace std::chrono;
    auto t = steady_clock::time_point{} + hours(1);
    MessagesContacts contacts;
    contacts.setClock([&] { return t; });
    const std::string handle = "+442079460958";
    EXPECT_EQ(contacts.name(handle), "Ada Lovelace");

    runSql(store, "UPDATE ZABCDRECORD SET ZLASTNAME = 'King' WHERE Z_PK = 1;");
    for (int later : {200, 300}) {
        t = steady_clock::time_point{} + hours(1) + seconds(later);
        EXPECT_EQ(contacts.name(handle), "Ada Lovelace") << later << " s after the load";
    }
    t = steady_clock::time_point{} + hours(1) + seconds(301);
    EXPECT_EQ(contacts.name(handle), "Ada King");
    EXPECT_EQ(contacts.search("king").size(), 1u);

    // The reload began at 301 s: a failed read now is not retried for 300 s more.
    std::filesystem::remove(store);
    t += seconds(299);
    EXPECT_EQ(contacts.name(handle), "Ada King");
    t += seconds(2);
    EXPECT_EQ(contacts.name(handle), std::nullopt);

    if (saved) setenv("ZOV_ADDRESSBOOK_DIR", saved->c_str(), 1);
    else unsetenv("ZOV_ADDRESSBOOK_DIR");
}

}  // namespace
}  // namespace zov::computer
