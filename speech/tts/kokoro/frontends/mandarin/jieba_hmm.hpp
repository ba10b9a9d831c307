#pragma once
// Word segmentation of a run of Chinese characters with a four-state hidden
// Markov model (begin, middle, end of a word, or a word alone), and its tables
// read from "jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin".
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::speech {

enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };

namespace JiebaHmmStates {
inline constexpr std::array<JiebaHmmState, 4> allCases = {JiebaHmmState::begin, JiebaHmmState::middle,
                                                           JiebaHmmState::end, JiebaHmmState::single};
std::optional<JiebaHmmState> fromRawValue(int raw);
}  // namespace JiebaHmmStates

class MandarinJiebaHmmTables {
public:
    using Row = std::array<double, 4>;

    // "Jieba HMM table <name> is truncated" or "... has size <actual> bytes, expected <expected>".
    class LoadError : public zov::Error {
    public:
        enum class Kind { truncated, wrongSize };
        static LoadError truncated(std::string name);
        static LoadError wrongSize(std::string name, std::size_t expected, std::size_t actual);
        Kind kind() const { return kind_; }
        const std::string& name() const { return name_; }
        std::size_t expected() const { return expected_; }
        std::size_t actual() const { return actual_; }

    private:
        LoadError(Kind kind, std::string name, std::string description, std::size_t expected, std::size_t actual);
        Kind kind_;
        std::string name_;
        std::size_t expected_, actual_;
    };

    struct Encoded {
        std::string start, trans, emit;
    };

    static constexpr double unknownCharLogProb = -3.14e38;

    MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, std::map<char32_t, Row> emit);
    // Parses the three files' bytes; throws LoadError.
    MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    Encoded encoded() const;

    const Row& start() const { return start_; }
    const std::array<Row, 4>& trans() const { return trans_; }
    const std::map<char32_t, Row>& emit() const { return emit_; }
    bool operator==(const MandarinJiebaHmmTables&) const = default;

private:
    Row start_{};
    std::array<Row, 4> trans_{};
    std::map<char32_t, Row> emit_;
};

class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}
    const MandarinJiebaHmmTables& tables() const { return tables_; }
    // The run's words in order; their concatenation is the input.
    std::vector<std::string> segment(std::string_view text) const;

private:
    MandarinJiebaHmmTables tables_;
};

}  // namespace zov::speech
