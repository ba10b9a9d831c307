// Every driver over its checked-in corpus (the reproducers of faults found so
// far among it): nothing may crash, hold memory past the replay's limit, or
// under the sanitizer build misbehave.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/base/util.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/memory_limit.hpp"
#include "textnorm/grammar/grammar_engine.hpp"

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

// A grammar member whose counts and stated size both lie: eighty-five million
// states where it holds three, and a trailer after a megabyte of padding
// that says four gigabytes. It is refused having held little more than
// it holds (it used to be sized by its counts, about a gigabyte).
TEST(FuzzReplay, AGrammarMemberWhoseCountsAndSizeLieIsRefusedWithinAHundredMegabytes) {
    std::string fst;
    auto put = [&](auto v) { fst.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto putString = [&](const std::string& text) {
        put(static_cast<std::int32_t>(text.size()));
        fst += text;
    };
    put(std::int32_t{2125659606});
    putString("vector");
    putString("standard");
    put(std::int32_t{2});           // version
    put(std::int32_t{0});           // flags
    put(std::uint64_t{0});          // properties
    put(std::int64_t{0});           // start
    put(std::int64_t{85'000'000});  // states
    put(std::int64_t{0});           // arcs
    for (int state = 0; state < 3; ++state) {
        put(0.0f);
        put(std::int64_t{1});
        put(std::int32_t{'a'});
        put(std::int32_t{'a'});
        put(0.0f);
        put(std::int32_t{84'999'999});
    }
    std::string member(compressBound(static_cast<uLong>(fst.size())) + 64, '\0');
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(fst.data());
    z.avail_in = static_cast<uInt>(fst.size());
    z.next_out = reinterpret_cast<Bytef*>(member.data());
    z.avail_out = static_cast<uInt>(member.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    member.resize(z.total_out);
    deflateEnd(&z);
    member += std::string(std::size_t{1} << 20, '\0');
    member += std::string(4, '\xff');
    const zov::fuzz::MemoryLimit limit("a grammar member whose counts and size lie", std::int64_t{100} << 20);
    EXPECT_THROW((void)zov::textnorm::load_gz(member), zov::textnorm::GrammarLoadError);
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
