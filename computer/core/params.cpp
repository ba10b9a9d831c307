#include "computer/core/params.hpp"

#include "platform/text/text.hpp"

#include <cmath>
#include <limits>

namespace zov::computer {

using nlohmann::json;

ComputerParams::ComputerParams(json values) : values_(values.is_object() ? std::move(values) : json::object()) {}

const json* ComputerParams::find(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &*it;
}

std::optional<std::string> ComputerParams::rawString(const std::string& key) const {
    auto* v = find(key);
    if (!v || !v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
}

std::optional<std::string> ComputerParams::string(const std::string& key) const {
    auto* v = find(key);
    if (!v || !v->is_string()) return std::nullopt;
    std::string t = text::trim(v->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return t;
}

namespace {

std::optional<std::int64_t> wholeOf(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    double t = std::trunc(d);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> decimalText(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    if (b == e) return std::nullopt;
    bool negative = false;
    if (s[b] == '+' || s[b] == '-') {
        negative = s[b] == '-';
        ++b;
    }
    if (b == e) return std::nullopt;
    // Accumulate as a negative number so INT64_MIN is reachable.
    std::int64_t acc = 0;
    for (std::size_t i = b; i < e; ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (acc < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
        acc = acc * 10 - digit;
    }
    if (!negative) {
        if (acc == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        return -acc;
    }
    return acc;
}

}  // namespace

std::optional<std::int64_t> ComputerParams::int_(const std::string& key) const {
    auto* v = find(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer()) {
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return v->get<std::int64_t>();
    }
    if (v->is_number_float()) return wholeOf(v->get<double>());
    if (v->is_string()) return decimalText(v->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<bool> ComputerParams::bool_(const std::string& key) const {
    auto* v = find(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) return v->is_number_unsigned() ? v->get<std::uint64_t>() != 0 : v->get<std::int64_t>() != 0;
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (std::isnan(d)) return std::nullopt;
        return d != 0;
    }
    if (v->is_string()) {
        std::string lower = text::toLower(v->get_ref<const std::string&>());
        return lower == "true" || lower == "1" || lower == "yes";
    }
    return std::nullopt;
}

std::optional<double> ComputerParams::number(const std::string& key) const {
    auto* v = find(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (!v->is_number()) return std::nullopt;
    double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<std::uint32_t> ComputerParams::unsigned32(const std::string& key) const {
    auto d = number(key);
    if (!d) return std::nullopt;
    double t = std::trunc(*d);
    if (t < 0 || t > 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(t);
}

}  // namespace zov::computer
