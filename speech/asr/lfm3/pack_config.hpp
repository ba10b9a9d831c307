#pragma once
// The backbone pack's description ("assets/config.json"): sizes, rotary
// tables, stage packages with their functions, prefill buckets, the optional
// top-k stage and the output head.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zov::speech {

struct LFM3AudioPackConfig {
    struct Rope {
        double theta = 0;
        std::int64_t pairs = 0;
    };
    struct Embedding {
        std::string file;
        std::vector<std::int64_t> shape;
    };
    struct Function {
        std::string name;
        std::int64_t q = 0;
        std::optional<std::int64_t> span;
        std::string role;
        std::optional<std::vector<std::string>> calls;
    };
    struct Stage {
        std::string package;
        std::vector<Function> functions;
    };
    struct Prefill {
        std::vector<std::int64_t> buckets;
        bool padFirst = false;
    };
    struct TopK {
        std::int64_t k = 0;
        std::int64_t chunks = 0;
        std::int64_t chunkSize = 0;
    };
    struct Head {
        std::string package;
    };
    struct CallPlan {
        std::int64_t q = 0;
        std::int64_t span = 0;
        std::vector<std::string> calls;
        bool operator==(const CallPlan&) const = default;
    };

    std::int64_t hiddenSize = 0;
    std::int64_t vocabSize = 0;
    std::int64_t headDim = 0;
    std::int64_t cacheLen = 0;
    std::int64_t fifoLen = 0;
    std::int64_t slidingWindow = 0;
    std::map<std::string, Rope> rope;
    Embedding embedding;
    std::vector<Stage> stages;
    Prefill prefill;
    std::optional<TopK> topk;
    Head head;
    // The file it was read from ("config.json" for a parsed text), which
    // refusals of what it sizes name.
    std::string source = "config.json";

    // Throws LFM3AudioError (missing file, failed checks); a malformed file
    // fails with the reader's error naming the key.
    static LFM3AudioPackConfig load(const std::filesystem::path& url);
    // Parses the file's text (the checks included).
    static LFM3AudioPackConfig parse(const std::string& jsonText);

    // One plan per distinct call list of the last stage's decode and prefill functions.
    std::vector<CallPlan> callPlans() const;
};

}  // namespace zov::speech
