#include "platform/base/outside_input.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zov {

bool jsonNestingWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<std::string> jsonNestingProblem(std::string_view text, std::string_view origin) {
    if (jsonNestingWithin(text)) return std::nullopt;
    return std::string(origin) + " nests deeper than " + std::to_string(kMaxJSONDepth) + " levels";
}

std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<std::int64_t> checkedMultiply(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<std::int64_t> checkedProduct(std::span<const std::int64_t> sizes) {
    std::int64_t p = 1;
    for (auto d : sizes) {
        if (d < 0 || __builtin_mul_overflow(p, d, &p)) return std::nullopt;
    }
    return p;
}

std::optional<std::int64_t> checkedProduct(std::initializer_list<std::int64_t> sizes) {
    return checkedProduct(std::span<const std::int64_t>(sizes.begin(), sizes.size()));
}

std::string nullOverflowingNumbers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false, escaped = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < text.size() && (std::strchr("0123456789+-.eE", text[end]) != nullptr)) ++end;
            const std::string token(text.substr(i, end - i));
            const double value = std::strtod(token.c_str(), nullptr);
            out += std::isinf(value) ? std::string("null") : token;
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::optional<std::string> inputFileProblem(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return "file path holds a NUL character";
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(path), ec);
    if (path.empty() || ec || status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    if (status.type() != std::filesystem::file_type::regular) return "not a regular file: " + std::string(path);
    return std::nullopt;
}

}  // namespace zov
