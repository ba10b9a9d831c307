// The database reader on its own: a read that stops part-way is an error,
// never a short answer.
#include "computer/messages/database.hpp"
#include "tests/computer/messages/fixture.hpp"
#include "tests/temp_folder.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

namespace fs = std::filesystem;
using test_support::runSql;

TEST(MessagesDatabase, ReadThatFailsPartWayThrowsAfterTheRowsItDelivered) {
    const zov::test_support::TempFolder dir("zov-messages-db");
    auto file = dir / "chat.db";
    runSql(file, "CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1),(2),(3),(4),(5);");

    auto db = SQLiteFile::open(file.string());
    ASSERT_TRUE(db);
    std::vector<std::int64_t> rows;
    auto collect = [&](const SQLRow& row) { rows.push_back(row(0).int_()); };

    // Whole read: every row, no error.
    EXPECT_TRUE(db->query("SELECT x FROM t ORDER BY x", collect));
    EXPECT_EQ(rows.size(), 5u);

    // The third row overflows while stepping: the caller hears of it.
    rows.clear();
    try {
        db->query("SELECT CASE WHEN x >= 3 THEN abs(-9223372036854775807 - 1) ELSE x END FROM t", collect);
        FAIL() << "a read that stopped part-way returned normally";
    } catch (const MessagesError& e) {
        EXPECT_EQ(e.kind(), MessagesError::Kind::bad);
        EXPECT_NE(std::string(e.what()).find("part-way"), std::string::npos) << e.what();
    }
    EXPECT_EQ(rows, (std::vector<std::int64_t>{1, 2}));

    // A statement that cannot be prepared is a plain false, nothing thrown.
    EXPECT_FALSE(db->query("SELECT nothing FROM nowhere", collect));
}

}  // namespace
}  // namespace zov::computer
