#include "platform/base/util.hpp"
#include "platform/defaults/defaults.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace zov::platform::defaults;
namespace fs = std::filesystem;

TEST(UserDefaults, StoresPerDomainAndSurvivesANewInstance) {
    auto dir = fs::temp_directory_path() / ("zov-defaults-" + zov::uuidString());
    auto file = dir / "Library" / "Preferences" / "test.domain.json";
    {
        UserDefaults d("test.domain", file);
        EXPECT_FALSE(d.boolean("speechEngineInstalled"));
        EXPECT_EQ(d.string("missing"), std::nullopt);
        d.set("speechEngineInstalled", true);
        d.set("zov.callButton.x", 12.5);
        d.set("AppleFnUsageType", 2);
    }
    UserDefaults again("test.domain", file);
    EXPECT_TRUE(again.boolean("speechEngineInstalled"));
    EXPECT_EQ(again.real("zov.callButton.x"), 12.5);
    EXPECT_EQ(again.integer("AppleFnUsageType"), 2);
    again.remove("AppleFnUsageType");
    EXPECT_EQ(again.object("AppleFnUsageType"), std::nullopt);
    // A damaged file reads as empty and is replaced whole on the next write.
    std::ofstream(file) << "{broken";
    EXPECT_EQ(again.dictionary(), nlohmann::json::object());
    again.set("k", "v");
    EXPECT_EQ(again.string("k"), "v");
    fs::remove_all(dir);
}

TEST(UserDefaults, DomainFileLivesUnderHome) {
    UserDefaults d("com.apple.HIToolbox");
    EXPECT_EQ(d.file(), zov::homeDirectory() / "Library" / "Preferences" / "com.apple.HIToolbox.json");
    UserDefaults escape("../../etc/x");
    EXPECT_EQ(escape.file().parent_path(), zov::homeDirectory() / "Library" / "Preferences");
}
