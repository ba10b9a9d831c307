// Streaming windows over the batch recogniser: the unstable last word is
// decoded again, the seam with the accepted transcript is reconciled, and
// repeats are dropped. Also the word model over vocabulary pieces.
#include <cstdlib>

#include "platform/text/text.hpp"
#include "speech/asr/tdt/manager.hpp"
#include "speech/asr/sequence_matcher.hpp"

namespace zov::speech {

namespace {

const std::string& marker() { return ASRConstants::sentencePieceWordBoundary; }

bool isMarkerPiece(const std::string& p) { return p.starts_with(marker()) || p.starts_with(' '); }

bool isWhitespaceScalar(char32_t c) {
    return c == U'\t' || zov::text::category(c) == zov::text::Category::SpaceSeparator;
}

bool isPunctuationScalar(char32_t c) {
    using zov::text::Category;
    switch (zov::text::category(c)) {
        case Category::ConnectorPunctuation:
        case Category::DashPunctuation:
        case Category::OpenPunctuation:
        case Category::ClosePunctuation:
        case Category::InitialPunctuation:
        case Category::FinalPunctuation:
        case Category::OtherPunctuation: return true;
        default: return false;
    }
}

std::u32string trimWhitespace(std::u32string s) {
    size_t b = 0, e = s.size();
    while (b < e && isWhitespaceScalar(s[b])) ++b;
    while (e > b && isWhitespaceScalar(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The piece with one leading marker removed, trimmed.
std::u32string pieceText(const std::string& p) {
    std::string_view v = p;
    if (v.starts_with(marker())) v.remove_prefix(marker().size());
    return trimWhitespace(zov::text::toUtf32(v));
}

bool allPunctuation(const std::u32string& s) {
    for (char32_t c : s)
        if (!isPunctuationScalar(c)) return false;
    return true;
}

bool isJoiner(const std::u32string& s) { return s == U"'" || s == U"\u2019" || s == U"-"; }

bool isJoinerPiece(const std::string& p) {
    if (isMarkerPiece(p)) return isJoiner(trimWhitespace(zov::text::toUtf32(removingWordBoundaryMarkers(p))));
    return isJoiner(zov::text::toUtf32(p));
}

// A non-marker piece whose text is empty or holds something besides punctuation.
bool isContinuation(const std::string& p) {
    if (isMarkerPiece(p)) return false;
    auto t = pieceText(p);
    return t.empty() || !allPunctuation(t);
}

}  // namespace

std::optional<int> AsrManager::trailingWordStartIndex(const std::vector<std::string>& pieces) {
    for (int i = static_cast<int>(pieces.size()) - 1; i >= 0; --i) {
        if (isMarkerPiece(pieces[static_cast<size_t>(i)])) {
            if (i >= 1) return i;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool AsrManager::isPunctuationPiece(const std::string& piece) {
    auto t = pieceText(piece);
    return !t.empty() && allPunctuation(t);
}

bool AsrManager::startsWordPiece(const std::vector<std::string>& pieces, int index) {
    const std::string& p = pieces[static_cast<size_t>(index)];
    if (!isMarkerPiece(p)) return false;
    if (!isPunctuationPiece(p)) return true;
    if (!isJoinerPiece(p)) return false;
    if (static_cast<size_t>(index + 1) >= pieces.size()) return false;
    const std::string& next = pieces[static_cast<size_t>(index + 1)];
    return !isMarkerPiece(next) && !isPunctuationPiece(next);
}

int AsrManager::wordExtent(const std::vector<std::string>& pieces, int start) {
    const int count = static_cast<int>(pieces.size());
    int e = start + 1;
    while (e < count) {
        const std::string& p = pieces[static_cast<size_t>(e)];
        if (isMarkerPiece(p)) break;
        auto t = pieceText(p);
        if (t.empty() || !allPunctuation(t)) {
            ++e;
            continue;
        }
        if (isJoiner(zov::text::toUtf32(p)) && e + 1 < count && isContinuation(pieces[static_cast<size_t>(e + 1)])) {
            e += 2;
            continue;
        }
        break;
    }
    return e;
}

std::string AsrManager::wordCore(const std::vector<std::string>& pieces, size_t begin, size_t end) {
    end = std::min(end, pieces.size());
    std::string joined;
    for (size_t i = begin; i < end; ++i) joined += pieces[i];
    std::u32string s;
    for (char32_t c : zov::text::toUtf32(joined)) {
        if (c == U'\u2581')
            s += U' ';
        else if (c == U'\u2019')
            s += U'\'';
        else
            s += c;
    }
    std::u32string lowered = zov::text::toUtf32(zov::text::toLower(zov::text::fromUtf32(s)));
    size_t b = 0, e = lowered.size();
    auto drop = [](char32_t c) { return isWhitespaceScalar(c) || isPunctuationScalar(c); };
    while (b < e && drop(lowered[b])) ++b;
    while (e > b && drop(lowered[e - 1])) --e;
    return zov::text::fromUtf32(lowered.substr(b, e - b));
}

std::vector<std::pair<std::string, int>> AsrManager::words(const std::vector<std::string>& pieces,
                                                           const std::vector<int>& timestamps, int limit) {
    const int n = std::min({static_cast<int>(pieces.size()), static_cast<int>(timestamps.size()), limit});
    std::vector<std::pair<std::string, int>> out;
    if (n < 1) return out;
    int i = 0;
    while (i < n) {
        if (startsWordPiece(pieces, i)) {
            const int e = std::min(wordExtent(pieces, i), n);
            out.emplace_back(wordCore(pieces, static_cast<size_t>(i), static_cast<size_t>(e)),
                             timestamps[static_cast<size_t>(i)]);
            i = e;
        } else {
            ++i;
        }
    }
    return out;
}

std::vector<std::string> AsrManager::firstWordPieces(const std::vector<std::string>& pieces) {
    for (int a = 0; a < static_cast<int>(pieces.size()); ++a) {
        if (startsWordPiece(pieces, a)) {
            const int e = wordExtent(pieces, a);
            return std::vector<std::string>(pieces.begin() + a, pieces.begin() + e);
        }
    }
    return {};
}

std::pair<int, int> AsrManager::reconcileFinalWindowSeam(
    const std::vector<int>& P, const std::vector<int>& PT, int s, const std::vector<int>& C, const std::vector<int>& CT,
    const std::vector<std::string>& CP, const std::vector<std::string>& PP, const std::vector<std::string>& SP,
    const std::vector<int>& ST, int J, int T) {
    const int n = static_cast<int>(P.size());
    const int m = static_cast<int>(C.size());
    if (!(1 <= s && s < n && static_cast<int>(PT.size()) == n && static_cast<int>(CT.size()) == m &&
          static_cast<int>(CP.size()) == m && m > 0 && static_cast<int>(PP.size()) == n))
        return {0, 0};
    auto at = [](const auto& v, int i) -> decltype(auto) { return v[static_cast<size_t>(i)]; };
    const int seamFrame = at(PT, s);
    const int previousEnd = at(PT, n - 1) + J;
    const int maxCurrent = *std::max_element(CT.begin(), CT.end());

    // Leading continuation of a word that began before the window.
    int v = 0;
    while (v < m) {
        if (isContinuation(at(CP, v))) {
            ++v;
        } else if (!isMarkerPiece(at(CP, v)) && isJoiner(zov::text::toUtf32(at(CP, v))) && v + 1 < m &&
                   isContinuation(at(CP, v + 1))) {
            v += 2;
        } else {
            break;
        }
    }
    const int L = v;

    const auto stableWords = words(PP, PT, s);
    while (v < m) {
        if (isPunctuationPiece(at(CP, v)) && !startsWordPiece(CP, v) && at(CT, v) <= seamFrame) {
            ++v;
            continue;
        }
        if (!startsWordPiece(CP, v)) break;
        const int e = wordExtent(CP, v);
        const std::string core = wordCore(CP, static_cast<size_t>(v), static_cast<size_t>(e));
        if (at(CT, v) > seamFrame + J || core.empty()) break;
        bool found = false;
        for (const auto& [w, frame] : stableWords)
            if (w == core && std::abs(frame - at(CT, v)) <= T) found = true;
        if (!found) break;
        v = e;
    }

    const std::string previousTrailingCore = wordCore(PP, static_cast<size_t>(s));
    const std::vector<std::string> rest(CP.begin() + v, CP.end());
    const std::string currentFirstCore = wordCore(firstWordPieces(rest));

    const bool runsPast = maxCurrent > previousEnd;
    std::optional<int> j;
    for (int k = v; k < m; ++k)
        if (startsWordPiece(CP, k)) {
            j = k;
            break;
        }
    const bool noWordStart = !j;
    const bool startsEarly = j && runsPast && at(CT, *j) <= previousEnd;

    int droppedPrevious = 0, keep = n;
    if (startsEarly && !previousTrailingCore.empty() && !currentFirstCore.empty() &&
        previousTrailingCore != currentFirstCore &&
        (currentFirstCore.starts_with(previousTrailingCore) || L == 0 || at(CT, 0) < seamFrame)) {
        droppedPrevious = n - s;
        keep = s;
    }
    const int lastKeptFrame = keep > 0 ? at(PT, keep - 1) : -1;

    bool suppressedMatch = false;
    if (SP.size() == ST.size()) {
        for (const auto& [w, frame] : words(SP, ST, static_cast<int>(SP.size())))
            if (w == previousTrailingCore && std::abs(frame - seamFrame) <= T) suppressedMatch = true;
    }

    if (droppedPrevious == 0 && !suppressedMatch && !noWordStart && currentFirstCore == previousTrailingCore &&
        std::abs(at(CT, *j) - seamFrame) <= T) {
        v = wordExtent(CP, *j);
        if (isPunctuationPiece(at(PP, n - 1)))
            while (v < m && isPunctuationPiece(at(CP, v)) && !startsWordPiece(CP, v)) ++v;
    }

    while (v < m) {
        if (isPunctuationPiece(at(CP, v)) && !startsWordPiece(CP, v) && at(CT, v) <= seamFrame) {
            ++v;
            continue;
        }
        if (at(CT, v) > lastKeptFrame + J) break;
        const int e = startsWordPiece(CP, v) ? wordExtent(CP, v) : v + 1;
        bool all = true;
        for (int i = v; i < e && all; ++i) {
            bool has = false;
            for (int k = 0; k < keep && !has; ++k)
                has = at(P, k) == at(C, i) && std::abs(at(PT, k) - at(CT, i)) <= T;
            all = has;
        }
        if (!all) break;
        v = e;
    }
    return {droppedPrevious, v};
}

int AsrManager::stableStreamingTokenCount(const std::vector<int>& tokenIds) const {
    std::lock_guard lock(mutex_);
    return trailingWordStartIndex(piecesOf(tokenIds)).value_or(0);
}

AsrManager::ChunkResult AsrManager::transcribeChunk(std::vector<float> samples, TdtDecoderState& decoderState,
                                                    const std::vector<int>& previousTokens,
                                                    const std::optional<std::vector<int>>& previousTimestamps,
                                                    int globalFrameOffset, bool isLastChunk,
                                                    std::optional<Language> language, int stableTokenFloor,
                                                    const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    // 1-2. Align the first window, pad every window.
    int frameAlignedLength;
    if (previousTokens.empty()) {
        auto aligned = frameAlignedAudio(std::move(samples), true);
        samples = std::move(aligned.first);
        frameAlignedLength = aligned.second;
    } else {
        frameAlignedLength = static_cast<int>(samples.size());
    }
    if (samples.size() < static_cast<size_t>(ASRConstants::maxModelSamples))
        samples.resize(static_cast<size_t>(ASRConstants::maxModelSamples), 0.0f);

    // 3. Cut point.
    const int previousCount = static_cast<int>(previousTokens.size());
    const std::vector<std::string> previousPieces = piecesOf(previousTokens);
    bool cut = false, trailingCut = false;
    int cutIndex = 0;
    std::optional<int> emitAfter;
    if (!previousTokens.empty() && previousTimestamps) {
        cut = true;
        auto trailing = trailingWordStartIndex(previousPieces);
        int cutFrame;
        if (static_cast<int>(previousTimestamps->size()) != previousCount || !trailing ||
            std::max(*trailing, stableTokenFloor) >= previousCount) {
            cutFrame = previousTimestamps->empty()
                           ? 0
                           : *std::max_element(previousTimestamps->begin(), previousTimestamps->end());
        } else {
            trailingCut = true;
            cutIndex = std::max(*trailing, stableTokenFloor);
            cutFrame = (*previousTimestamps)[static_cast<size_t>(cutIndex)];
        }
        emitAfter = std::max(0, cutFrame - globalFrameOffset - 5);
        const int layers = asrModels_ && asrModels_->version == AsrModelVersion::tdtCtc110m ? 1 : 2;
        decoderState = TdtDecoderState::make(layers);
    }

    // 4. Recovery snapshot.
    std::optional<TdtDecoderState> snapshot;
    if (asrModels_ && asrModels_->version.isV3Family() && shouldRecoverEmptyDecode(samples, frameAlignedLength))
        snapshot = TdtDecoderState::deepCopy(decoderState);

    // 5. Decode.
    WindowArguments args;
    args.originalLength = frameAlignedLength;
    args.isLastChunk = isLastChunk;
    args.globalFrameOffset = 0;
    args.language = language;
    args.emitTokensAfterGlobalFrame = emitAfter;
    if (cut) args.initialTimeIndexOverride = 0;
    InferenceResult inference = runInference(samples, InferenceLengthPolicy{}, decoderState, args, cancel);
    TdtHypothesis hypothesis = std::move(inference.hypothesis);

    // 6. Empty-decode recovery.
    if (hypothesis.ySequence.empty() && hypothesis.suppressedTokens.empty() && snapshot) {
        for (const auto& policy : emptyDecodeRecoveryPolicies()) {
            TdtDecoderState attempt = TdtDecoderState::deepCopy(*snapshot);
            InferenceResult retry = runInference(samples, policy, attempt, args, cancel);
            if (recoveryIsCredible(retry.hypothesis)) {
                hypothesis = std::move(retry.hypothesis);
                decoderState = attempt;
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.1f", frameAlignedLength / 16000.0);
                logger_.info(std::string("Empty decode of ") + seconds + " s of speech recovered with the " +
                             policy.description() + " length policy (#909): " +
                             std::to_string(hypothesis.ySequence.size()) + " tokens");
                break;
            }
        }
    }

    // 7. Seam.
    std::vector<int> tokens = hypothesis.ySequence;
    std::vector<int> timestamps = hypothesis.timestamps;
    std::vector<float> confidences = hypothesis.tokenConfidences;
    auto globalOf = [&](const std::vector<int>& local) {
        std::vector<int> g(local);
        for (auto& t : g) t += globalFrameOffset;
        return g;
    };
    auto dropFront = [&](size_t count) {
        count = std::min(count, tokens.size());
        tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(count));
        timestamps.erase(timestamps.begin(),
                         timestamps.begin() + static_cast<std::ptrdiff_t>(std::min(count, timestamps.size())));
        confidences.erase(confidences.begin(),
                          confidences.begin() + static_cast<std::ptrdiff_t>(std::min(count, confidences.size())));
    };
    std::vector<int> comparisonTokens = previousTokens;
    std::vector<int> comparisonTimestamps = previousTimestamps.value_or(std::vector<int>{});
    int droppedPreviousTokens = 0;
    if (trailingCut) {
        const int c = cutIndex;
        const int t = trailingWordStartIndex(previousPieces).value_or(c);
        if (t < c && previousCount >= c && static_cast<int>(previousTimestamps->size()) == previousCount &&
            timestamps.size() == tokens.size() && static_cast<int>(tokens.size()) >= c - t) {
            const auto currentGlobal = globalOf(timestamps);
            bool same = true;
            for (int i = 0; i < c - t && same; ++i)
                same = tokens[static_cast<size_t>(i)] == previousTokens[static_cast<size_t>(t + i)] &&
                       std::abs(currentGlobal[static_cast<size_t>(i)] - (*previousTimestamps)[static_cast<size_t>(t + i)]) < 11;
            if (same) dropFront(static_cast<size_t>(c - t));
        }
        const auto [droppedPrevious, droppedCurrent] = reconcileFinalWindowSeam(
            previousTokens, *previousTimestamps, c, tokens, globalOf(timestamps), piecesOf(tokens), previousPieces,
            piecesOf(hypothesis.suppressedTokens), globalOf(hypothesis.suppressedTimestamps), 5, 10);
        dropFront(static_cast<size_t>(droppedCurrent));
        droppedPreviousTokens = droppedPrevious;
        if (droppedPrevious > 0 || droppedCurrent > 0)
            logger_.debug("Window seam: dropped " + std::to_string(droppedPrevious) + " trailing previous token(s), " +
                          std::to_string(droppedCurrent) + " leading current token(s)");
        comparisonTokens.assign(previousTokens.begin(), previousTokens.begin() + c);
        comparisonTimestamps.assign(previousTimestamps->begin(), previousTimestamps->begin() + c);
    }

    // 8. Repeats of the comparison list at the start of the window.
    if (!comparisonTokens.empty() && !tokens.empty()) {
        size_t removed = 0;
        if (comparisonTokens.back() == tokens.front() && punctuationTokenIds_.count(tokens.front())) removed = 1;
        struct TimedToken {
            int id;
            int timestamp;
        };
        auto timed = [](const std::vector<int>& ids, const std::vector<int>& frames) {
            std::vector<TimedToken> out;
            const bool haveFrames = frames.size() == ids.size();
            for (size_t i = 0; i < ids.size(); ++i) out.push_back({ids[i], haveFrames ? frames[i] : -1});
            return out;
        };
        const auto previous = timed(comparisonTokens, comparisonTimestamps);
        const auto current = timed(tokens, globalOf(timestamps));
        auto matcher = [](const TimedToken& a, const TimedToken& b) {
            return a.id == b.id && (a.timestamp < 0 || b.timestamp < 0 || std::abs(a.timestamp - b.timestamp) <= 10);
        };
        if (auto match = SequenceMatcher::findSuffixPrefixMatch(previous, current, 12, matcher)) {
            logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(match->length));
            removed += static_cast<size_t>(match->length);
        } else {
            const int boundary = config_.tdtConfig.boundarySearchFrames;
            if (auto found = SequenceMatcher::findBoundedSubstringMatch(
                    previous, current, std::min(static_cast<int>(previous.size()), 15), boundary, matcher)) {
                logger_.debug("Found duplicate sequence length=" + std::to_string(found->length) +
                              " at currStart=" + std::to_string(found->rightStartIndex) +
                              " (boundarySearch=" + std::to_string(boundary) + ")");
                removed += static_cast<size_t>(found->rightStartIndex + found->length);
            }
        }
        dropFront(removed);
    }

    return {std::move(tokens), std::move(timestamps), std::move(confidences), inference.encoderSequenceLength,
            droppedPreviousTokens};
}

}  // namespace zov::speech
