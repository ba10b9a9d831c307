// Every driver over its checked-in corpus (the reproducers of faults found so
// far among it): nothing may crash, and under the sanitizer build nothing may
// misbehave.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/util.hpp"
#include "tests/fuzz/drivers/drivers.hpp"

namespace {

namespace fs = std::filesystem;

TEST(FuzzReplay, EveryDriverTakesItsCorpus) {
    const fs::path corpus = fs::path(ZOV_SOURCE_DIR) / "tests/fuzz/corpus";
    for (const auto& [name, driver] : zov::fuzz::kDrivers) {
        const fs::path folder = corpus / name;
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        std::size_t inputs = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            SCOPED_TRACE(entry.path().string());
            const std::string bytes = zov::readFile(entry.path());
            EXPECT_EQ(driver(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
            ++inputs;
        }
        EXPECT_GT(inputs, 0u) << name;
        // The empty input too.
        EXPECT_EQ(driver(nullptr, 0), 0) << name;
    }
}

}  // namespace
