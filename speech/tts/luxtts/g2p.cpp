#include "speech/tts/luxtts/g2p.hpp"

#include <zlib.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "platform/text/text.hpp"
#include "speech/tts/luxtts/english_normalizer.hpp"
#include "speech/tts/luxtts/errors.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const char* const kLexiconFile = "luxtts_en_us_lexicon.tsv.zz";
const char* const kAuxFile = "luxtts_en_us_g2p_aux.json";

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::no_such_file_or_directory));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Raw DEFLATE (no zlib header or checksum); throws with zlib's message.
std::string inflateRaw(const std::string& data) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) throw std::runtime_error("inflate could not start");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    std::string out;
    char buffer[1 << 16];
    int status = Z_OK;
    while (status == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        status = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - zs.avail_out);
        if (status == Z_BUF_ERROR && zs.avail_in == 0) break;
    }
    const std::string message = zs.msg ? zs.msg : zError(status);
    inflateEnd(&zs);
    if (status != Z_STREAM_END)
        throw std::runtime_error(status == Z_BUF_ERROR ? std::string("truncated stream") : message);
    return out;
}

std::optional<std::string> field(const std::vector<std::string_view>& fields, std::size_t index) {
    if (index >= fields.size() || fields[index].empty()) return std::nullopt;
    return std::string(fields[index]);
}

std::optional<std::string> stringMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool isObjectOf(const Json& j, bool (*pred)(const Json&)) {
    if (!j.is_object()) return false;
    for (const auto& [key, value] : j.items())
        if (!pred(value)) return false;
    return true;
}
bool isString(const Json& j) { return j.is_string(); }
bool isObject(const Json& j) { return j.is_object(); }
bool isStringObject(const Json& j) { return isObjectOf(j, isString); }
bool isStringArray(const Json& j) {
    if (!j.is_array()) return false;
    for (const auto& v : j)
        if (!v.is_string()) return false;
    return true;
}

bool isInlineSpace(char32_t c) { return text::isWhitespace(c) && !text::isNewline(c); }

std::string trimInlineSpace(const std::string& s) {
    const auto scalars = text::toUtf32(s);
    std::size_t b = 0, e = scalars.size();
    while (b < e && isInlineSpace(scalars[b])) ++b;
    while (e > b && isInlineSpace(scalars[e - 1])) --e;
    return text::fromUtf32(scalars.substr(b, e - b));
}

bool startsWithLetter(const std::string& s) {
    const auto c = text::firstCodePoint(s);
    return c && text::isLetter(*c);
}

#ifndef ZOV_LUXTTS_G2P_DATA_DIR
#define ZOV_LUXTTS_G2P_DATA_DIR ""
#endif
#ifndef ZOV_LUXTTS_G2P_BUILD_DIR
#define ZOV_LUXTTS_G2P_BUILD_DIR ""
#endif

}  // namespace

std::optional<fs::path> LuxTtsG2pResources::bundle() {
    std::vector<fs::path> places;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) places.push_back(exe.parent_path());
    for (const char* dir : {ZOV_LUXTTS_G2P_DATA_DIR, ZOV_LUXTTS_G2P_BUILD_DIR})
        if (*dir) places.emplace_back(dir);
    for (const auto& place : places)
        if (fs::is_directory(place / bundleName, ec)) return place / bundleName;
    return std::nullopt;
}

LuxTtsG2p::LuxTtsG2p() {
    const auto folder = LuxTtsG2pResources::bundle();
    std::error_code ec;
    if (!folder || !fs::is_regular_file(*folder / kLexiconFile, ec) || !fs::is_regular_file(*folder / kAuxFile, ec))
        throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
    *this = LuxTtsG2p(*folder / kLexiconFile, *folder / kAuxFile);
}

LuxTtsG2p::LuxTtsG2p(const fs::path& lexiconURL, const fs::path& auxURL) {
    const std::string compressed = readWhole(lexiconURL);
    std::string lexicon;
    try {
        lexicon = inflateRaw(compressed);
    } catch (const std::exception& e) {
        throw LuxTtsError::tokenizerFailed(std::string("cannot decompress lexicon: ") + e.what());
    }
    if (!text::isValidUtf8(lexicon)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
    entries_.reserve(140000);
    std::string_view rest(lexicon);
    std::vector<std::string_view> fields;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.empty()) continue;
        fields.clear();
        for (std::size_t at = 0;;) {
            const auto tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
            if (tab == std::string_view::npos) break;
            at = tab + 1;
        }
        if (fields.size() < 2) continue;
        Row row{std::string(fields[1]), field(fields, 2), field(fields, 3), field(fields, 4),
                field(fields, 5),       field(fields, 6), field(fields, 7)};
        entries_.insert_or_assign(std::string(fields[0]), std::move(row));
    }

    const Json aux = Json::parse(readWhole(auxURL));
    auto member = [&](const char* name) -> const Json* {
        const auto it = aux.find(name);
        return it == aux.end() ? nullptr : &*it;
    };
    if (!aux.is_object()) throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON");
    const Json *phrases = member("phrases"), *homographs = member("homographs"), *flagSets = member("flag_sets"),
               *letters = member("letters");
    if (!phrases || !isObjectOf(*phrases, isObject) || !homographs || !isObjectOf(*homographs, isStringObject) ||
        !flagSets || !isObjectOf(*flagSets, isStringArray) || !letters || !isStringObject(*letters))
        throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON");

    for (const auto& [key, value] : phrases->items()) {
        PhraseEntry entry{stringMember(value, "mid"),   stringMember(value, "midcap"),
                          stringMember(value, "final"), stringMember(value, "vowel"),
                          stringMember(value, "start"), stringMember(value, "startcap"),
                          stringMember(value, "r"),     false};
        if (const auto flags = value.find("flags"); flags != value.end() && isStringArray(*flags))
            for (const auto& f : *flags) entry.atEndOnly = entry.atEndOnly || f.get<std::string>() == "$atend";
        phrases_.emplace(key, std::move(entry));
        int words = 0;
        bool inWord = false;
        for (char c : key) {
            if (c != ' ' && !inWord) ++words;
            inWord = c != ' ';
        }
        maxPhraseLength_ = std::max(maxPhraseLength_, words);
    }
    for (const auto& [word, forms] : homographs->items())
        for (const auto& [context, pron] : forms.items()) homographs_[word][context] = pron.get<std::string>();
    auto set = [&](const char* name) {
        std::unordered_set<std::string> out;
        if (const auto it = flagSets->find(name); it != flagSets->end())
            for (const auto& w : *it) out.insert(w.get<std::string>());
        return out;
    };
    verbf_ = set("verbf");
    verbsf_ = set("verbsf");
    nounf_ = set("nounf");
    pastf_ = set("pastf");
    verbextend_ = set("verbextend");
    pauseWords_ = set("pause");
    pauseWords_.merge(set("brk"));
    allcapsWords_ = set("allcaps");
    for (const auto& w : set("abbrev")) allcapsWords_.erase(w);
    for (const auto& [letter, name] : letters->items()) letters_[letter] = name.get<std::string>();
}

const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view word) const {
    std::string w(word);
    for (std::size_t at; (at = w.find("\u2019")) != std::string::npos;) w.replace(at, 3, "'");
    if (const auto it = entries_.find(w); it != entries_.end()) return &it->second;
    if (const auto it = entries_.find(text::toLower(w)); it != entries_.end()) return &it->second;
    return nullptr;
}

std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::rawTokens(std::string_view input) {
    const auto s = text::toUtf32(input);
    auto asciiLetter = [](char32_t c) { return c <= 0x7F && text::isLetter(c); };
    std::vector<RawToken> out;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = s[i];
        if (text::isWhitespace(c)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (asciiLetter(c))
            while (end < s.size() && (asciiLetter(s[end]) || s[end] == U'\'')) ++end;
        else if (text::isDigit(c))
            while (end < s.size() && text::isDigit(s[end])) ++end;
        out.push_back({text::fromUtf32(s.substr(i, end - i)), std::int64_t(i), std::int64_t(end)});
        i = end;
    }
    return out;
}

std::string LuxTtsG2p::phonemize(std::string_view text) const {
    return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(text));
}

std::string LuxTtsG2p::phonemizeNormalized(std::string_view input) const {
    const auto tokens = rawTokens(input);
    struct Unit {
        std::optional<Item> item;
        std::string punct;
        std::int64_t start = 0, end = 0;
    };
    std::vector<Unit> units;
    for (std::size_t i = 0; i < tokens.size();) {
        const auto& t = tokens[i];
        auto joinsAt = [&](std::size_t last) {  // tokens[last+1] is a glued "-" before a glued word
            return last + 2 < tokens.size() && tokens[last + 1].text == "-" &&
                   tokens[last + 1].start == tokens[last].end && tokens[last + 2].start == tokens[last + 1].end &&
                   startsWithLetter(tokens[last + 2].text);
        };
        if (startsWithLetter(t.text) && joinsAt(i)) {
            std::vector<std::string> parts = {t.text};
            std::size_t last = i;
            while (joinsAt(last)) {
                last += 2;
                parts.push_back(tokens[last].text);
            }
            units.push_back({Hyph{std::move(parts)}, "", t.start, tokens[last].end});
            i = last + 1;
            continue;
        }
        const auto first = text::firstCodePoint(t.text);
        if (first && (text::isLetter(*first) || text::isDigit(*first)))
            units.push_back({Word{t.text}, "", t.start, t.end});
        else
            units.push_back({std::nullopt, t.text, t.start, t.end});
        ++i;
    }

    static const std::unordered_set<std::string> clausePunct = {",", ".", "!", "?", ";", ":"};
    // Quote marks and brackets: the next word follows a break.
    static const std::unordered_set<std::string> breakMarks = {"\"", "'", "(", ")", "[", "]", "\u00AB", "\u00BB",
                                                               "\u201C", "\u201D"};
    std::vector<Item> items;
    std::vector<bool> breakBefore;
    bool pendingBreak = false;
    std::string joined;
    auto flush = [&] {
        if (items.empty()) return;
        std::string clause;
        for (const auto& piece : phonemizeClause(items, true, breakBefore)) {
            if (piece.empty()) continue;
            if (!clause.empty()) clause += ' ';
            clause += piece;
        }
        joined += clause;
        items.clear();
        breakBefore.clear();
    };
    for (std::size_t u = 0; u < units.size(); ++u) {
        const auto& unit = units[u];
        if (unit.item) {
            items.push_back(*unit.item);
            breakBefore.push_back(pendingBreak);
            pendingBreak = false;
            continue;
        }
        std::string p = unit.punct;
        if (p == "\u2014" || p == "\u2013") p = ";";
        const bool glued = u > 0 && units[u - 1].end == unit.start && u + 1 < units.size() &&
                           units[u + 1].start == unit.end;
        if (clausePunct.count(p) || p == "\u2026") {
            if (glued && p == ".") {
                items.push_back(Literal{"d\u02C8\u0251\u02D0t"});
                breakBefore.push_back(false);
            } else if (glued && p == "!") {
                items.push_back(Literal{"\u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n"});
                breakBefore.push_back(false);
            } else if (glued && p == ",") {
            } else if (glued && p == "?") {
                flush();
                pendingBreak = false;
            } else {
                flush();
                if (p != "\u2026") {
                    joined += p;
                    if (p == "," || p == ";" || p == ":") joined += ' ';
                }
                pendingBreak = false;
            }
        } else if (breakMarks.count(p)) {
            if (!items.empty()) pendingBreak = true;
        }
    }
    flush();
    std::string collapsed;
    for (char c : joined)
        if (c != ' ' || collapsed.empty() || collapsed.back() != ' ') collapsed += c;
    return trimInlineSpace(collapsed);
}

}  // namespace zov::speech
