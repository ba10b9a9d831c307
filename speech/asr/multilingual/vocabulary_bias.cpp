#include "speech/asr/multilingual/vocabulary_bias.hpp"

#include "platform/text/text.hpp"

namespace zov::speech {

namespace {

constexpr char32_t kVocabularyBiasWordStart = U'\u2581';

std::u32string normalisedPiece(const std::string& piece) {
    return zov::text::toUtf32(zov::text::nfc(zov::text::toLower(piece)));
}

}  // namespace

bool NemotronVocabularyBias::isCjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

float NemotronVocabularyBias::boostOf(const CustomVocabularyTerm& term, float defaultBoost) {
    return term.weight && *term.weight <= kLargestWeight ? *term.weight : defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost) {
    if (!(boostOf(term, defaultBoost) > 0)) return {};
    std::vector<std::string> surfaces{term.text};
    if (term.aliases) surfaces.insert(surfaces.end(), term.aliases->begin(), term.aliases->end());
    std::vector<std::string> usable;
    for (const auto& surface : surfaces) {
        std::u32string kept;
        bool cjk = false;
        for (char32_t c : zov::text::toUtf32(surface)) {
            cjk = cjk || isCjk(c);
            if (!zov::text::isWhitespace(c)) kept += c;
        }
        const std::size_t characters = zov::text::graphemeCount(zov::text::fromUtf32(kept));
        if (characters >= (cjk ? 2u : 3u)) usable.push_back(surface);
    }
    return usable;
}

std::u32string NemotronVocabularyBias::pieceForm(const std::string& surface) {
    const std::string normalised = zov::text::nfc(zov::text::toLower(surface));
    const std::u32string scalars = zov::text::toUtf32(normalised);
    const bool cjkStart = !scalars.empty() && isCjk(scalars.front());
    std::u32string form;
    bool wordStart = true;
    for (const auto& character : zov::text::graphemes(normalised)) {
        const std::u32string c = zov::text::toUtf32(character);
        if (!c.empty() && zov::text::isWhitespace(c.front())) {
            wordStart = true;
            continue;
        }
        if (wordStart && !cjkStart) form += kVocabularyBiasWordStart;
        wordStart = false;
        form += c;
    }
    return form;
}

std::optional<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm>& terms,
                                                                   const std::map<std::int64_t, std::string>& pieces,
                                                                   float defaultBoost) {
    NemotronVocabularyBias bias;
    for (const auto& term : terms) {
        const float boost = boostOf(term, defaultBoost);
        for (const auto& surface : usableSurfaces(term, defaultBoost)) {
            bias.entries_.push_back({pieceForm(surface), boost});
            bias.tailCap_ = std::max(bias.tailCap_, bias.entries_.back().pieceForm.size());
        }
    }
    if (bias.entries_.empty()) return std::nullopt;
    for (const auto& [id, piece] : pieces) {
        if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') continue;
        auto normalised = normalisedPiece(piece);
        bias.idsByPiece_[normalised].push_back(id);
        bias.pieceById_[id] = std::move(normalised);
    }
    bias.trieRoot_ = std::make_unique<TrieNode>();
    for (std::size_t i = 0; i < bias.entries_.size(); ++i) {
        TrieNode* node = bias.trieRoot_.get();
        for (char32_t c : bias.entries_[i].pieceForm) {
            auto& child = node->children[c];
            if (!child) child = std::make_unique<TrieNode>();
            node = child.get();
            node->entryIndices.push_back(i);
        }
    }
    for (const auto& entry : bias.entries_) accumulate(entry, 0, bias.idsByPiece_, bias.freshStartCandidates_);
    return bias;
}

void NemotronVocabularyBias::accumulate(const Entry& entry, std::size_t offset, const IdsByPiece& idsByPiece,
                                        std::map<std::int64_t, float>& into) {
    const auto& P = entry.pieceForm;
    if (offset >= P.size()) return;
    std::u32string s;
    std::size_t letters = 0;
    for (std::size_t i = offset; i < P.size(); ++i) {
        s += P[i];
        if (P[i] != kVocabularyBiasWordStart) ++letters;
        if (s == std::u32string(1, kVocabularyBiasWordStart)) continue;
        const auto it = idsByPiece.find(s);
        if (it == idsByPiece.end()) continue;
        // One character after a word-start mark is too little to start a word on.
        if (offset == 0 && P.front() == kVocabularyBiasWordStart && letters <= 1) continue;
        for (std::int64_t id : it->second) {
            auto [slot, inserted] = into.emplace(id, entry.boost);
            if (!inserted && entry.boost > slot->second) slot->second = entry.boost;
        }
    }
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    const auto it = pieceById_.find(tokenId);
    if (it == pieceById_.end()) return;
    tail_ += it->second;
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

void NemotronVocabularyBias::restoreMatchState(std::u32string tail) {
    tail_ = std::move(tail);
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    std::map<std::int64_t, float> bonus = freshStartCandidates_;
    const std::size_t n = tail_.size();
    for (std::size_t j = n - std::min(tailCap_, n); j < n; ++j) {
        const TrieNode* node = trieRoot_.get();
        for (std::size_t i = j; i < n && node; ++i) {
            const auto it = node->children.find(tail_[i]);
            node = it == node->children.end() ? nullptr : it->second.get();
        }
        if (!node) continue;
        for (std::size_t e : node->entryIndices) accumulate(entries_[e], n - j, idsByPiece_, bonus);
    }
    std::vector<Candidate> list;
    list.reserve(bonus.size());
    for (const auto& [id, boost] : bonus) list.push_back({id, boost});
    cached_ = std::move(list);
    return *cached_;
}

}  // namespace zov::speech
