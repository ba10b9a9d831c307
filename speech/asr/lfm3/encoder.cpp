#include "speech/asr/lfm3/encoder.hpp"

#include <algorithm>
#include <cstring>

namespace zov::speech {

namespace cm = platform::coreml;

namespace {
constexpr std::int64_t kBins = LFM3AudioMelBuffer::bins;
constexpr float kEncoderHidden = -30000.0f;
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }
}  // namespace

LFM3AudioEncoderPlanner::LFM3AudioEncoderPlanner(std::int64_t tokensPerCall, std::int64_t fifo, std::int64_t window)
    : n_(tokensPerCall), fifo_(fifo), window_(window) {}

std::vector<float> LFM3AudioEncoderPlanner::stageMask(std::int64_t n, int shift, bool first, std::int64_t length) {
    const std::int64_t size = shift == 1 ? 4 * n + 4 : 2 * n + 2;
    std::vector<float> m(static_cast<std::size_t>(size), 0.0f);
    const std::int64_t start = first ? (8 >> shift) : 0;
    const std::int64_t count = ceilDiv(length, std::int64_t(1) << shift);
    for (std::int64_t i = start; i < std::min(size, start + count); ++i) m[static_cast<std::size_t>(i)] = 1.0f;
    return m;
}

LFM3AudioEncoderCall LFM3AudioEncoderPlanner::makeCall(const LFM3AudioMelBuffer& frames, bool isFinal) {
    const std::int64_t c = frames.frames, cols = 8 * n_ + 8;
    LFM3AudioEncoderCall call;
    call.isFinal = isFinal;
    call.mel.assign(static_cast<std::size_t>(kBins * cols), 0.0f);
    for (std::int64_t b = 0; b < kBins; ++b) {
        float* row = call.mel.data() + b * cols;
        if (context_) std::copy_n(context_->data() + b * 8, 8, row);
        std::copy_n(frames.data.data() + b * c, c, row + 8);
    }
    const bool first = !context_;
    const std::int64_t length = first ? c : c + 8;
    call.m1 = stageMask(n_, 1, first, length);
    call.m2 = stageMask(n_, 2, first, length);
    call.outputRows = isFinal ? ceilDiv(c, 8) : c / 8;
    call.mask.assign(static_cast<std::size_t>(n_ * (n_ + fifo_)), kEncoderHidden);
    const std::int64_t valid = std::min(fifo_, tokens_);
    for (std::int64_t j = 0; j < n_; ++j)
        for (std::int64_t k = 0; k < n_ + fifo_; ++k) {
            const std::int64_t u = valid + j, v = k - fifo_ + valid;
            if (v >= 0 && v <= u && u - v < window_) call.mask[static_cast<std::size_t>(j * (n_ + fifo_) + k)] = 0.0f;
        }
    if (call.outputRows >= 1) {
        std::vector<float> ctx(static_cast<std::size_t>(kBins * 8), 0.0f);
        const std::int64_t from = 8 * call.outputRows - 8;
        for (std::int64_t b = 0; b < kBins; ++b)
            for (std::int64_t t = 0; t < 8; ++t)
                if (from + t < c) ctx[static_cast<std::size_t>(b * 8 + t)] = frames.data[static_cast<std::size_t>(b * c + from + t)];
        context_ = std::move(ctx);
    }
    tokens_ += call.outputRows;
    return call;
}

std::vector<LFM3AudioEncoderCall> LFM3AudioEncoderPlanner::push(const LFM3AudioMelBuffer& frames, bool isFinal) {
    std::vector<LFM3AudioEncoderCall> calls;
    if (finished_) return calls;
    pending_.append(frames);
    const std::int64_t s = 8 * n_;
    while (pending_.frames >= s && !(isFinal && pending_.frames == s)) {
        calls.push_back(makeCall(pending_.columns(0, s), false));
        pending_ = pending_.columns(s, pending_.frames);
    }
    if (!isFinal) return calls;
    if (pending_.frames > 0 || calls.empty()) calls.push_back(makeCall(pending_, true));
    pending_ = {};
    finished_ = true;
    return calls;
}

LFM3AudioCoreMLEncoder::LFM3AudioCoreMLEncoder(const std::map<std::int64_t, cm::MLModel>& models,
                                               cm::DescribedMemory& memory) {
    if (models.empty()) throw LFM3AudioError::modelNotFound("AudioEncoder functions");
    for (const auto& [size, model] : models) {
        LFM3AudioBoundModel f(model, 2, memory);
        for (const char* name : {"mel", "m1", "m2", "mask", "conv", "k", "v"}) LFM3AudioArrays::require(f.inputs(), name);
        for (int i = 0; i < 2; ++i)
            for (const char* name : {"conv_out", "k_out", "v_out", "emb"}) LFM3AudioArrays::require(f.outputs(i), name);
        functions_.emplace(size, std::move(f));
    }
    state_ = LFM3AudioCarriedState(functions_.begin()->second.inputs());
}

std::vector<std::int64_t> LFM3AudioCoreMLEncoder::sizes() const {
    std::vector<std::int64_t> out;
    for (const auto& [n, f] : functions_) out.push_back(n);
    return out;
}

void LFM3AudioCoreMLEncoder::resetState() { state_.reset(); }

namespace {
void copyInto(const std::vector<float>& from, const cm::MLMultiArray& to) {
    if (static_cast<std::int64_t>(from.size()) != to.count())
        throw LFM3AudioError::processingFailed("encoder input size " + std::to_string(from.size()) + " vs " +
                                               std::to_string(to.count()));
    auto* out = to.data<cm::Float16>();
    for (std::size_t i = 0; i < from.size(); ++i) out[i] = static_cast<cm::Float16>(from[i]);
}
}  // namespace

void LFM3AudioCoreMLEncoder::run(const std::vector<LFM3AudioEncoderCall>& calls, std::int64_t n,
                                 std::vector<LFM3Half>& rows) {
    auto it = functions_.find(n);
    if (it == functions_.end()) throw LFM3AudioError::modelNotFound("AudioEncoder function n" + std::to_string(n));
    LFM3AudioBoundModel& f = it->second;
    for (const auto& call : calls) {
        copyInto(call.mel, f.inputs().at("mel"));
        copyInto(call.m1, f.inputs().at("m1"));
        copyInto(call.m2, f.inputs().at("m2"));
        copyInto(call.mask, f.inputs().at("mask"));
        const auto& emb = state_.run(f).at("emb");
        const std::int64_t values = call.outputRows * rowWidth;
        if (emb.count() < values)
            throw LFM3AudioError::invalidModel("encoder output emb holds " + std::to_string(emb.count()) +
                                                   " values, " + std::to_string(values) + " needed");
        const auto* src = emb.data<cm::Float16>();
        rows.insert(rows.end(), src, src + values);
    }
}

std::vector<LFM3Half> LFM3AudioCoreMLEncoder::encode(const LFM3AudioMelBuffer& frames) {
    resetState();
    const std::int64_t need = ceilDiv(frames.frames, 8);
    std::vector<std::int64_t> candidates;
    for (auto s : sizes())
        if (s != 12) candidates.push_back(s);
    if (candidates.empty()) candidates = sizes();
    if (candidates.empty()) throw LFM3AudioError::modelNotFound("AudioEncoder");
    std::int64_t n = candidates.back();
    for (auto s : candidates)
        if (s >= need) {
            n = s;
            break;
        }
    LFM3AudioEncoderPlanner planner(n, 31, 32);
    auto calls = planner.push(frames, true);
    std::vector<LFM3Half> rows;
    rows.reserve(static_cast<std::size_t>(need * rowWidth));
    run(calls, n, rows);
    return rows;
}

LFM3AudioEmbeddingTable LFM3AudioEmbeddingTable::load(const std::filesystem::path& url, std::int64_t vocab,
                                                      std::int64_t hidden) {
    if (vocab < 0 || hidden < 0 || (hidden > 0 && vocab > INT64_MAX / 2 / hidden))
        throw LFM3AudioError::invalidModel("embedding shape");
    LFM3AudioEmbeddingTable t;
    t.vocab = vocab;
    t.hidden = hidden;
    t.data = LFM3AudioTables::mapped(url, vocab * hidden * 2);
    return t;
}

void LFM3AudioEmbeddingTable::gather(std::int32_t id, LFM3Half* destination) const {
    if (id < 0 || id >= vocab) throw LFM3AudioError::processingFailed("token id " + std::to_string(id) + " out of range");
    std::memcpy(destination, data.data() + static_cast<std::size_t>(id) * static_cast<std::size_t>(hidden) * 2,
                static_cast<std::size_t>(hidden) * 2);
}

}  // namespace zov::speech
