#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2p.hpp"

#include <algorithm>

#include "platform/base/error.hpp"
#include "platform/text/text.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/kokoro/frontends/mandarin/bopomofo_map.hpp"
#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"
#include "speech/tts/kokoro/frontends/mandarin/number_normalizer.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"

namespace zov::speech {

namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;
using Segment = MandarinG2P::Segment;

const AppLogger& logger() {
    static const AppLogger l("MandarinG2P");
    return l;
}

const std::map<std::string, std::string>& cleanUps() {
    static const std::map<std::string, std::string> m = {
        {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"},
        {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "“"}, {"『", "“"}, {"」", "”"}, {"』", "”"}};
    return m;
}

bool isPunctuation(const std::string& c) { return MandarinBopomofoMap::allowedPunctuation().count(c) != 0; }

}  // namespace

Segment Segment::pinyin(std::vector<std::string> readings, std::string word) {
    Segment s;
    s.kind = Kind::pinyin;
    s.readings = std::move(readings);
    s.word = std::move(word);
    return s;
}

Segment Segment::lexiconSyllables(std::vector<Syllable> syllables) {
    Segment s;
    s.kind = Kind::syllables;
    s.syllables = std::move(syllables);
    return s;
}

Segment Segment::punctuation(std::string text) {
    Segment s;
    s.kind = Kind::punctuation;
    s.text = std::move(text);
    return s;
}

Segment Segment::literal(std::string text) {
    Segment s;
    s.kind = Kind::literal;
    s.text = std::move(text);
    return s;
}

Segment Segment::disambiguated(Syllable syllable, std::string hanzi) {
    Segment s;
    s.kind = Kind::disambiguated;
    s.syllables = {std::move(syllable)};
    s.word = std::move(hanzi);
    return s;
}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::make_shared<const MandarinPinyinDict>(std::move(dict))),
      jiebaHmm_(jiebaHmm ? std::make_shared<const MandarinJiebaHmm>(std::move(*jiebaHmm)) : nullptr),
      g2pw_(std::move(g2pw)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>()) {}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : MandarinG2P(std::move(dict), std::nullopt, nullptr) {
    setCustomLexicon(std::move(customLexicon));
}

MandarinCustomLexicon MandarinG2P::customLexicon() const {
    std::lock_guard lock(lexiconMutex_);
    return *customLexicon_;
}

void MandarinG2P::setCustomLexicon(MandarinCustomLexicon lexicon) {
    auto fresh = std::make_shared<const MandarinCustomLexicon>(std::move(lexicon));
    std::lock_guard lock(lexiconMutex_);
    customLexicon_ = std::move(fresh);
}

std::string MandarinG2P::normalizeText(std::string_view input) {
    std::string out;
    bool inSpace = false;
    for (const std::string& c : mandarin::characters(input)) {
        if (text::isWhitespace(mandarin::firstScalar(c))) {
            if (!inSpace && !out.empty()) out += ' ';
            inSpace = true;
            continue;
        }
        inSpace = false;
        const auto it = cleanUps().find(c);
        out += it == cleanUps().end() ? c : it->second;
    }
    return text::trim(out);
}

bool MandarinG2P::looksLikeHanzi(std::string_view input) {
    for (char32_t c : text::toUtf32(input))
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007)
            return true;
    return false;
}

void MandarinG2P::emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, std::vector<Segment>& segments) {
    using Kind = MandarinCustomLexicon::Token::Kind;
    std::vector<Syllable> syllables;
    std::string literal;
    const auto close = [&] {
        if (!syllables.empty()) segments.push_back(Segment::lexiconSyllables(std::move(syllables)));
        if (!literal.empty()) segments.push_back(Segment::literal(std::move(literal)));
        syllables.clear();
        literal.clear();
    };
    for (const auto& token : tokens) {
        if (token.kind() == Kind::syllable) {
            if (!literal.empty()) close();
            syllables.push_back(token.syllableValue());
        } else {
            if (!syllables.empty()) close();
            literal += token.bopomofoText();
        }
    }
    close();
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const {
    std::shared_ptr<const MandarinCustomLexicon> lexicon;
    {
        std::lock_guard lock(lexiconMutex_);
        lexicon = customLexicon_;
    }
    return segment(chars, *lexicon);
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars,
                                                const MandarinCustomLexicon& lexicon) const {
    SegmentResult result;
    auto& segments = result.segments;
    const std::size_t n = chars.size();
    const std::size_t maxPhrase = static_cast<std::size_t>(std::max(dict_->maxPhraseCharCount(), 2));
    std::string literal;
    std::vector<std::string> run;
    std::size_t runStart = 0;

    const auto flushLiteral = [&] {
        if (!literal.empty()) segments.push_back(Segment::literal(std::move(literal)));
        literal.clear();
    };
    const auto flushHanziRun = [&] {
        if (run.empty()) return;
        flushLiteral();
        std::vector<std::string> words = jiebaHmm_ ? jiebaHmm_->segment(mandarin::joined(run, 0, run.size())) : run;
        std::size_t offset = 0;
        for (const std::string& word : words) {
            const auto wordChars = mandarin::characters(word);
            const auto phrase = wordChars.size() > 1 ? dict_->phrases().find(word) : dict_->phrases().end();
            if (phrase != dict_->phrases().end()) {
                segments.push_back(Segment::pinyin(phrase->second, word));
            } else {
                for (std::size_t j = 0; j < wordChars.size(); ++j) {
                    const auto& c = wordChars[j];
                    const auto single = dict_->singles().find(static_cast<std::uint32_t>(mandarin::firstScalar(c)));
                    if (single != dict_->singles().end() && !single->second.empty()) {
                        if (single->second.size() > 1)
                            result.targets.push_back({static_cast<int>(segments.size()), static_cast<int>(runStart + offset + j)});
                        segments.push_back(Segment::pinyin({single->second.front()}, c));
                    } else {
                        literal += c;
                        flushLiteral();
                    }
                }
            }
            offset += wordChars.size();
        }
        run.clear();
    };

    std::size_t i = 0;
    while (i < n) {
        const std::string& c = chars[i];
        if (isPunctuation(c) || mandarin::firstScalar(c) < 128) {
            flushHanziRun();
            if (isPunctuation(c)) {
                flushLiteral();
                segments.push_back(Segment::punctuation(c));
            } else {
                literal += c;
            }
            ++i;
            continue;
        }
        if (const auto match = lexicon.longestMatch(chars, i)) {
            flushHanziRun();
            flushLiteral();
            emitLexiconHit(match->tokens, segments);
            i += static_cast<std::size_t>(match->length);
            continue;
        }
        bool phraseFound = false;
        if (n - i >= 2) {
            for (std::size_t length = std::min(n - i, maxPhrase); length >= 2 && !phraseFound; --length) {
                const std::string key = mandarin::joined(chars, i, length);
                const auto it = dict_->phrases().find(key);
                if (it == dict_->phrases().end()) continue;
                flushHanziRun();
                flushLiteral();
                segments.push_back(Segment::pinyin(it->second, key));
                i += length;
                phraseFound = true;
            }
        }
        if (phraseFound) continue;
        if (run.empty()) runStart = i;
        run.push_back(c);
        ++i;
    }
    flushHanziRun();
    flushLiteral();
    return result;
}

void MandarinG2P::applyG2pw(const std::vector<std::string>& chars, SegmentResult& result) const {
    std::vector<int> positions;
    for (const auto& t : result.targets) positions.push_back(t.charPos);
    std::map<int, std::string> labels;
    try {
        labels = g2pw_->disambiguate(chars, positions);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        logger().warning(std::string("g2pW disambiguation failed (") + e.what() + ") — falling back to dict pick");
        return;
    }
    for (const auto& t : result.targets) {
        const auto label = labels.find(t.charPos);
        if (label == labels.end()) continue;
        const std::string& hanzi = chars[static_cast<std::size_t>(t.charPos)];
        if (const auto syllable = MandarinBopomofoMap::decode(label->second))
            result.segments[static_cast<std::size_t>(t.segmentIdx)] = Segment::disambiguated(*syllable, hanzi);
        else
            logger().warning("g2pW label '" + label->second + "' for '" + hanzi +
                             "' is not a known syllable — keeping dict pick");
    }
}

std::string MandarinG2P::assemble(const std::vector<Segment>& segments) {
    std::string out;
    std::vector<Syllable> pending;
    std::vector<std::string> pendingChars;
    const auto flushPending = [&] {
        if (!pending.empty()) {
            MandarinErhua::merge(pending);
            MandarinToneSandhi::apply(pending);
            for (const auto& s : pending) {
                if (const auto symbols = MandarinBopomofoMap::encode(s.base, s.tone, s.erhua))
                    out += *symbols;
                else
                    logger().warning("Mandarin G2P dropped untranslatable syllable '" + s.base + std::to_string(s.tone) + "'");
            }
            pending.clear();
        }
        pendingChars.clear();
    };
    for (const auto& segment : segments) {
        switch (segment.kind) {
            case Segment::Kind::pinyin: {
                std::vector<Syllable> syllables;
                for (const auto& r : segment.readings) syllables.push_back(MandarinPinyinNormalizer::normalize(r));
                const auto wordChars = mandarin::characters(segment.word);
                if (!syllables.empty() && wordChars.size() == syllables.size() && syllables.back().base == "er" &&
                    MandarinErhua::isSuffix(wordChars, pendingChars))
                    syllables.back().isErhuaSuffix = true;
                pending.insert(pending.end(), syllables.begin(), syllables.end());
                pendingChars.insert(pendingChars.end(), wordChars.begin(), wordChars.end());
                break;
            }
            case Segment::Kind::syllables:
                pending.insert(pending.end(), segment.syllables.begin(), segment.syllables.end());
                pendingChars.clear();
                break;
            case Segment::Kind::punctuation:
            case Segment::Kind::literal:
                flushPending();
                out += segment.text;
                break;
            case Segment::Kind::disambiguated: {
                Syllable s = segment.syllables.front();
                if (s.base == "er") s.isErhuaSuffix = s.isErhuaSuffix || MandarinErhua::isSuffix({segment.word}, pendingChars);
                pending.push_back(std::move(s));
                pendingChars.push_back(segment.word);
                break;
            }
        }
    }
    flushPending();
    return out;
}

std::string MandarinG2P::phonemize(std::string_view input) const {
    std::shared_ptr<const MandarinCustomLexicon> lexicon;
    {
        std::lock_guard lock(lexiconMutex_);
        lexicon = customLexicon_;
    }
    const std::string cleaned = normalizeText(MandarinNumberNormalizer::normalize(input));
    if (cleaned.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    const auto chars = mandarin::characters(cleaned);
    SegmentResult result = segment(chars, *lexicon);
    if (g2pw_ && !result.targets.empty()) applyG2pw(chars, result);
    std::string out = assemble(result.segments);
    if (out.empty())
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + std::string(input) + "'");
    return out;
}

}  // namespace zov::speech
