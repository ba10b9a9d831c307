#include "speech/tts/kokoro/frontends/japanese/tokenizer.hpp"

#include <unordered_map>

#include "platform/text/text.hpp"

namespace zov::speech {

namespace {

struct Candidate {
    std::int64_t byteLength = 0;
    std::int64_t leftID = 0;
    std::int64_t rightID = 0;
    std::int64_t cost = 0;
    std::int64_t featureOffset = -1;
    bool isUnknown = false;
};

struct Node {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t cost = 0;
    std::int64_t rightID = 0;
    std::int64_t featureOffset = -1;
    bool isUnknown = false;
    std::int64_t charType = 0;
    std::int64_t previous = -1;
};

struct Scalar {
    char32_t value;
    std::size_t offset;
    std::size_t length;
};

// Scalars with their byte spans; a byte that does not start a valid sequence
// counts as one U+FFFD of one byte, so offsets stay exact.
std::vector<Scalar> scalarsOf(std::string_view bytes) {
    std::vector<Scalar> out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[at]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (b0 < 0x80) {
            length = 1;
            c = b0;
        } else if (b0 >= 0xC2 && b0 < 0xE0) {
            length = 2;
            c = b0 & 0x1F;
            minimum = 0x80;
        } else if (b0 >= 0xE0 && b0 < 0xF0) {
            length = 3;
            c = b0 & 0x0F;
            minimum = 0x800;
        } else if (b0 >= 0xF0 && b0 < 0xF5) {
            length = 4;
            c = b0 & 0x07;
            minimum = 0x10000;
        }
        bool valid = length > 0 && at + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[at + k]);
            valid = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        valid = valid && c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!valid) {
            c = 0xFFFD;
            length = 1;
        }
        out.push_back({c, at, length});
        at += length;
    }
    return out;
}

void unknownCandidates(const JapaneseMecabDictionary& dictionary, const std::vector<Scalar>& scalars, std::size_t k,
                       std::vector<Candidate>& out) {
    const auto info = dictionary.charInfo(scalars[k].value);
    const std::uint32_t bit = info.defaultCategory < 32 ? (1u << info.defaultCategory) : 0u;
    const auto inCategory = [&](std::size_t m) { return (dictionary.charInfo(scalars[m].value).categoryMask & bit) != 0; };
    const auto bytesUpTo = [&](std::size_t endScalar) {
        return static_cast<std::int64_t>(scalars[endScalar - 1].offset + scalars[endScalar - 1].length -
                                         scalars[k].offset);
    };

    std::vector<std::int64_t> lengths;
    if (info.group) {
        std::size_t m = k;
        while (m < scalars.size() && inCategory(m)) ++m;
        if (m > k) lengths.push_back(bytesUpTo(m));
    }
    for (std::uint32_t n = 1; n <= info.length; ++n) {
        if (k + n > scalars.size() || !inCategory(k + n - 1)) break;
        const std::int64_t length = bytesUpTo(k + n);
        bool seen = false;
        for (auto l : lengths) seen = seen || l == length;
        if (!seen) lengths.push_back(length);
    }
    if (lengths.empty()) lengths.push_back(static_cast<std::int64_t>(scalars[k].length));

    const auto templates = dictionary.unknown().entriesForExactKey(dictionary.categoryName(info.defaultCategory));
    for (auto length : lengths) {
        for (const auto& t : templates) out.push_back({length, t.leftID, t.rightID, t.cost, t.featureOffset, true});
    }
}

}  // namespace

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view input) const {
    if (input.empty() || !dictionary) return {};
    const JapaneseMecabDictionary& dict = *dictionary;
    const auto scalars = scalarsOf(input);

    std::vector<Node> nodes{Node{}};
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> endingAt{{0, {0}}};
    std::vector<Candidate> candidates;

    for (std::size_t k = 0; k < scalars.size(); ++k) {
        const auto w = static_cast<std::int64_t>(scalars[k].offset);
        const auto here = endingAt.find(w);
        if (here == endingAt.end() || here->second.empty()) continue;
        const std::vector<std::int64_t> predecessors = here->second;  // copy: appends below may rehash
        if (text::isWhitespace(scalars[k].value)) {
            auto& after = endingAt[w + static_cast<std::int64_t>(scalars[k].length)];
            after.insert(after.end(), predecessors.begin(), predecessors.end());
            continue;
        }
        candidates.clear();
        for (const auto& e : dict.system().entries(input, scalars[k].offset))
            candidates.push_back({e.byteLength, e.leftID, e.rightID, e.cost, e.featureOffset, false});
        const auto info = dict.charInfo(scalars[k].value);
        if (candidates.empty() || info.invoke) unknownCandidates(dict, scalars, k, candidates);

        for (const auto& c : candidates) {
            std::int64_t best = -1;
            std::int64_t bestTotal = 0;
            for (std::int64_t p : predecessors) {
                const Node& pn = nodes[static_cast<std::size_t>(p)];
                const std::int64_t total = pn.cost + c.cost + dict.connectionCost(pn.rightID, c.leftID);
                if (best < 0 || total < bestTotal) {
                    best = p;
                    bestTotal = total;
                }
            }
            nodes.push_back({w, w + c.byteLength, bestTotal, c.rightID, c.featureOffset, c.isUnknown,
                             static_cast<std::int64_t>(info.defaultCategory), best});
            endingAt[w + c.byteLength].push_back(static_cast<std::int64_t>(nodes.size() - 1));
        }
    }

    const auto last = endingAt.find(static_cast<std::int64_t>(input.size()));
    if (last == endingAt.end()) return {};
    std::int64_t chosen = -1;
    std::int64_t chosenTotal = 0;
    for (std::int64_t i : last->second) {
        if (i == 0) continue;
        const Node& n = nodes[static_cast<std::size_t>(i)];
        const std::int64_t total = n.cost + dict.connectionCost(n.rightID, 0);
        if (chosen < 0 || total < chosenTotal) {
            chosen = i;
            chosenTotal = total;
        }
    }
    if (chosen < 0) return {};

    std::vector<std::int64_t> path;
    for (std::int64_t i = chosen; i >= 1; i = nodes[static_cast<std::size_t>(i)].previous) path.push_back(i);
    std::vector<Word> words;
    words.reserve(path.size());
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Node& n = nodes[static_cast<std::size_t>(*it)];
        Word word;
        word.surface = text::sanitizeUtf8(input.substr(static_cast<std::size_t>(n.start),
                                                       static_cast<std::size_t>(n.end - n.start)));
        if (!n.isUnknown) {
            auto f = dict.system().feature(n.featureOffset);
            word.pron = std::move(f.pron);
            word.kana = std::move(f.kana);
        }
        word.charType = n.charType;
        word.isUnknown = n.isUnknown;
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace zov::speech
