#include "speech/asr/lfm3/depth.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace zov::speech {

namespace cm = platform::coreml;
namespace D = LFM3AudioDepth;

std::uint64_t LFM3AudioRandom::next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::vector<LFM3Half> LFM3AudioDepthFrame::schedule() const {
    std::vector<LFM3Half> s(static_cast<std::size_t>(D::passes * D::codebooks), LFM3Half(0.0f));
    for (std::size_t i = 0; i < order.size() && i < std::size_t(D::codebooks); ++i)
        s[(i / 4) * 12 + static_cast<std::size_t>(order[i])] = LFM3Half(1.0f);
    return s;
}

LFM3AudioDepthFrame LFM3AudioDepthFrame::draw(LFM3AudioRandom& random, std::vector<float>& scratch) {
    LFM3AudioDepthFrame f;
    f.order.resize(D::codebooks);
    for (std::int32_t i = 0; i < D::codebooks; ++i) f.order[static_cast<std::size_t>(i)] = i;
    for (std::uint64_t k = D::codebooks - 1; k >= 1; --k) {
        const std::uint64_t j = random.next() % (k + 1);
        if (j != k) std::swap(f.order[k], f.order[j]);
    }
    if (scratch.size() != std::size_t(D::logits)) scratch.assign(D::logits, 0.0f);
    const float unit = std::ldexp(1.0f, -24);
    for (std::size_t m = 0; m < scratch.size() / 2; ++m) {
        const std::uint64_t r = random.next();
        scratch[2 * m] = (float(r >> 40) + 0.5f) * unit;
        scratch[2 * m + 1] = (float((r >> 16) & 0xFFFFFFull) + 0.5f) * unit;
    }
    for (float& u : scratch) u = -std::log(-std::log(u));
    f.noise.resize(scratch.size());
    for (std::size_t i = 0; i < scratch.size(); ++i) f.noise[i] = LFM3Half(scratch[i]);
    return f;
}

LFM3AudioPresenceHistory LFM3AudioPresenceHistory::empty(std::int64_t window) {
    LFM3AudioPresenceHistory h;
    h.window = window;
    return h;
}

namespace {
void countFrame(std::vector<std::int32_t>& counts, std::span<const std::int32_t> codes, std::int32_t delta) {
    for (std::int64_t c = 0; c < D::codebooks && c < std::int64_t(codes.size()); ++c) {
        const std::int32_t v = codes[static_cast<std::size_t>(c)];
        if (v >= 0 && v < D::vocabulary) counts[static_cast<std::size_t>(c * D::vocabulary + v)] += delta;
    }
}
}  // namespace

void LFM3AudioPresenceHistory::push(std::span<const std::int32_t> codes) {
    if (window <= 0) return;
    std::vector<std::int32_t> frame(codes.begin(), codes.end());
    if (std::int64_t(ring.size()) >= window) {
        auto& slot = ring[static_cast<std::size_t>(head)];
        countFrame(counts, slot, -1);
        slot = std::move(frame);
        head = (head + 1) % window;
    } else {
        ring.push_back(std::move(frame));
    }
    countFrame(counts, codes, +1);
}

std::vector<LFM3Half> LFM3AudioPresenceHistory::mask() const {
    std::vector<LFM3Half> m(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) m[i] = LFM3Half(counts[i] > 0 ? 1.0f : 0.0f);
    return m;
}

std::vector<LFM3Half> LFM3AudioCodebookEmbedding::embed(std::span<const std::int32_t> codes) const {
    const std::int64_t H = D::hiddenSize;
    if (codes.size() < std::size_t(D::codebooks))
        throw LFM3AudioError::processingFailed("codebook embedding of " + std::to_string(codes.size()) + " codes");
    if (std::int64_t(table.size()) < D::logits * H * 2) throw LFM3AudioError::invalidModel("codebook table size");
    std::vector<float> sum(static_cast<std::size_t>(H), 0.0f);
    const auto* rows = reinterpret_cast<const LFM3Half*>(table.data());
    for (std::int64_t c = 0; c < D::codebooks; ++c) {
        const std::int32_t v = codes[static_cast<std::size_t>(c)];
        if (v < 0 || v >= D::vocabulary) throw LFM3AudioError::processingFailed("codebook code " + std::to_string(v));
        const LFM3Half* row = rows + (c * D::vocabulary + v) * H;
        for (std::int64_t i = 0; i < H; ++i) sum[static_cast<std::size_t>(i)] += float(row[i]);
    }
    std::vector<LFM3Half> out(sum.size());
    for (std::size_t i = 0; i < sum.size(); ++i) out[i] = LFM3Half(sum[i]);
    return out;
}

namespace {
LFM3Half* halves(const cm::MLMultiArray& a) {
    if (a.dataType() != cm::MLMultiArrayDataType::float16 || !a.isDense())
        throw LFM3AudioError::invalidModel("unexpected depth decoder shapes");
    return a.data<LFM3Half>();
}
}  // namespace

LFM3AudioDepthDecoder::LFM3AudioDepthDecoder(cm::MLModel depthIn, cm::MLModel depthPass, LFM3AudioMappedBytes tables,
                                             LFM3AudioSpeechSampling sampling, cm::DescribedMemory& memory)
    : depthIn_(std::move(depthIn), 1, memory),
      depthPass_(std::move(depthPass), 1, memory), tables_(std::move(tables)), sampling_(sampling) {
    hidden_ = LFM3AudioArrays::require(depthIn_.inputs(), "h");
    depthInput_ = LFM3AudioArrays::require(depthIn_.outputs(), "din");
    slots_ = LFM3AudioArrays::require(depthPass_.inputs(), "slots");
    logits_ = LFM3AudioArrays::require(depthPass_.outputs(), "logits");
    if (hidden_.count() != D::hiddenSize || depthInput_.count() != D::codebooks * D::slotWidth ||
        slots_.count() != depthInput_.count() || logits_.count() != D::logits)
        throw LFM3AudioError::invalidModel("unexpected depth decoder shapes");
    for (const auto* a : {&hidden_, &depthInput_, &slots_, &logits_}) halves(*a);
    if (std::int64_t(tables_.size()) < (D::logits + 1) * D::slotWidth * 2)
        throw LFM3AudioError::invalidModel("depth tables size");
    row_.assign(D::vocabulary, 0.0f);
    selection_.assign(D::vocabulary, 0.0f);
}

float LFM3AudioDepthDecoder::kthLargest(float* values, std::int64_t count, std::int64_t k) {
    if (count < 1) return -std::numeric_limits<float>::infinity();
    k = std::clamp<std::int64_t>(k, 1, count);
    std::nth_element(values, values + (k - 1), values + count, std::greater<float>());
    return values[k - 1];
}

std::vector<std::int32_t> LFM3AudioDepthDecoder::frame(const std::vector<LFM3Half>& h, const LFM3AudioDepthFrame& f,
                                                       const LFM3AudioPresenceHistory& history) {
    if (std::int64_t(h.size()) != D::hiddenSize)
        throw LFM3AudioError::processingFailed("depth decoder hidden size " + std::to_string(h.size()));
    if (f.order.size() != std::size_t(D::codebooks) || f.noise.size() != std::size_t(D::logits))
        throw LFM3AudioError::processingFailed("depth frame draw of the wrong size");
    std::memcpy(halves(hidden_), h.data(), h.size() * sizeof(LFM3Half));
    depthIn_.predict();
    const LFM3Half* din = halves(depthInput_);
    LFM3Half* slots = halves(slots_);
    const LFM3Half* logits = halves(logits_);
    const auto* table = reinterpret_cast<const LFM3Half*>(tables_.data());
    const std::int64_t W = D::slotWidth;

    std::vector<std::int32_t> codes(D::codebooks, 0);
    std::vector<bool> decided(D::codebooks, false);
    const float invT = sampling_.temperature == 0 ? 1.0f : 1.0f / sampling_.temperature;
    const float penalty = sampling_.penalty;
    const bool useTopK = sampling_.topK > 0 && sampling_.topK <= D::vocabulary - 1;
    for (std::int64_t p = 0; p < D::passes; ++p) {
        for (std::int64_t i = 0; i < D::codebooks; ++i) {
            const std::int64_t r = decided[i] ? i * D::vocabulary + codes[i] : D::logits;
            const LFM3Half* add = table + r * W;
            for (std::int64_t j = 0; j < W; ++j) slots[i * W + j] = LFM3Half(din[i * W + j] + add[j]);
        }
        depthPass_.predict();
        for (std::int64_t q = 0; q < D::perPass; ++q) {
            const std::int32_t c = f.order[static_cast<std::size_t>(4 * p + q)];
            if (c < 0 || c >= D::codebooks) throw LFM3AudioError::processingFailed("depth frame order");
            const LFM3Half* lrow = logits + c * D::vocabulary;
            const std::int32_t* count = history.counts.data() + c * D::vocabulary;
            const bool counted = std::int64_t(history.counts.size()) >= D::logits;
            for (std::int64_t v = 0; v < D::vocabulary; ++v) {
                float x = float(lrow[v]);
                if (penalty != 1.0f && counted && count[v] >= 1) x = (x >= 0 || std::isnan(x)) ? x / penalty : x * penalty;
                row_[v] = invT * x;
            }
            std::int32_t code = 0;
            if (sampling_.temperature == 0) {
                code = static_cast<std::int32_t>(std::max_element(row_.begin(), row_.end()) - row_.begin());
            } else {
                float threshold = -std::numeric_limits<float>::infinity();
                if (useTopK) {
                    for (std::int64_t v = 0; v < D::vocabulary; ++v)
                        selection_[v] = std::isnan(row_[v]) ? -std::numeric_limits<float>::infinity() : row_[v];
                    threshold = kthLargest(selection_.data(), D::vocabulary, sampling_.topK);
                }
                const LFM3Half* noise = f.noise.data() + c * D::vocabulary;
                float best = -std::numeric_limits<float>::infinity();
                for (std::int64_t v = 0; v < D::vocabulary; ++v) {
                    if (!(row_[v] >= threshold)) continue;
                    const float score = row_[v] + float(noise[v]);
                    if (score > best) {
                        best = score;
                        code = static_cast<std::int32_t>(v);
                    }
                }
            }
            codes[c] = code;
            decided[c] = true;
        }
    }
    return codes;
}

}  // namespace zov::speech
