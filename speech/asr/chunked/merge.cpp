// Joining neighbouring windows: the vocabulary tables, the overlap merge,
// monotonic timestamps, seam duplicates in another letter case, and the
// comparable form of a word.
#include <algorithm>
#include <cmath>
#include <map>

#include "speech/asr/chunked/processor.hpp"
#include "speech/asr/chunked/text.hpp"
#include "speech/asr/sequence_matcher.hpp"

namespace zov::speech {

namespace {

using chunktext::isPunctuationOrSymbol;
using chunktext::isSpaceScalar;
using chunktext::lowercased;
using chunktext::pieceOf;
using chunktext::startsWord;

struct IndexedToken {
    std::int64_t index = 0;
    TokenRecord token;
    double start = 0;
    double end = 0;
};

double seconds(std::int64_t frame) { return static_cast<double>(frame) * 0.08; }

bool contains(const SpliceSafeTokenIds& set, std::int64_t id) { return set.find(id) != set.end(); }

std::vector<TokenRecord> slice(const std::vector<TokenRecord>& v, std::int64_t from, std::int64_t to) {
    from = std::clamp<std::int64_t>(from, 0, static_cast<std::int64_t>(v.size()));
    to = std::clamp<std::int64_t>(to, from, static_cast<std::int64_t>(v.size()));
    return {v.begin() + from, v.begin() + to};
}

void append(std::vector<TokenRecord>& out, const std::vector<TokenRecord>& v, std::int64_t from) {
    if (from < static_cast<std::int64_t>(v.size())) out.insert(out.end(), v.begin() + std::max<std::int64_t>(from, 0), v.end());
}

}  // namespace

std::optional<SpliceSafeTokenIds> ChunkProcessor::spliceSafeTokenIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    SpliceSafeTokenIds safe;
    for (const auto& [id, piece] : vocabulary) {
        if (piece.empty()) continue;
        if (startsWord(piece) || chunktext::isPunctuationPiece(piece)) safe.insert(id);
    }
    return safe;
}

std::optional<CaseVariantIds> ChunkProcessor::caseVariantCanonicalIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    std::unordered_map<std::string, std::vector<std::int64_t>> groups;
    for (const auto& [id, piece] : vocabulary) groups[lowercased(piece)].push_back(id);
    CaseVariantIds map;
    for (const auto& [key, ids] : groups) {
        if (ids.size() < 2) continue;
        std::int64_t canonical = *std::min_element(ids.begin(), ids.end());
        for (std::int64_t id : ids)  // ascending: the vocabulary is ordered by id
            if (vocabulary.at(id) == key) {
                canonical = id;
                break;
            }
        for (std::int64_t id : ids) map[id] = canonical;
    }
    if (map.empty()) return std::nullopt;
    return map;
}

std::optional<std::int64_t> ChunkProcessor::wordInitialIndex(const std::vector<TokenRecord>& tokens,
                                                             std::int64_t endingAt, const SpliceSafeTokenIds& safeIds) {
    if (endingAt < 0 || safeIds.empty()) return std::nullopt;
    for (std::int64_t i = std::min<std::int64_t>(endingAt, static_cast<std::int64_t>(tokens.size()) - 1); i >= 0; --i)
        if (contains(safeIds, tokens[static_cast<size_t>(i)].token)) return i;
    return std::nullopt;
}

bool ChunkProcessor::popSeamWord(std::vector<TokenRecord>& tokens, const SpliceSafeTokenIds& safeIds) {
    for (std::int64_t i = static_cast<std::int64_t>(tokens.size()) - 1; i >= 0; --i) {
        if (contains(safeIds, tokens[static_cast<size_t>(i)].token)) {
            tokens.resize(static_cast<size_t>(i));
            return true;
        }
    }
    return false;
}

std::vector<TokenRecord> ChunkProcessor::mergeChunks(const std::vector<TokenRecord>& left,
                                                     const std::vector<TokenRecord>& right,
                                                     const std::optional<SpliceSafeTokenIds>& spliceSafe,
                                                     const std::optional<CaseVariantIds>& caseVariants,
                                                     const std::optional<SeamWindows>& seam) const {
    if (left.empty()) return right;
    if (right.empty()) return left;
    const double leftEnd = seconds(left.back().timestamp) + 0.08;
    const double rightStart = seconds(right.front().timestamp);
    if (leftEnd <= rightStart) {
        std::vector<TokenRecord> out = left;
        out.insert(out.end(), right.begin(), right.end());
        return out;
    }

    std::vector<IndexedToken> overlapLeft, overlapRight;
    for (size_t i = 0; i < left.size(); ++i) {
        const double s = seconds(left[i].timestamp);
        if (s + 0.08 > rightStart - overlapSeconds)
            overlapLeft.push_back({static_cast<std::int64_t>(i), left[i], s, s + 0.08});
    }
    for (size_t i = 0; i < right.size(); ++i) {
        const double s = seconds(right[i].timestamp);
        if (s < leftEnd + overlapSeconds) overlapRight.push_back({static_cast<std::int64_t>(i), right[i], s, s + 0.08});
    }

    auto midpointSplice = [&] {
        const double mid = (leftEnd + rightStart) / 2;
        auto firstAtOrAfter = [&](const std::vector<TokenRecord>& v) {
            for (size_t i = 0; i < v.size(); ++i)
                if (seconds(v[i].timestamp) >= mid) return static_cast<std::int64_t>(i);
            return static_cast<std::int64_t>(v.size());
        };
        std::int64_t cutLeft = firstAtOrAfter(left);
        std::int64_t cutRight = firstAtOrAfter(right);
        const auto n = static_cast<std::int64_t>(left.size());
        const auto m = static_cast<std::int64_t>(right.size());
        if (spliceSafe) {
            if (cutLeft >= 1 && cutLeft < n) {
                while (cutLeft < n && !contains(*spliceSafe, left[static_cast<size_t>(cutLeft)].token)) ++cutLeft;
            }
            if (cutRight < m) {
                std::int64_t k = cutRight;
                while (k < m && !contains(*spliceSafe, right[static_cast<size_t>(k)].token)) ++k;
                if (k < m) cutRight = k;
            }
        }
        std::vector<TokenRecord> out = slice(left, 0, cutLeft);
        append(out, right, cutRight);
        return out;
    };

    if (overlapLeft.size() < 2 || overlapRight.size() < 2) return midpointSplice();

    const double tolerance = overlapSeconds * 0.5;
    auto sameToken = [&](std::int64_t a, std::int64_t b) {
        if (a == b) return true;
        if (!caseVariants || caseVariants->empty()) return false;
        auto ia = caseVariants->find(a);
        auto ib = caseVariants->find(b);
        return ia != caseVariants->end() && ib != caseVariants->end() && ia->second == ib->second;
    };
    auto pairMatches = [&](const IndexedToken& l, const IndexedToken& r) {
        return sameToken(l.token.token, r.token.token) && std::fabs(l.start - r.start) < tolerance;
    };

    // Longest run of aligned pairs; the first found wins among equals.
    std::vector<std::pair<size_t, size_t>> best;
    for (size_t i = 0; i < overlapLeft.size(); ++i) {
        for (size_t j = 0; j < overlapRight.size(); ++j) {
            if (!pairMatches(overlapLeft[i], overlapRight[j])) continue;
            size_t k = 0;
            while (i + k < overlapLeft.size() && j + k < overlapRight.size() &&
                   pairMatches(overlapLeft[i + k], overlapRight[j + k]))
                ++k;
            if (k > best.size()) {
                best.clear();
                for (size_t t = 0; t < k; ++t) best.emplace_back(i + t, j + t);
            }
        }
    }

    auto mergeUsingMatches = [&](const std::vector<std::pair<size_t, size_t>>& matches) {
        const size_t n = matches.size();
        std::vector<std::int64_t> leftIdx(n), rightIdx(n);
        std::vector<TokenRecord> matched(n);
        for (size_t k = 0; k < n; ++k) {
            leftIdx[k] = overlapLeft[matches[k].first].index;
            rightIdx[k] = overlapRight[matches[k].second].index;
            const TokenRecord& l = left[static_cast<size_t>(leftIdx[k])];
            const TokenRecord& r = right[static_cast<size_t>(rightIdx[k])];
            matched[k] = l;
            if (seam) {
                const std::int64_t rOff = r.timestamp - seam->rightWindow.decodeStart;
                const std::int64_t lRem = seam->leftWindow.end - l.timestamp;
                if (!(rOff <= 5 && lRem >= rOff)) {
                    matched[k].timestamp = r.timestamp;
                    matched[k].duration = r.duration;
                }
            }
        }
        std::vector<TokenRecord> out = slice(left, 0, leftIdx[0]);
        for (size_t k = 0; k < n; ++k) {
            out.push_back(matched[k]);
            if (k + 1 >= n) continue;
            std::vector<TokenRecord> gapL = slice(left, leftIdx[k] + 1, leftIdx[k + 1]);
            std::vector<TokenRecord> gapR = slice(right, rightIdx[k] + 1, rightIdx[k + 1]);
            const bool keepLeft = gapL.size() >= gapR.size();
            std::vector<TokenRecord> gap = keepLeft ? std::move(gapL) : std::move(gapR);
            if (seam) {
                const std::int64_t shift =
                    keepLeft ? matched[k].timestamp - left[static_cast<size_t>(leftIdx[k])].timestamp : 0;
                for (auto& t : gap)
                    t.timestamp = std::min(matched[k + 1].timestamp, std::max(matched[k].timestamp, t.timestamp + shift));
            }
            out.insert(out.end(), gap.begin(), gap.end());
        }
        const std::int64_t u = rightIdx[n - 1] + 1;
        const auto m = static_cast<std::int64_t>(right.size());
        if (u >= m) {
            // The right list ends first: what the left heard after it is not lost.
            for (size_t i = static_cast<size_t>(leftIdx[n - 1] + 1); i < left.size(); ++i)
                if (left[i].timestamp > right.back().timestamp) out.push_back(left[i]);
            return out;
        }
        if (!spliceSafe || contains(*spliceSafe, right[static_cast<size_t>(u)].token)) {
            append(out, right, u);
            return out;
        }
        // The right tail starts inside a word: take the straddling word whole from the right.
        if (auto J = wordInitialIndex(right, rightIdx[n - 1], *spliceSafe)) {
            if (popSeamWord(out, *spliceSafe)) {
                append(out, right, *J);
                return out;
            }
        }
        // Otherwise finish the word from the left.
        for (std::int64_t i = leftIdx[n - 1] + 1; i < static_cast<std::int64_t>(left.size()); ++i) {
            if (contains(*spliceSafe, left[static_cast<size_t>(i)].token)) break;
            out.push_back(left[static_cast<size_t>(i)]);
        }
        std::int64_t from = u;
        while (from < m && !contains(*spliceSafe, right[static_cast<size_t>(from)].token)) ++from;
        append(out, right, from < m ? from : u);
        return out;
    };

    const size_t required = std::max<size_t>(overlapLeft.size(), 3) / 2;
    if (!best.empty() && best.size() >= required) return mergeUsingMatches(best);

    const auto lcs = SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, pairMatches);
    if (!lcs.empty()) {
        std::vector<std::pair<size_t, size_t>> pairs;
        for (const auto& m : lcs)
            pairs.emplace_back(static_cast<size_t>(m.leftStartIndex), static_cast<size_t>(m.rightStartIndex));
        return mergeUsingMatches(pairs);
    }
    return midpointSplice();
}

std::vector<TokenRecord> ChunkProcessor::enforceMonotonicTimestamps(std::vector<TokenRecord> tokens) {
    for (size_t i = 1; i < tokens.size(); ++i)
        if (tokens[i].timestamp < tokens[i - 1].timestamp) tokens[i].timestamp = tokens[i - 1].timestamp;
    return tokens;
}

std::vector<TokenRecord> ChunkProcessor::collapseSeamWordDuplicates(
    const std::vector<TokenRecord>& tokens, const Vocabulary& vocabulary,
    const std::optional<std::vector<SeamWindows>>& seams) const {
    if (vocabulary.empty() || tokens.size() < 2) return tokens;
    const auto maxGapFrames = static_cast<std::int64_t>(std::llround(overlapSeconds / 0.08));

    struct Word {
        std::vector<TokenRecord> tokens;
        std::string core;
        std::string lowerCore;
        std::int64_t startTimestamp = 0;
        bool endsSentence = false;
    };
    std::vector<Word> words;
    std::vector<std::string> texts;
    for (const auto& t : tokens) {
        const std::string* piece = pieceOf(vocabulary, t.token);
        const bool starts = piece && startsWord(*piece);
        if (words.empty() || starts) {
            words.push_back({{}, {}, {}, t.timestamp, false});
            texts.emplace_back();
        }
        words.back().tokens.push_back(t);
        if (piece) {
            std::string_view p = *piece;
            if (p.rfind(ASRConstants::sentencePieceWordBoundary, 0) == 0)
                p.remove_prefix(ASRConstants::sentencePieceWordBoundary.size());
            else if (!p.empty() && p[0] == ' ')
                p.remove_prefix(1);
            texts.back() += p;
        }
    }
    for (size_t i = 0; i < words.size(); ++i) {
        std::u32string u = text::toUtf32(texts[i]);
        auto trimmed = [](char32_t c) { return text::isPunctuation(c) || isSpaceScalar(c); };
        size_t b = 0, e = u.size();
        while (b < e && trimmed(u[b])) ++b;
        while (e > b && trimmed(u[e - 1])) --e;
        words[i].core = text::fromUtf32(u.substr(b, e - b));
        words[i].lowerCore = lowercased(words[i].core);
        words[i].endsSentence = !u.empty() && std::u32string_view(U".?!:").find(u.back()) != std::u32string_view::npos;
    }
    auto inSeamOverlap = [&](std::int64_t frame) {
        for (const auto& s : *seams)
            if (frame >= s.rightWindow.decodeStart && frame <= s.leftWindow.end) return true;
        return false;
    };

    std::vector<bool> kept(words.size(), true);
    size_t anchor = 0;
    for (size_t w = 1; w < words.size(); ++w) {
        const Word& a = words[anchor];
        const Word& b = words[w];
        if (a.core.empty() || b.core.empty() || text::canonicallyEquivalent(a.core, b.core) ||
            !text::canonicallyEquivalent(a.lowerCore, b.lowerCore)) {
            anchor = w;
            continue;
        }
        auto first = text::firstCodePoint(b.core);
        if (!first || !text::isLetter(*first) || a.endsSentence || b.startTimestamp - a.startTimestamp > maxGapFrames) {
            anchor = w;
            continue;
        }
        if (seams && !(inSeamOverlap(a.startTimestamp) && inSeamOverlap(b.startTimestamp))) {
            anchor = w;
            continue;
        }
        if (b.core != b.lowerCore) {
            kept[w] = false;
        } else if (a.core != a.lowerCore) {
            kept[anchor] = false;
            anchor = w;
        } else {
            kept[w] = false;
        }
    }
    std::vector<TokenRecord> out;
    for (size_t i = 0; i < words.size(); ++i)
        if (kept[i]) out.insert(out.end(), words[i].tokens.begin(), words[i].tokens.end());
    return out;
}

std::string ChunkProcessor::comparableWord(const std::vector<std::int64_t>& tokenIds, const Vocabulary& vocabulary) {
    std::u32string joined;
    for (std::int64_t id : tokenIds) {
        const std::string* piece = pieceOf(vocabulary, id);
        if (!piece) {
            for (char c : "#" + std::to_string(id)) joined.push_back(static_cast<char32_t>(c));
            continue;
        }
        for (char32_t c : text::toUtf32(*piece))
            if (c != U'\u2581' && !isPunctuationOrSymbol(c)) joined.push_back(c);
    }
    if (joined.empty()) return {};
    // Width: full-width ASCII forms and the ideographic space to their ordinary forms.
    for (auto& c : joined) {
        if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
        else if (c == 0x3000) c = 0x20;
    }
    const std::string plain = text::fromUtf32(joined);
    if (chunktext::isAscii(plain)) return lowercased(plain);
    // Diacritics: decompose and drop the non-spacing marks; then fold case.
    std::u32string decomposed = text::toUtf32(text::nfd(plain));
    std::u32string bare;
    for (char32_t c : decomposed)
        if (text::category(c) != text::Category::NonspacingMark) bare.push_back(c);
    return text::nfc(text::foldCase(text::fromUtf32(bare)));
}

}  // namespace zov::speech
