#include "speech/tts/kokoro/frontends/mandarin/number_normalizer.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <vector>

#include "platform/text/text.hpp"

namespace zov::speech::MandarinNumberNormalizer {

namespace {

constexpr std::array<const char*, 10> digits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr std::array<const char*, 4> groupUnits = {"", "万", "亿", "兆"};

// Signed 64-bit decimal: an optional sign, then ASCII digits only.
std::optional<std::int64_t> parseInt64(std::string_view s) {
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-') return std::nullopt;
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string intToHanzi(std::string_view s) {
    const auto v = parseInt64(s);
    return v ? cardinal(*v) : std::string(s);
}

std::string fourDigitChunk(int v, bool isHighest) {
    const int t = v / 1000, h = v / 100 % 10, x = v / 10 % 10, o = v % 10;
    const auto tail = [&] {
        if (x > 0) return std::string(digits[x]) + "十" + (o > 0 ? digits[o] : "");
        if (o > 0) return std::string("零") + digits[o];
        return std::string();
    };
    if (v == 0) return "";
    if (v < 10) return digits[o];
    if (v < 100) return (x == 1 && isHighest ? std::string("十") : std::string(digits[x]) + "十") + (o > 0 ? digits[o] : "");
    if (v < 1000) return std::string(digits[h]) + "百" + tail();
    std::string out = std::string(digits[t]) + "千";
    if (h > 0) return out + digits[h] + "百" + tail();
    if (x > 0) return out + "零" + tail();
    if (o > 0) return out + "零" + digits[o];
    return out;
}

// The reading of a magnitude (the smallest 64-bit value has no positive twin).
std::string cardinalMagnitude(std::uint64_t value) {
    if (value == 0) return "零";
    std::vector<int> groups;
    for (std::uint64_t v = value; v > 0; v /= 10000) groups.push_back(static_cast<int>(v % 10000));
    if (groups.size() > 4) return digitString(std::to_string(value));
    std::string out;
    bool first = true;
    for (std::size_t g = groups.size(); g-- > 0;) {
        if (groups[g] == 0) continue;
        if (!out.empty() && groups[g] < 1000) out += "零";
        out += fourDigitChunk(groups[g], first);
        out += groupUnits[g];
        first = false;
    }
    return out;
}

using Transform = std::function<std::string(const std::vector<std::string>&)>;

std::string apply(const text::Regex& pattern, const Transform& transform, std::string_view input) {
    return pattern.replaceAll(input, [&](const text::RegexMatch& m) {
        std::vector<std::string> groups;
        for (std::size_t i = 0; i <= m.groupCount(); ++i) groups.push_back(m.group(i));
        return transform(groups);
    });
}

text::Regex compiled(const char* pattern) {
    try {
        return text::Regex(pattern);
    } catch (const text::RegexError&) {
        std::cerr << "MandarinNumberNormalizer: invalid regex " << pattern << '\n';
        std::abort();
    }
}

using G = const std::vector<std::string>&;

const std::vector<std::pair<text::Regex, Transform>>& pipeline() {
    static const std::vector<std::pair<text::Regex, Transform>> steps = [] {
        const auto date = [](G g) { return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日"; };
        const auto money = [](const char* unit) { return [unit](G g) { return decimal(g[1]) + unit; }; };
        std::vector<std::pair<text::Regex, Transform>> s;
        const auto add = [&](const char* p, Transform t) { s.emplace_back(compiled(p), std::move(t)); };
        add(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", date);
        add(R"((\d{4})年(\d{1,2})月)", [](G g) { return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月"; });
        add(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", date);
        add(R"((\d{4})年)", [](G g) { return digitString(g[1]) + "年"; });
        add(R"((\d{1,2}):(\d{2}):(\d{2}))",
            [](G g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分" + intToHanzi(g[3]) + "秒"; });
        add(R"((\d{1,2}):(\d{2}))", [](G g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分"; });
        add(R"([¥￥](\d+(?:\.\d+)?))", money("元"));
        add(R"(\$(\d+(?:\.\d+)?))", money("美元"));
        add(R"(€(\d+(?:\.\d+)?))", money("欧元"));
        add(R"(£(\d+(?:\.\d+)?))", money("英镑"));
        add(R"((\d+(?:\.\d+)?)%)", [](G g) { return "百分之" + decimal(g[1]); });
        add(R"((\d+)/(\d+))", [](G g) { return intToHanzi(g[2]) + "分之" + intToHanzi(g[1]); });
        add(R"(\d+\.\d+)", [](G g) { return decimal(g[0]); });
        add(R"(\d+)", [](G g) { return intToHanzi(g[0]); });
        return s;
    }();
    return steps;
}

}  // namespace

std::string normalize(std::string_view input) {
    std::string text(input);
    for (const auto& [pattern, transform] : pipeline()) text = apply(pattern, transform, text);
    return text;
}

std::string cardinal(std::int64_t value) {
    if (value == 0) return "零";
    if (value < 0) return "负" + cardinalMagnitude(0 - static_cast<std::uint64_t>(value));
    return cardinalMagnitude(static_cast<std::uint64_t>(value));
}

std::string decimal(std::string_view s) {
    const std::size_t dot = s.find('.');
    const std::string_view whole = s.substr(0, dot);
    const auto v = parseInt64(whole);
    const std::string reading = v ? cardinal(*v) : digitString(whole);
    if (dot == std::string_view::npos) return reading;
    std::string_view fraction = s.substr(dot + 1);
    while (fraction.size() >= 2 && fraction.back() == '0') fraction.remove_suffix(1);
    if (fraction.empty() || fraction == "0") return reading;
    return reading + "点" + digitString(fraction);
}

std::string digitString(std::string_view s) {
    std::string out;
    for (char32_t c : text::toUtf32(s)) {
        if (const auto d = text::digitValue(c)) out += digits[static_cast<std::size_t>(*d)];
        else if (c == U'-') out += "负";
        else if (c == U'.') out += "点";
    }
    return out;
}

}  // namespace zov::speech::MandarinNumberNormalizer
