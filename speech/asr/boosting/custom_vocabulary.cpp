#include "speech/asr/boosting/custom_vocabulary.hpp"

#include <cmath>
#include <limits>

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/asr/boosting/constants.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

using nlohmann::json;

namespace {

[[noreturn]] void decodeFail(const std::string& key, const std::string& what) {
    throw zov::Error("Vocabulary JSON key \"" + key + "\" " + what);
}

float decodeFloat(const json& v, const std::string& key) {
    if (!v.is_number()) decodeFail(key, "is not a number");
    double d = v.get<double>();
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) decodeFail(key, "is out of range");
    return static_cast<float>(d);
}

std::int64_t decodeInt(const json& v, const std::string& key) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) decodeFail(key, "is out of range");
        return static_cast<std::int64_t>(u);
    }
    decodeFail(key, "is not an integer");
}

std::vector<int> decodeIds(const json& v, const std::string& key) {
    if (!v.is_array()) decodeFail(key, "is not an array");
    std::vector<int> ids;
    for (const auto& e : v) {
        auto i = decodeInt(e, key);
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) decodeFail(key, "is out of range");
        ids.push_back(static_cast<int>(i));
    }
    return ids;
}

// nil for a missing key or null, like an optional Decodable field.
const json* present(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

bool isNewlineScalar(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Whitespace other than newlines (trim for the term part and aliases).
std::string trimSpaces(const std::string& s) {
    std::u32string u = text::toUtf32(s);
    std::size_t b = 0, e = u.size();
    auto isWs = [](char32_t c) { return text::isWhitespace(c) && !text::isNewline(c); };
    while (b < e && isWs(u[b])) ++b;
    while (e > b && isWs(u[e - 1])) --e;
    return text::fromUtf32(u.substr(b, e - b));
}

std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> lines;
    std::u32string u = text::toUtf32(s);
    std::u32string cur;
    for (std::size_t i = 0; i < u.size(); ++i) {
        char32_t c = u[i];
        if (isNewlineScalar(c)) {
            if (c == U'\r' && i + 1 < u.size() && u[i + 1] == U'\n') ++i;
            if (!cur.empty()) lines.push_back(text::fromUtf32(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) lines.push_back(text::fromUtf32(cur));
    return lines;
}

std::string stripByteOrderMark(std::string s) {
    if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
        static_cast<unsigned char>(s[2]) == 0xBF)
        s.erase(0, 3);
    return s;
}

std::optional<std::vector<std::string>> cleanAliases(const std::optional<std::vector<std::string>>& aliases) {
    if (!aliases) return std::nullopt;
    std::vector<std::string> kept;
    for (const auto& a : *aliases) {
        auto s = CustomVocabularyContext::sanitizeVocabularyTerm(a).sanitized;
        if (!s.empty()) kept.push_back(std::move(s));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

}  // namespace

float CustomVocabularyTerm::clampedSimilarity(float value) {
    if (std::isnan(value)) return 0.0f;
    return std::min(std::max(value, 0.0f), 1.0f);
}

CustomVocabularyTerm::CustomVocabularyTerm(std::string text_, std::optional<float> weight_,
                                           std::optional<std::vector<std::string>> aliases_,
                                           std::optional<std::vector<int>> tokenIds_,
                                           std::optional<std::vector<int>> ctcTokenIds_,
                                           std::optional<float> minSimilarity_)
    : text(std::move(text_)),
      weight(weight_),
      aliases(std::move(aliases_)),
      tokenIds(std::move(tokenIds_)),
      ctcTokenIds(std::move(ctcTokenIds_)),
      minSimilarity(minSimilarity_ ? std::optional<float>(clampedSimilarity(*minSimilarity_)) : std::nullopt),
      textLowercased(text::toLower(text)) {}

json toJSON(const CustomVocabularyTerm& t) {
    json j = json::object();
    j["text"] = t.text;
    if (t.weight) j["weight"] = *t.weight;
    if (t.aliases) j["aliases"] = *t.aliases;
    if (t.tokenIds) j["tokenIds"] = *t.tokenIds;
    if (t.ctcTokenIds) j["ctcTokenIds"] = *t.ctcTokenIds;
    if (t.minSimilarity) j["minSimilarity"] = *t.minSimilarity;
    return j;
}

CustomVocabularyTerm customVocabularyTermFromJSON(const json& j) {
    if (!j.is_object()) throw zov::Error("Vocabulary term is not a JSON object");
    const json* text = present(j, "text");
    if (!text) decodeFail("text", "is missing");
    if (!text->is_string()) decodeFail("text", "is not a string");
    std::optional<float> weight, minSim;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<int>> tokenIds, ctcTokenIds;
    if (auto v = present(j, "weight")) weight = decodeFloat(*v, "weight");
    if (auto v = present(j, "aliases")) {
        if (!v->is_array()) decodeFail("aliases", "is not an array");
        std::vector<std::string> list;
        for (const auto& e : *v) {
            if (!e.is_string()) decodeFail("aliases", "holds a value that is not a string");
            list.push_back(e.get<std::string>());
        }
        aliases = std::move(list);
    }
    if (auto v = present(j, "tokenIds")) tokenIds = decodeIds(*v, "tokenIds");
    if (auto v = present(j, "ctcTokenIds")) ctcTokenIds = decodeIds(*v, "ctcTokenIds");
    if (auto v = present(j, "minSimilarity")) minSim = decodeFloat(*v, "minSimilarity");
    return CustomVocabularyTerm(text->get<std::string>(), weight, aliases, tokenIds, ctcTokenIds, minSim);
}

json toJSON(const CustomVocabularyConfig& c) {
    json j = json::object();
    if (c.alpha) j["alpha"] = *c.alpha;
    json terms = json::array();
    for (const auto& t : c.terms) terms.push_back(toJSON(t));
    j["terms"] = terms;
    if (c.minCtcScore) j["minCtcScore"] = *c.minCtcScore;
    if (c.minSimilarity) j["minSimilarity"] = *c.minSimilarity;
    if (c.minCombinedConfidence) j["minCombinedConfidence"] = *c.minCombinedConfidence;
    if (c.minTermLength) j["minTermLength"] = *c.minTermLength;
    return j;
}

CustomVocabularyConfig customVocabularyConfigFromJSON(const json& j) {
    if (!j.is_object()) throw zov::Error("Vocabulary document is not a JSON object");
    CustomVocabularyConfig c;
    const json* terms = present(j, "terms");
    if (!terms) decodeFail("terms", "is missing");
    if (!terms->is_array()) decodeFail("terms", "is not an array");
    for (const auto& t : *terms) c.terms.push_back(customVocabularyTermFromJSON(t));
    if (auto v = present(j, "alpha")) c.alpha = decodeFloat(*v, "alpha");
    if (auto v = present(j, "minCtcScore")) c.minCtcScore = decodeFloat(*v, "minCtcScore");
    if (auto v = present(j, "minSimilarity")) c.minSimilarity = decodeFloat(*v, "minSimilarity");
    if (auto v = present(j, "minCombinedConfidence"))
        c.minCombinedConfidence = decodeFloat(*v, "minCombinedConfidence");
    if (auto v = present(j, "minTermLength")) c.minTermLength = decodeInt(*v, "minTermLength");
    return c;
}

SanitizedTerm CustomVocabularyContext::sanitizeVocabularyTerm(const std::string& input) {
    SanitizedTerm out;
    std::string t = input;
    std::u32string scalars = text::toUtf32(t);
    bool hasControl = false;
    for (char32_t c : scalars) {
        auto cat = text::category(c);
        if (cat == text::Category::Control || cat == text::Category::Format) hasControl = true;
    }
    if (hasControl) {
        out.warnings.push_back("contains control characters");
        std::string rebuilt;
        for (const auto& ch : text::graphemes(t)) {
            char32_t first = text::firstCodePoint(ch).value_or(0);
            if (isNewlineScalar(first)) continue;
            if (text::isWhitespace(first) && first != U' ') continue;
            rebuilt += ch;
        }
        t = rebuilt;
        scalars = text::toUtf32(t);
    }
    {
        std::u32string stripped;
        for (char32_t c : text::toUtf32(text::nfd(t)))
            if (!text::isMark(c)) stripped.push_back(c);
        if (text::nfc(text::fromUtf32(stripped)) != text::nfc(t))
            out.warnings.push_back("contains diacritics - consider adding ASCII alias");
    }
    bool digits = false, unusual = false;
    for (char32_t c : scalars) {
        if (text::category(c) == text::Category::DecimalNumber) digits = true;
        bool ok = text::isLetter(c) || text::isMark(c) || text::category(c) == text::Category::SpaceSeparator ||
                  c == U'\t' || c == U'-' || c == U'\'';
        if (!ok) unusual = true;
    }
    if (digits) out.warnings.push_back("contains numbers");
    if (unusual) out.warnings.push_back("contains unusual characters");
    out.sanitized = t;
    return out;
}

CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& from) {
    AppLogger logger("CustomVocabulary");
    std::string bytes = readFile(from);
    json doc = json::parse(bytes);  // a parse error is passed on
    CustomVocabularyConfig config = customVocabularyConfigFromJSON(doc);
    CustomVocabularyContext ctx;
    ctx.alpha = config.alpha.value_or(ContextBiasingConstants::defaultAlpha);
    ctx.minCtcScore = config.minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore);
    ctx.minSimilarity = config.minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity);
    ctx.minCombinedConfidence =
        config.minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence);
    ctx.minTermLength = config.minTermLength.value_or(3);
    for (const auto& term : config.terms) {
        auto s = sanitizeVocabularyTerm(term.text);
        if (!s.warnings.empty()) {
            std::string joined;
            for (std::size_t i = 0; i < s.warnings.size(); ++i) joined += (i ? ", " : "") + s.warnings[i];
            logger.warning("Term '" + term.text + "': " + joined);
        }
        if (s.sanitized.empty()) {
            logger.warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        ctx.terms.emplace_back(s.sanitized, term.weight, cleanAliases(term.aliases), term.tokenIds, term.ctcTokenIds,
                               term.minSimilarity);
    }
    return ctx;
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& from) {
    std::string bytes = readFile(from);
    if (!text::isValidUtf8(bytes)) throw zov::Error("Vocabulary file is not valid UTF-8: " + from.string());
    // A leading byte-order mark is an encoding marker, not part of the first term.
    bytes = stripByteOrderMark(std::move(bytes));
    CustomVocabularyContext ctx;
    for (const auto& raw : splitLines(bytes)) {
        std::string line = text::trim(raw);
        if (line.empty() || line[0] == '#') continue;
        auto colon = line.find(':');
        if (colon == std::string::npos) {
            auto s = sanitizeVocabularyTerm(line).sanitized;
            if (s.empty()) continue;
            ctx.terms.emplace_back(s, 10.0f);
            continue;
        }
        auto termPart = sanitizeVocabularyTerm(trimSpaces(line.substr(0, colon))).sanitized;
        if (termPart.empty()) continue;
        std::vector<std::string> aliases;
        std::string rest = line.substr(colon + 1);
        std::size_t pos = 0;
        while (true) {
            auto comma = rest.find(',', pos);
            std::string piece = rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            auto s = sanitizeVocabularyTerm(trimSpaces(piece)).sanitized;
            if (!s.empty()) aliases.push_back(s);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        ctx.terms.emplace_back(termPart, 10.0f,
                               aliases.empty() ? std::nullopt : std::optional<std::vector<std::string>>(aliases));
    }
    return ctx;
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& at) {
    std::string bytes = readFile(at);
    std::size_t i = 0;
    // A byte-order mark in front of a JSON document does not make it a text list.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r')) ++i;
    if (i < bytes.size() && bytes[i] == '{') return load(at);
    return loadFromSimpleFormat(at);
}

TokenizedVocabulary CustomVocabularyContext::tokenizingMissingCtcTokens(
    const std::function<std::vector<int>(const std::string&)>& encoder) const {
    TokenizedVocabulary out;
    out.context = *this;
    out.context.terms.clear();
    for (const auto& term : terms) {
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
            out.context.terms.push_back(term);
            continue;
        }
        auto ids = encoder(term.text);
        if (ids.empty()) {
            out.dropped.push_back(term.text);
            continue;
        }
        ++out.tokenized;
        out.context.terms.emplace_back(term.text, term.weight, term.aliases, term.tokenIds, ids, term.minSimilarity);
    }
    return out;
}

}  // namespace zov::speech
