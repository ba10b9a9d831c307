#pragma once
// The request types every zov-computer action shares: the "params" object with
// typed getters, the outcome each handler returns, and an action with its params.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zov::computer {

class ComputerParams {
public:
    ComputerParams() = default;
    explicit ComputerParams(nlohmann::json values);

    const nlohmann::json& values() const { return values_; }

    // The text unchanged (no trimming); absent when missing, not text or empty.
    std::optional<std::string> rawString(const std::string& key) const;
    // The text trimmed of white space and line breaks; absent when missing, not
    // text, or empty after trimming.
    std::optional<std::string> string(const std::string& key) const;
    // A number cut toward zero (booleans are 1 and 0), or a decimal text with an
    // optional sign, spaces and tabs around it. Numbers outside the signed 64-bit
    // range, and NaN, count as absent.
    std::optional<std::int64_t> int_(const std::string& key) const;
    // A number's truth value, or a text that lower-cased is "true", "1" or "yes".
    std::optional<bool> bool_(const std::string& key) const;

    // The raw value when present (null counts as present).
    const nlohmann::json* find(const std::string& key) const;
    // A JSON number (true and false count as 1 and 0) that is finite; else absent.
    std::optional<double> number(const std::string& key) const;
    // A finite number that fits an unsigned 32-bit integer once its fraction is
    // cut off; anything else (negative, too large, not a number) is absent.
    std::optional<std::uint32_t> unsigned32(const std::string& key) const;

private:
    nlohmann::json values_ = nlohmann::json::object();
};

struct ComputerOutcome {
    bool ok = false;
    nlohmann::json result = nlohmann::json::object();
    std::optional<std::string> error;

    ComputerOutcome() = default;
    ComputerOutcome(bool ok, nlohmann::json result, std::optional<std::string> error)
        : ok(ok), result(std::move(result)), error(std::move(error)) {}

    static ComputerOutcome success(nlohmann::json result = nlohmann::json::object()) {
        return {true, std::move(result), std::nullopt};
    }
    static ComputerOutcome failure(std::string sentence) {
        return {false, nlohmann::json::object(), std::move(sentence)};
    }
};

struct ComputerJob {
    std::string action;
    std::optional<ComputerParams> params;
};

// Reads `key` of optional params, the way every handler does when the request
// had no "params" at all.
inline const ComputerParams& paramsOrEmpty(const std::optional<ComputerParams>& p) {
    static const ComputerParams empty;
    return p ? *p : empty;
}

}  // namespace zov::computer
