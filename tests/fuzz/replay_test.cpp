// Every driver over its checked-in corpus (the reproducers of faults found so
// far among it): nothing may crash, hold memory past the replay's limit, or
// under the sanitizer build misbehave.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/util.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/memory_limit.hpp"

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
            const zov::fuzz::MemoryLimit limit(entry.path().string());
            EXPECT_EQ(driver(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
            ++inputs;
        }
        EXPECT_GT(inputs, 0u) << name;
        // The empty input too.
        const zov::fuzz::MemoryLimit limit(std::string(name) + " given nothing");
        EXPECT_EQ(driver(nullptr, 0), 0) << name;
    }
}

// Every reader of a hub file, whichever the selector byte picks, given
// nesting far past the bound (a 200 KB file), as a whole file and as one
// member's value: none may crash walking it.
TEST(FuzzReplay, DeepNestingReachesNoReaderDeep) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string texts[] = {deep, "{\"a\": " + deep + "}", "[{\"a\": " + deep + "}]"};
    for (const auto& [name, driver] : zov::fuzz::kDrivers) {
        if (name != "model_description" && name != "tokenizer_file" && name != "raw_table" &&
            name != "diarization_file" && name != "kokoro_file" && name != "lexicon_table" && name != "synth_config" &&
            name != "lseend_stream" && name != "streaming_geometry" && name != "model_load")
            continue;
        for (int selector = 0; selector < 16; ++selector)
            for (const auto& text : texts) {
                const std::string input = std::string(1, static_cast<char>(selector)) + text;
                const zov::fuzz::MemoryLimit limit(std::string(name) + " given deep nesting");
                EXPECT_EQ(driver(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0)
                    << name << " " << selector;
            }
    }
}

}  // namespace
