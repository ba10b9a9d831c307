#include "textnorm/grammar/grammar_driver.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "textnorm/grammar/tag_parser.hpp"
#include "textnorm/grammar/writer_characters.hpp"

namespace zov::textnorm {

namespace {

std::string collapseSpaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    return out;
}

// Where the text without the white space at its ends begins and ends.
std::pair<std::size_t, std::size_t> trimmedBounds(std::string_view s) {
    std::size_t b = s.size(), e = s.size(), len = 0;
    bool any = false;
    for (std::size_t i = 0; i < s.size(); i += len) {
        if (isWhiteSpace(decodeUtf8At(s, i, len))) continue;
        if (!any) b = i, any = true;
        e = i + len;
    }
    return {b, e};
}

std::string_view trimmedView(std::string_view s) {
    const auto [b, e] = trimmedBounds(s);
    return s.substr(b, e - b);
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (;;) {
        auto hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

// Where sentences end in a token spoken as it is written (`written`, a
// view into `text`): the offsets in it just past each full-width full stop,
// question or exclamation mark and each danda, which end a sentence wherever
// they stand (without white space between words they are part of a longer
// plain token); or, for a token that is an ASCII full stop, question or
// exclamation mark alone, just past it when white space follows.
std::vector<std::size_t> sentenceEnds(std::string_view text, std::string_view written) {
    std::vector<std::size_t> ends;
    if (written == "." || written == "!" || written == "?") {
        const std::size_t after = static_cast<std::size_t>(written.data() - text.data()) + 1;
        std::size_t len = 0;
        if (after < text.size() && isWhiteSpace(decodeUtf8At(text, after, len))) ends.push_back(1);
        return ends;
    }
    for (std::size_t i = 0, len = 0; i < written.size(); i += len) {
        const char32_t c = decodeUtf8At(written, i, len);
        if (c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F' || c == U'\u0964' || c == U'\u0965')
            ends.push_back(i + len);
    }
    return ends;
}

// Steps after the tokens are spoken, for one sentence: `joined` is its
// tokens' spoken forms, `input` its written text. White space at either end
// of the text goes; between sentences it stays as the tokens gave it.
std::string finishSentence(const std::string& joined, std::string_view input, const Grammar* post, bool first,
                           bool last) {
    const std::string collapsed = collapseSpaces(joined);
    const auto [b, e] = trimmedBounds(collapsed);
    std::string out = collapsed.substr(b, e - b);
    if (post) {
        if (auto p = textnorm::apply(*post, out)) out = std::move(*p);
    }
    for (const char* mark : {".", ",", "!", "?", ";", ":"}) replaceAll(out, std::string(" ") + mark, mark);
    out = post_process_punct(input, out);
    if (!first) out.insert(0, collapsed, 0, b);
    if (!last) out.append(collapsed, e, std::string::npos);
    return out;
}

// An amount read with its currency or unit: what a unit per unit follows.
bool isAmount(const Field& f, bool counted) {
    if (f.value.kind != Val::Kind::block) return false;
    for (const auto& inner : f.value.block)
        if (inner.key == "money" || inner.key == "measure" || (counted && (inner.key == "cardinal" || inner.key == "decimal")))
            return true;
    return false;
}

// Whether an amount after a slash is what the amount before it is per:
// an amount of another kind ("3 €/2 kg"), a measure of one, ten, a hundred
// or a thousand of its unit after another measure ("6,5 l/100 km"); never
// a price after a price. `after` is the text from the second amount on.
// The kind of amount a token is: "money", "measure", or empty.
std::string amountKind(const Field& f) {
    if (f.value.kind != Val::Kind::block) return {};
    for (const auto& inner : f.value.block)
        if (inner.key == "money" || inner.key == "measure") return inner.key;
    return {};
}

bool perBaseAmount(std::string_view first, const Field& second, std::string_view after) {
    if (first != amountKind(second)) return true;
    if (first != "measure") return false;
    std::size_t i = 0;
    while (i < after.size() && after[i] == ' ') ++i;
    if (i >= after.size() || after[i] != '1') return false;
    for (++i; i < after.size() && after[i] == '0'; ++i) {
    }
    return i == after.size() || (!std::isdigit(static_cast<unsigned char>(after[i])) && after[i] != '.' && after[i] != ',');
}

// After an amount, a slash glued to it and a word ("dollars/hour") is said
// with the language's "per": `at` is where the slash stands in `text`, and
// `spoken` the token that reads it (the slash alone, or with the word).
// A unit written short is said in full; where the slash is a token alone,
// `skip` is then set to the length of the unit, which the next token holds.
// Where words run on, the amount's unit or counter may come first in that
// token ("3500元/月", "2回/日").
std::optional<std::string> perUnit(std::string_view text, std::size_t at, std::string_view spoken, const PerUnit& per,
                                   std::size_t& skip) {
    if (!per.spaced && !spoken.empty() && spoken[0] != '/') {
        const std::size_t slash = spoken.find('/');
        if (slash == std::string_view::npos || slash > 9 || spoken.substr(0, slash) != text.substr(at, slash)) return std::nullopt;
        for (std::size_t k = 0, len = 0; k < slash; k += len) {
            const char32_t c = decodeUtf8At(spoken, k, len);
            if (c < 0x80 || !u_isalpha(static_cast<UChar32>(c))) return std::nullopt;
        }
        // The word after the slash is a unit, not the start of another
        // numbered thing ("第3章/第4章").
        std::size_t k = at + slash + 1, len = 0;
        while (k < text.size() && u_isalpha(static_cast<UChar32>(decodeUtf8At(text, k, len)))) k += len;
        if (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
        const auto said = perUnit(text, at + slash, spoken.substr(slash), per, skip);
        if (!said) return std::nullopt;
        return std::string(spoken.substr(0, slash)) + *said;
    }
    if (at + 1 >= text.size() || text[at] != '/' || spoken.empty() || spoken[0] != '/') return std::nullopt;
    std::size_t len = 0;
    const char32_t next = decodeUtf8At(text, at + 1, len);
    // A letter: not a number ("$5/10"), a sign ("£12/£10") or a space.
    if (next < 0x80 ? !std::isalpha(static_cast<int>(next)) : !u_isalpha(static_cast<UChar32>(next))) return std::nullopt;
    const std::string_view unit = text.substr(at + 1);
    // The unit's whole word: nothing of a word goes on after it.
    auto starts = [&](std::string_view name) {
        if (unit.substr(0, name.size()) != name) return false;
        const std::string_view rest = unit.substr(name.size());
        if (rest.empty()) return true;
        // Where words run on, the next word may follow at once ("km/Lです",
        // "元/kg左右"), but not a word the letter begins, as a size's
        // ("Lサイズ", "L码", "m²").
        if (static_cast<unsigned char>(rest[0]) >= 0x80) {
            std::size_t len = 0;
            const char32_t c = decodeUtf8At(rest, 0, len);
            return !per.spaced && !(c >= 0x30A0 && c <= 0x30FF) && std::u32string_view(U"码號号碼²³").find(c) == std::u32string_view::npos;
        }
        return !std::isalnum(static_cast<unsigned char>(rest[0]));
    };
    std::string_view word = per.word;
    for (const auto& [name, own] : per.before) {
        if (starts(name)) {
            word = own;
            break;
        }
    }
    for (const auto& s : per.shorts) {
        if (!starts(s.written)) continue;
        // A capitalised one is a word's abbreviation ("Std."): a full stop
        // after it is its own and would be left behind, so it stays as written.
        if (std::isupper(static_cast<unsigned char>(s.written[0])) && unit.size() > s.written.size() && unit[s.written.size()] == '.')
            continue;
        const std::string said = s.alone ? std::string(s.said) : std::string(word) + (per.spaced ? " " : "") + std::string(s.said);
        if (spoken.size() == 1) {
            skip = s.written.size();
            return said;
        }
        if (spoken.substr(1, s.written.size()) == s.written) return said + std::string(spoken.substr(1 + s.written.size()));
    }
    if (spoken.size() == 1) return std::string(word);
    return std::string(word) + (per.spaced ? " " : "") + std::string(spoken.substr(1));
}

// A currency word after a number, glued to a slash and a unit ("105
// रुपये/लीटर"), makes an amount as a currency sign does: `word` is the
// token, `at` where it stands in `text`.
// Returns how the word is said, or nothing.
std::optional<std::string_view> currencyWord(std::string_view text, std::size_t at, std::string_view word, const PerUnit& per) {
    if (at + word.size() >= text.size() || text[at + word.size()] != '/') return std::nullopt;
    for (const auto& [written, said] : per.currencies)
        if (written == word) return said;
    return std::nullopt;
}

// A word of letters only ("Tage"): a count's noun.
bool isWord(std::string_view word) {
    if (word.empty()) return false;
    for (std::size_t k = 0, len = 0; k < word.size(); k += len)
        if (!u_isalpha(static_cast<UChar32>(decodeUtf8At(word, k, len)))) return false;
    return true;
}

// After a count and its noun, a slash glued to a period ("30 Tage/Jahr",
// "3 jours/semaine") is said with the language's "per"; `at` is where the
// slash stands in `text`. Other pairs ("2 Kinder/Jugendliche") stay as
// written.
bool perPeriod(std::string_view text, std::size_t at, const PerUnit& per) {
    if (at == 0 || at + 1 >= text.size() || text[at] != '/' || !std::isalpha(static_cast<unsigned char>(text[at - 1]))) return false;
    const std::string_view rest = text.substr(at + 1);
    for (const auto& p : per.periods) {
        if (rest.substr(0, p.size()) != p) continue;
        const std::string_view after = rest.substr(p.size());
        if (after.empty() || (static_cast<unsigned char>(after[0]) < 0x80 && !std::isalnum(static_cast<unsigned char>(after[0])))) return true;
    }
    return false;
}

// A plus right after a count's token (`prior`, its digits), at the start
// of `written`, maybe after a counter or scale word: how the token is said,
// or nothing. The plus must end the count: no digit, sign or letter after it
// ("1+1", "5+3=8").
std::optional<std::string> countPlus(std::string_view prior, std::string_view written, std::string_view after,
                                     const CountPlus& plus) {
    std::string_view counter;
    for (const auto& c : plus.counters)
        if (written.substr(0, c.size()) == c && c.size() > counter.size()) counter = c;
    if (written.size() <= counter.size() || written[counter.size()] != '+') return std::nullopt;
    const std::string_view rest = written.substr(counter.size() + 1);
    // What follows the plus in the text, past this token too.
    after.remove_prefix(counter.size() + 1);
    std::size_t len = 0;
    const char32_t next = after.empty() ? U' ' : decodeUtf8At(after, 0, len);
    if (next < 0x80 && (std::isalnum(static_cast<int>(next)) || std::strchr("+-=*/%", static_cast<int>(next)))) return std::nullopt;
    // A round count ("1000", "10" before 万): nonzero, then zeros.
    const bool round = prior.size() > 1 && prior[0] != '0' && prior.find_first_not_of('0', 1) == std::string_view::npos;
    const bool scaled = counter == "万" || counter == "亿" || counter == "億" || counter == "千" || counter == "百";
    std::string_view said;
    if (!plus.afterRound.empty() && (round || scaled) && (counter.empty() || scaled)) said = plus.afterRound;
    else if (!counter.empty()) said = plus.afterCounter;
    else {
        // Right after the number, only where the phrase ends: before a
        // particle or a mark ("10万+の", "18+。"), not before a noun.
        const bool ends = after.empty() || next < 0x80 || (next >= 0x3040 && next <= 0x309F) || (next >= 0x3000 && next <= 0x303F) ||
                          (next >= 0xFF00 && next <= 0xFF0F) || next == 0xFF1A || next == 0xFF1B || next == 0xFF1F;
        if (!ends || !round) return std::nullopt;
        said = plus.afterCounter;
    }
    return std::string(counter) + std::string(said) + std::string(rest);
}

// Whether a money or measure block stands anywhere among `fields`.
bool holdsAmountKey(const std::vector<Field>& fields) {
    for (const auto& f : fields)
        if (f.key == "money" || f.key == "measure" || (f.value.kind == Val::Kind::block && holdsAmountKey(f.value.block))) return true;
    return false;
}

bool isCardinal(const Field& f) {
    if (f.value.kind != Val::Kind::block) return false;
    for (const auto& inner : f.value.block)
        if (inner.key == "cardinal") return true;
    return false;
}

}  // namespace

// The tokens are read one at a time from the classify output and spoken as
// they come. Each token's written form is the stretch of the text the
// classify path read from where its tag begins to where the next one's
// begins; a token the verbalizer takes in no field order is kept as it was
// written, so it leaves only itself unread. The spacing and punctuation
// steps run on each sentence alone: how a sentence reads does not depend on
// the text around it.
std::string normalize(std::string_view writerText, const Grammar& classify, const Grammar& verbalize,
                      const Grammar* post, std::string_view separator, DigitGrouping grouping,
                      const PerUnit* per, const CountPlus* plus) {
    // A word is one an amount goes before where the grammars read a number
    // before it as money or a measure, or where it is a sign or a word of
    // money ("125 000 000 $", "रुपये"); where words run on, where a counter, a currency or
    // a unit in Han or Katakana characters follows (no particle).
    grouping.amountBefore = [&](std::string_view word) {
        if (word.empty()) return false;
        std::size_t len = 0;
        const char32_t c = decodeUtf8At(word, 0, len);
        if (u_charType(static_cast<UChar32>(c)) == U_CURRENCY_SYMBOL) return true;
        if (per)
            for (const auto& currency : per->currencies)
                if (currency.first == word) return true;
        if (separator.empty()) {
            UErrorCode err = U_ZERO_ERROR;
            const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &err);
            if (script == USCRIPT_HAN || script == USCRIPT_KATAKANA) return true;
        }
        std::vector<std::uint32_t> at;
        const auto tagged = applyAligned(classify, std::string(separator.empty() ? "100" : "100 ") + std::string(word), at);
        return tagged && (tagged->find("money") != std::string::npos || tagged->find("measure") != std::string::npos ||
                          holdsAmountKey(TagParser(*tagged).fields()));
    };
    const PlainText plain(writerText, grouping);
    const std::string_view text = plain.text();
    std::vector<std::uint32_t> readAt;
    auto tagged = applyAligned(classify, text, readAt);
    if (!tagged || tagged->empty()) return std::string(writerText);
    // Where in the text the token whose tag begins at output offset `at`
    // begins: the grammars write a token's tag once they have read its
    // first byte, so at the last byte read before the tag.
    auto inputAt = [&](std::size_t at) {
        const auto read = std::upper_bound(readAt.begin(), readAt.end(), 2 * at) - readAt.begin();
        return read > 0 ? static_cast<std::size_t>(read - 1) : 0;
    };

    TagParser parser(std::move(*tagged));
    std::string out, joined;
    std::vector<Restore> restores;  // where in `joined`
    std::vector<bool> shown(plain.changed() ? text.size() : 0);
    std::vector<std::size_t> readSigns;  // in the order of the text
    std::size_t sentence = 0;  // where the current sentence begins in the text
    std::size_t inSentence = 0;
    // `glued`: the sentence ends inside a token, so no separator follows it.
    bool glued = false;
    auto finish = [&](std::size_t end, bool endsInToken) {
        const std::string spoken = restoreWriter(
            finishSentence(joined, punctuationInput(plain, shown, readSigns, sentence, end), post, sentence == 0, end == text.size()), joined,
            restores);
        if (!out.empty() && !spoken.empty() && !glued) out.append(separator);
        glued = endsInToken;
        out += spoken;
        joined.clear();
        restores.clear();
        inSentence = 0;
        sentence = end;
    };
    // Appends the piece of a token's spoken form that begins at `from` in it.
    std::vector<Restore> tokenRestores;
    auto append = [&](std::string_view piece, std::size_t from) {
        for (const auto& r : tokenRestores)
            if (r.at >= from && r.at < from + piece.size()) restores.push_back({joined.size() + r.at - from, r.plain, r.writer, r.source});
        joined.append(piece);
    };

    bool typesetBefore = false;
    Field field, following;
    std::size_t at = 0, begin = 0;  // the first token takes what comes before it
    bool afterAmount = false, afterNumber = false, countedNoun = false;
    std::string priorAmount;  // the kind of amount the token before is
    std::size_t skip = 0, skipAt = 0;
    std::string_view priorWritten;
    bool have = parser.next(field, at);
    while (have) {
        const bool more = parser.next(following, at);
        const std::size_t end = more ? inputAt(at) : text.size();
        std::optional<std::string> spoken;
        for (const auto& candidate : permute({field})) {
            if ((spoken = textnorm::apply(verbalize, candidate))) break;
        }
        const std::string_view written = trimmedView(text.substr(begin, end - begin));
        const std::size_t writtenAt = static_cast<std::size_t>(written.data() - text.data());
        if (!spoken) spoken = std::string(written);
        // The rest of a unit said in full with its slash.
        const std::size_t writtenEnd = writtenAt + written.size();
        if (skip > 0 && begin < skipAt + skip) {
            const std::size_t past = skipAt + skip;
            if (writtenEnd <= past) spoken = std::string();
            else if (*spoken == written) spoken = std::string(trimmedView(text.substr(past, writtenEnd - past)));
        }
        if (writtenEnd >= skipAt + skip) skip = 0;
        if (per && afterAmount && *spoken == written) {
            if (auto said = perUnit(text, begin, *spoken, *per, skip)) {
                spoken = std::move(said);
                skipAt = text.find('/', begin) + 1;  // past the slash, after a unit before it too
            } else if (*spoken == "/" && more && isAmount(following, false)) {
                // A slash alone between two amounts: per an amount of
                // another kind or a base amount of a unit ("3 €/2 kg",
                // "6,5 l/100 km"); else two prices or one amount in two
                // units, said with the language's "or" ("£12/£10",
                // "2.5 kg/5.5 lbs"), or left as written.
                if (perBaseAmount(priorAmount, following, text.substr(end))) spoken = std::string(per->word);
                else if (!per->orWord.empty()) spoken = std::string(per->orWord);
            }
        }
        bool currency = false;
        if (per && afterNumber && *spoken == written)
            if (auto said = currencyWord(text, writtenAt, written, *per)) {
                spoken = std::string(*said);
                currency = true;
            }
        if (per && countedNoun && written == "/" && *spoken == written && perPeriod(text, writtenAt, *per))
            spoken = std::string(per->word);
        countedNoun = afterNumber && *spoken == written && isWord(written);
        if (plus && afterNumber && *spoken == written)
            if (auto said = countPlus(priorWritten, written, text.substr(writtenAt), *plus)) spoken = std::move(said);
        priorWritten = written;
        afterAmount = isAmount(field, per && !per->spaced) || currency;
        priorAmount = amountKind(field);
        afterNumber = isCardinal(field);
        // The writer's space after the last token stands for the separator
        // and for the spaces the token's spoken form begins with.
        if (typesetBefore) {
            const std::size_t first = spoken->find_first_not_of(' ');
            spoken->erase(0, first == std::string::npos ? 0 : first);
        }
        const bool asWritten = !written.empty() && written == trimmedView(*spoken);
        const std::size_t lead =
            asWritten ? static_cast<std::size_t>(trimmedView(*spoken).data() - spoken->data()) : 0;
        if (!asWritten) {
            // The signs the token was read with, that its spoken form does
            // not keep: a quotation mark read as a word, a spaced dash read
            // as the range word ("35 000 - 40 000 €" read "trente-cinq mille
            // à ...": the spacing steps must not space the hyphen it says).
            const bool quotes = spoken->find('"') == std::string::npos, dashes = spoken->find(" - ") == std::string::npos;
            for (std::size_t i = 0; i < written.size(); ++i)
                if ((quotes && written[i] == '"') ||
                    (dashes && written[i] == '-' && writtenAt + i > 0 && writtenAt + i + 1 < text.size() && text[writtenAt + i - 1] == ' ' &&
                     text[writtenAt + i + 1] == ' '))
                    readSigns.push_back(writtenAt + i);
        }
        tokenRestores.clear();
        if (plain.changed()) {
            tokenRestores = writerCharacters(plain, writtenAt, written, *spoken,
                                             asWritten ? std::optional<std::size_t>(lead) : std::nullopt);
            for (const auto& r : tokenRestores) shown[r.source] = true;
            // A sign the token was read with that its spoken form says as
            // the plain one ("3-1" read "तीन-एक") is spaced as the plain one.
            if (!asWritten) {
                std::array<bool, 128> said{};
                for (char c : *spoken)
                    if (static_cast<unsigned char>(c) < 0x80) said[static_cast<unsigned char>(c)] = true;
                for (std::size_t i = 0; i < written.size(); ++i)
                    if (written[i] != ' ' && static_cast<unsigned char>(written[i]) < 0x80 && said[static_cast<unsigned char>(written[i])] &&
                        !plain.kept(writtenAt + i))
                        shown[writtenAt + i] = true;
            }
            // Typeset spaces right after a token spoken as written stay
            // with it, as the writer set them.
            std::size_t typeset = writtenAt + written.size();
            while (asWritten && typeset < end && text[typeset] == ' ' && !plain.kept(typeset)) ++typeset;
            if (typeset > writtenAt + written.size())
                spoken = spoken->substr(0, lead + written.size()) +
                         std::string(plain.writer(writtenAt + written.size(), typeset));
        }
        if (inSentence++ > 0 && !typesetBefore) joined.append(separator);
        typesetBefore = !spoken->empty() && spoken->back() != ' ' && isWhiteSpace(lastChar(*spoken));
        // A token spoken as written may end sentences inside it: its parts
        // go to their sentences whole, with nothing between them.
        std::string_view rest = *spoken;
        std::size_t from = 0;
        if (asWritten) {
            for (std::size_t cut : sentenceEnds(text, written)) {
                const std::size_t stop = writtenAt + cut;
                if (cut == written.size()) {
                    if (!more) break;
                    append(rest, from);
                    rest = {};
                    finish(end, false);
                    break;
                }
                append(rest.substr(0, lead + cut - from), from);
                rest.remove_prefix(lead + cut - from);
                from = lead + cut;
                finish(stop, true);
                inSentence = 1;  // the rest of the token begins the next one
            }
        }
        append(rest, from);
        std::swap(field, following);
        begin = end;
        have = more;
    }
    // A classify output the parser cannot read to its end is not trusted:
    // dropping the unread rest would silently lose part of the text.
    if (!parser.atEnd()) return std::string(writerText);
    parser = TagParser(std::string());  // the tags are read: their memory goes
    std::vector<std::uint32_t>().swap(readAt);
    finish(text.size(), false);
    return collapseSpaces(out);
}

namespace {

// A walk over the characters of UTF-8 text, one at a time, that also reads
// the characters either side of the current one: the output is read in
// place rather than as a string of characters four times its size.
class CharWalk {
public:
    explicit CharWalk(std::string_view s) : s_(s) {}
    std::size_t index() const { return index_; }
    bool done() const { return at_ >= s_.size(); }
    char32_t here() const { return charAt(at_); }
    char32_t before() const { return charAt(before_); }  // not at the first
    char32_t after() const {                              // not at the last
        std::size_t len = 0;
        decodeUtf8At(s_, at_, len);
        return charAt(at_ + len);
    }
    void next() {
        std::size_t len = 0;
        decodeUtf8At(s_, at_, len);
        before_ = at_;
        at_ += len;
        ++index_;
    }

private:
    char32_t charAt(std::size_t at) const {
        std::size_t len = 0;
        return decodeUtf8At(s_, at, len);
    }
    std::string_view s_;
    std::size_t at_ = 0, before_ = 0, index_ = 0;
};

}  // namespace

std::string post_process_punct(std::string_view inputText, std::string_view outputText) {
    std::string inputBytes(inputText);
    if (inputBytes.find("``") != std::string::npos && outputText.find("``") == std::string_view::npos)
        replaceAll(inputBytes, "``", "\"");
    const std::u32string input = decodeUtf8(inputBytes);
    inputBytes = std::string();
    // Each output cell is one character that may have been taken out and
    // may have gained spaces after it: the character read in place and a
    // state byte, rather than a string of its own, which would take many
    // times the memory.
    std::size_t cells = 0;
    for (CharWalk w(outputText); !w.done(); w.next()) ++cells;
    constexpr std::uint8_t kGone = 0x80, kSpaces = 0x7F;
    std::vector<std::uint8_t> state(cells, 0);
    // Whether cell j, whose character is `ch`, now holds exactly c.
    auto cellIs = [&](std::size_t j, char32_t ch, char32_t c) {
        return state[j] == 0 ? ch == c : state[j] == (kGone | 1) && c == U' ';
    };
    auto empty = [&](std::size_t j) { state[j] = kGone; };
    auto addSpace = [&](std::size_t j) {
        if ((state[j] & kSpaces) != kSpaces) ++state[j];
    };
    std::vector<char32_t> chars;
    chars.reserve(cells);
    for (CharWalk w(outputText); !w.done(); w.next()) chars.push_back(w.here());
    // Whether the output's apostrophe in cell j stands where the input's at
    // i does: a neighbour is the same, or is the same beyond one space
    // that joining the tokens put between it and the word it was glued to
    // ("Don ' t").
    auto standsFor = [&](std::size_t i, std::size_t j) {
        const bool hasPrev = i > 0 && j > 0, hasNext = i + 1 < input.size() && j + 1 < cells;
        if ((hasPrev && cellIs(j - 1, chars[j - 1], input[i - 1])) || (hasNext && cellIs(j + 1, chars[j + 1], input[i + 1]))) return true;
        return (hasPrev && j >= 2 && !isWhiteSpace(input[i - 1]) && cellIs(j - 1, chars[j - 1], U' ') && cellIs(j - 2, chars[j - 2], input[i - 1])) ||
               (hasNext && j + 2 < cells && !isWhiteSpace(input[i + 1]) && cellIs(j + 1, chars[j + 1], U' ') &&
                cellIs(j + 2, chars[j + 2], input[i + 1]));
    };

    for (char32_t mark = 0x21; mark <= 0x7E; ++mark) {
        const bool punct = mark <= 0x2F || (mark >= 0x3A && mark <= 0x40) || (mark >= 0x5B && mark <= 0x60) ||
                           mark >= 0x7B;
        if (!punct || input.find(mark) == std::u32string::npos) continue;
        std::size_t inCount = 0, outCount = 0;
        for (char32_t c : input) inCount += c == mark;
        for (CharWalk w(outputText); !w.done(); w.next()) outCount += cellIs(w.index(), w.here(), mark);
        const bool equal = inCount == outCount;
        std::size_t i = 0;
        CharWalk w(outputText);
        while (input.find(mark, i) != std::u32string::npos) {
            while (!w.done() && !cellIs(w.index(), w.here(), mark)) w.next();
            if (w.done()) break;
            const std::size_t j = w.index();
            i = input.find(mark, i);
            const bool hasPrev = i > 0 && j > 0;
            const bool hasNext = i + 1 < input.size() && j + 1 < cells;
            const bool valid = (hasPrev && cellIs(j - 1, w.before(), input[i - 1])) ||
                               (hasNext && cellIs(j + 1, w.after(), input[i + 1]));
            if (!equal && !valid && (mark != U'\'' || !standsFor(i, j))) {
                // The output holds marks the input does not (a spoken
                // "o'clock"): the input's mark may stand further on.
                if (mark == U'\'') {
                    CharWalk v = w;
                    for (v.next(); !v.done(); v.next())
                        if (cellIs(v.index(), v.here(), mark) && standsFor(i, v.index())) break;
                    if (!v.done()) {
                        w = v;
                        continue;
                    }
                }
                ++i;
                continue;
            }
            // Any white space of the input counts as a space: a line break
            // after a mark must not glue the next words to it.
            if (hasPrev) {
                if (cellIs(j - 1, w.before(), U' ') && !isWhiteSpace(input[i - 1]))
                    empty(j - 1);
                else if (!cellIs(j - 1, w.before(), U' ') && isWhiteSpace(input[i - 1]))
                    addSpace(j - 1);
            }
            if (hasNext) {
                if (cellIs(j + 1, w.after(), U' ') && !isWhiteSpace(input[i + 1]))
                    empty(j + 1);
                else if (!cellIs(j + 1, w.after(), U' ') && isWhiteSpace(input[i + 1]))
                    addSpace(j);
            }
            ++i;
            w.next();
        }
    }
    std::string out;
    out.reserve(outputText.size());
    for (CharWalk w(outputText); !w.done(); w.next()) {
        const std::size_t j = w.index();
        if (!(state[j] & kGone)) {
            const char32_t c = w.here();
            out += encodeUtf8(std::u32string_view(&c, 1));
        }
        out.append(state[j] & kSpaces, ' ');
    }
    return out;
}

}  // namespace zov::textnorm
