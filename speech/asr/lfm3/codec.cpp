#include "speech/asr/lfm3/codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/blas/blas.hpp"

namespace zov::speech {

namespace cm = platform::coreml;

LFM3AudioOverlapAdd::LFM3AudioOverlapAdd(const std::vector<float>& window, std::int64_t maxRows)
    : maxRows_(maxRows), n_(static_cast<std::int64_t>(window.size())) {
    windowSquared_.resize(window.size());
    for (std::size_t i = 0; i < window.size(); ++i) windowSquared_[i] = window[i] * window[i];
    const auto size = static_cast<std::size_t>(std::max((maxRows - 1) * hop + n_, tail));
    audio_.assign(size, 0.0f);
    envelope_.assign(size, 0.0f);
    audioTail_.assign(tail, 0.0f);
    envelopeTail_.assign(tail, 0.0f);
}

std::vector<float> LFM3AudioOverlapAdd::add(const float* frames, std::int64_t rows, bool finalize) {
    if (rows > maxRows_)
        throw LFM3AudioError::processingFailed("overlap-add of " + std::to_string(rows) + " rows (max " +
                                               std::to_string(maxRows_) + ")");
    // The tail goes in first and rows follow in order, so every sum is formed
    // in the same order however the stream was cut into calls: equal codes
    // give equal bytes.
    std::int64_t T = 0;
    if (rows <= 0) {
        if (!(finalize && started_ && hasTail_)) return {};
        T = tail;
    } else {
        T = (rows - 1) * hop + n_;
    }
    std::fill_n(audio_.begin(), T, 0.0f);
    std::fill_n(envelope_.begin(), T, 0.0f);
    if (hasTail_) {
        std::copy_n(audioTail_.begin(), tail, audio_.begin());
        std::copy_n(envelopeTail_.begin(), tail, envelope_.begin());
    }
    for (std::int64_t r = 0; r < rows; ++r) {
        float* a = audio_.data() + r * hop;
        float* e = envelope_.data() + r * hop;
        const float* f = frames + r * n_;
        for (std::int64_t i = 0; i < n_; ++i) {
            a[i] += f[i];
            e[i] += windowSquared_[static_cast<std::size_t>(i)];
        }
    }
    std::int64_t s = 0;
    if (!started_) {
        started_ = true;
        s = lead;
    }
    std::int64_t L = 0;
    if (finalize) {
        hasTail_ = false;
        L = T - lead - s;
    } else {
        std::copy_n(audio_.begin() + (T - tail), tail, audioTail_.begin());
        std::copy_n(envelope_.begin() + (T - tail), tail, envelopeTail_.begin());
        hasTail_ = true;
        L = T - tail - s;
    }
    if (L <= 0) return {};
    std::vector<float> out(static_cast<std::size_t>(L));
    for (std::int64_t i = 0; i < L; ++i) out[i] = audio_[s + i] / envelope_[s + i];
    return out;
}

struct LFM3AudioCodecWorker::Function {
    Function(const cm::MLModel& model, cm::DescribedMemory& memory) : bound(model, 2, memory) {}
    LFM3AudioBoundModel bound;
    bool steadyMask = false;
};

LFM3AudioCodecWorker::LFM3AudioCodecWorker(const std::map<std::int64_t, cm::MLModel>& models,
                                           const LFM3AudioCodecHead& head, cm::DescribedMemory& memory)
    : head_(head) {
    for (const auto& [key, model] : models) {
        functions_[key] = std::make_unique<Function>(model, memory);
    }
    auto one = functions_.find(1);
    if (one == functions_.end()) throw LFM3AudioError::modelNotFound("CodecDecoder function f1");
    state_ = LFM3AudioCarriedState(one->second->bound.inputs());

    static constexpr std::int64_t levels[4] = {8, 7, 6, 6}, places[4] = {1, 8, 56, 336};
    fsq_.resize(2016 * 4);
    for (std::int64_t j = 0; j < 2016; ++j)
        for (int d = 0; d < 4; ++d) {
            const std::int64_t q = (j / places[d]) % levels[d], h = levels[d] / 2;
            fsq_[static_cast<std::size_t>(4 * j + d)] = float(q - h) / float(h);
        }
    const std::int64_t R = rowsPerFrame * functions_.rbegin()->first;
    const auto r = static_cast<std::size_t>(R);
    scratch_.latents.assign(r * 512, 0.0f);
    scratch_.projected.assign(r * 1282, 0.0f);
    scratch_.spectrum.assign(r * 1282, 0.0f);
    scratch_.magnitude.assign(641, 0.0f);
    scratch_.sine.assign(641, 0.0f);
    scratch_.cosine.assign(641, 0.0f);
    scratch_.frames.assign(r * 1280, 0.0f);
    overlapAdd_ = std::make_unique<LFM3AudioOverlapAdd>(head_.window, R);
}

LFM3AudioCodecWorker::~LFM3AudioCodecWorker() = default;

std::int64_t LFM3AudioCodecWorker::decodedRows() const {
    std::lock_guard lock(mutex_);
    return decodedRows_;
}

void LFM3AudioCodecWorker::reset() {
    std::lock_guard lock(mutex_);
    state_.reset();
    decodedRows_ = 0;
    for (auto& [key, f] : functions_) f->steadyMask = false;
    overlapAdd_->restart();
}

std::vector<float> LFM3AudioCodecWorker::push(const std::vector<LFM3AudioFrameCodes>& frames, bool finalize) {
    std::lock_guard lock(mutex_);
    if (frames.empty()) {
        if (!finalize) return {};
        return overlapAdd_->add(scratch_.frames.data(), 0, true);
    }
    std::vector<float> out;
    std::size_t i = 0;
    while (i < frames.size()) {
        const auto r = static_cast<std::int64_t>(frames.size() - i);
        std::int64_t take = 1;
        if (r >= 25 && functions_.count(25)) take = 25;
        else if (r <= 3) take = 1;
        else take = functions_.count(4) ? 4 : 1;
        const bool last = i + static_cast<std::size_t>(take) == frames.size();
        auto samples = decode(frames, i, take, last && finalize);
        out.insert(out.end(), samples.begin(), samples.end());
        i += static_cast<std::size_t>(take);
    }
    return out;
}

std::vector<float> LFM3AudioCodecWorker::decode(const std::vector<LFM3AudioFrameCodes>& frames, std::size_t from,
                                                std::int64_t N, bool finalize) {
    auto it = functions_.find(N);
    if (it == functions_.end()) throw LFM3AudioError::modelNotFound("CodecDecoder function f" + std::to_string(N));
    Function& f = *it->second;
    const std::int64_t o = rowsPerFrame * N, C = cachedRows;

    const auto lat = LFM3AudioArrays::require(f.bound.inputs(), "lat48");
    if (lat.dataType() != cm::MLMultiArrayDataType::float16 || lat.count() != N * 48)
        throw LFM3AudioError::invalidModel("codec lat48 holds " + std::to_string(lat.count()) + " values");
    auto* l = lat.data<LFM3Half>();
    for (std::int64_t i = 0; i < N; ++i) {
        const auto& codes = frames[from + static_cast<std::size_t>(i)];
        for (std::int64_t j = 0; j < 12; ++j) {
            const std::int64_t code = j < std::int64_t(codes.size()) ? codes[static_cast<std::size_t>(j)] : -1;
            if (code < 0 || code > 2015) throw LFM3AudioError::processingFailed("codec code " + std::to_string(code));
            for (int d = 0; d < 4; ++d) l[i * 48 + 4 * j + d] = LFM3Half(fsq_[static_cast<std::size_t>(4 * code + d)]);
        }
    }

    const std::int64_t m = decodedRows_;
    if (!(m >= C && f.steadyMask)) {
        const auto mask = LFM3AudioArrays::require(f.bound.inputs(), "mask");
        const std::int64_t width = o + C;
        if (mask.dataType() != cm::MLMultiArrayDataType::float16 || mask.count() != o * width)
            throw LFM3AudioError::invalidModel("codec mask holds " + std::to_string(mask.count()) + " values");
        auto* mk = mask.data<LFM3Half>();
        const std::int64_t c = std::min(m, C);
        for (std::int64_t r = 0; r < o; ++r) {
            const std::int64_t p = c + r;
            for (std::int64_t k = 0; k < width; ++k) {
                const std::int64_t q = k <= C - 1 ? c - C + k : c + (k - C);
                const bool ok = q >= 0 && q <= p && q > p - 30;
                mk[r * width + k] = LFM3Half(ok ? 0.0f : -30000.0f);
            }
        }
        f.steadyMask = m > C - 1;
    }

    const auto& outs = state_.run(f.bound);
    decodedRows_ += o;

    const auto hidden = LFM3AudioArrays::require(outs, "hidden");
    if (hidden.dataType() != cm::MLMultiArrayDataType::float16 || hidden.count() < o * 512)
        throw LFM3AudioError::invalidModel("codec hidden holds " + std::to_string(hidden.count()) + " values");
    synthesisFrames(hidden.data<LFM3Half>(), o);
    return overlapAdd_->add(scratch_.frames.data(), o, finalize);
}

// Products run one frame (6 rows) at a time, so a frame's samples do not
// depend on how many frames were decoded together.
void LFM3AudioCodecWorker::synthesisFrames(const LFM3Half* hidden, std::int64_t o) {
    auto& s = scratch_;
    for (std::int64_t i = 0; i < o * 512; ++i) s.latents[i] = float(hidden[i]);
    for (std::int64_t r = 0; r < o; ++r) std::copy_n(head_.linearBias.begin(), 1282, s.projected.begin() + r * 1282);
    for (std::int64_t b = 0; b < o; b += rowsPerFrame) {
        const int m = int(std::min(rowsPerFrame, o - b));
        blas::sgemm(blas::Transpose::no, blas::Transpose::yes, m, 1282, 512, 1.0f, s.latents.data() + b * 512, 512,
                    head_.linearWeight.data(), 512, 1.0f, s.projected.data() + b * 1282, 1282);
    }
    for (std::int64_t r = 0; r < o; ++r) {
        const float* p = s.projected.data() + r * 1282;
        float* sp = s.spectrum.data() + r * 1282;
        for (int i = 0; i < 641; ++i) {
            s.magnitude[i] = std::exp(p[i]);
            s.sine[i] = std::sin(p[641 + i]);
            s.cosine[i] = std::cos(p[641 + i]);
        }
        for (int i = 0; i < 641; ++i) {
            sp[i] = s.magnitude[i] * s.cosine[i];
            sp[641 + i] = s.magnitude[i] * s.sine[i];
        }
    }
    for (std::int64_t b = 0; b < o; b += rowsPerFrame) {
        const int m = int(std::min(rowsPerFrame, o - b));
        blas::sgemm(blas::Transpose::no, blas::Transpose::no, m, 1280, 1282, 1.0f, s.spectrum.data() + b * 1282, 1282,
                    head_.basis.data(), 1280, 0.0f, s.frames.data() + b * 1280, 1280);
    }
}

void LFM3AudioFrameQueue::push(LFM3AudioFrameCodes frame) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(frame));
    ready_.notify_all();
}

void LFM3AudioFrameQueue::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    ready_.notify_all();
}

std::optional<std::vector<LFM3AudioFrameCodes>> LFM3AudioFrameQueue::next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !pending_.empty() || finished_; });
    if (pending_.empty()) return std::nullopt;
    return std::exchange(pending_, {});
}

}  // namespace zov::speech
