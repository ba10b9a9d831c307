#include "speech/asr/lfm3/backbone.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/base/outside_input.hpp"

namespace zov::speech {

namespace cm = platform::coreml;

namespace {

constexpr float kHiddenMask = -30000.0f;

LFM3AudioRope ropeOf(const LFM3AudioPackConfig& c, const char* name, const cm::DescribedMemory& memory) {
    if (c.rope.empty() || !c.rope.count("full") || !c.rope.count("sliding"))
        throw LFM3AudioError::invalidModel("pack config has no RoPE tables");
    const auto& r = c.rope.at(name);
    try {
        return LFM3AudioRope(r.theta, r.pairs, c.headDim,
                             memory.allocator<float>(std::string("the ") + name + " RoPE table (\"head_dim\")"));
    } catch (const cm::MLModelDescriptionError& e) {
        throw LFM3AudioError::invalidModel(e.what());
    }
}

// What config.json sizes before the stages are loaded: the two RoPE tables
// (head_dim / 2 inverse frequencies each), and for each call, the rows the
// backbone writes into its inputs, whose sizes must not leave 64 bits.
const LFM3AudioPackConfig& accounted(const LFM3AudioPackConfig& c, cm::DescribedMemory& memory) {
    memory.chargeTo(c.source);
    try {
        // The masks count slots back from each row by these.
        for (const auto& [field, value] : {std::pair<const char*, std::int64_t>{"fifo_len", c.fifoLen},
                                           {"sliding_window", c.slidingWindow}})
            if (value < 0)
                throw cm::MLModelDescriptionError("model description " + c.source + " gives \"" + field + "\" " +
                                                  std::to_string(value) + ", below 0");
        memory.addBytes("the RoPE tables (\"head_dim\")", {std::max<std::int64_t>(c.headDim / 2, 0)},
                        sizeof(float), 2);
        for (const auto& plan : c.callPlans()) {
            const auto q = plan.q;
            const auto window = checkedAdd(c.fifoLen, q);
            const std::pair<const char*, std::optional<std::int64_t>> sizes[] = {
                {"\"q\" x \"hidden_size\"", checkedMultiply(q, c.hiddenSize)},
                {"\"q\" x \"head_dim\"", checkedMultiply(q, c.headDim)},
                {"\"q\" x (\"fifo_len\" + \"q\")", window ? checkedMultiply(q, *window) : std::nullopt},
            };
            for (const auto& [what, n] : sizes)
                if (!n) throw cm::MLModelDescriptionError("model description " + c.source + " gives " + what +
                                                          " a size beyond 64 bits (\"q\" " + std::to_string(q) + ")");
        }
    } catch (const cm::MLModelDescriptionError& e) {
        throw LFM3AudioError::invalidModel(e.what());
    }
    return c;
}

// A half-float array the backbone writes `need` elements into; a model that
// declares it smaller (or of another type) is refused before anything is written.
cm::Float16* halfArray(const cm::MLMultiArray& a, const std::string& name, std::int64_t need) {
    if (a.dataType() != cm::MLMultiArrayDataType::float16 || !a.isDense() || a.count() < need)
        throw LFM3AudioError::invalidModel(name + " holds " + std::to_string(a.count()) + " values, " +
                                           std::to_string(need) + " needed");
    return a.data<cm::Float16>();
}

// The values `q` rows of `width` take, refused when the product leaves 64 bits.
std::int64_t rows(std::int64_t q, std::int64_t width, const std::string& name) {
    const auto n = checkedMultiply(q, width);
    if (!n) throw LFM3AudioError::invalidModel(name + ": " + std::to_string(q) + " rows of " + std::to_string(width) +
                                               " values leave 64 bits");
    return *n;
}

// Runs `charge`; when it throws, the account is put back as it was.
template <class F>
void wholeOrNothing(cm::DescribedMemory& memory, F&& charge) {
    const cm::DescribedMemory before = memory;
    try {
        charge();
    } catch (...) {
        memory = before;
        throw;
    }
}

const cm::MLMultiArray* find(const LFM3AudioArrays::Arrays& arrays, const char* name) {
    auto it = arrays.find(name);
    return it == arrays.end() ? nullptr : &it->second;
}

}  // namespace

struct LFM3AudioCoreMLBackbone::Stage {
    cm::MLModel model;
    std::unique_ptr<LFM3AudioInputs> inputs;
    cm::MLPredictionOptions options;
    LFM3AudioArrays::Arrays outputs;
};

struct LFM3AudioCoreMLBackbone::Function {
    std::int64_t q = 0;
    std::int64_t span = 0;
    std::vector<Stage> stages;
    LFM3AudioArrays::Arrays shared;
    std::optional<std::vector<LFM3AudioStageModel>> pending;
};

LFM3AudioCoreMLBackbone::LFM3AudioCoreMLBackbone(LFM3AudioPackConfig config, LFM3AudioEmbeddingTable embedding,
                                                 const std::map<std::string, LFM3AudioStageModel>& stageModels,
                                                 cm::MLModel head, cm::DescribedMemory& memory)
    : config_(std::move(config)),
      embedding_(std::move(embedding)),
      ropeFull_(ropeOf(accounted(config_, memory), "full", memory)),
      ropeSliding_(ropeOf(config_, "sliding", memory)),
      head_(std::move(head)),
      memory_(memory) {
    for (const auto& plan : config_.callPlans()) {
        std::vector<LFM3AudioStageModel> sources;
        for (std::size_t i = 0; i < plan.calls.size(); ++i) {
            auto it = stageModels.find(std::to_string(i) + ":" + plan.calls[i]);
            if (it == stageModels.end())
                throw LFM3AudioError::modelNotFound("backbone stage " + std::to_string(i) + " function " +
                                                    plan.calls[i]);
            sources.push_back(it->second);
        }
        auto f = std::make_shared<Function>();
        f->q = plan.q;
        f->span = plan.span;
        const bool deferred = std::any_of(sources.begin(), sources.end(), [](const LFM3AudioStageModel& s) {
            return std::holds_alternative<std::function<cm::MLModel()>>(s);
        });
        f->pending = std::move(sources);
        if (!deferred) build(*f);
        functions_[plan.q].push_back(std::move(f));
    }
    if (!functions_.count(1)) throw LFM3AudioError::invalidModel("pack has no decode function");
    for (auto& [q, list] : functions_)
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->span < b->span; });
    buckets_ = config_.prefill.buckets;
    std::sort(buckets_.begin(), buckets_.end(), std::greater<>());
    buckets_.erase(std::unique(buckets_.begin(), buckets_.end()), buckets_.end());

    LFM3AudioArrays::describeMemory(memory_, head_, 1, 1, 0);
    memory_.chargeTo(config_.source);
    try {
        memory_.add("\"rp\" of \"vocab_size\" values", {1, 1, config_.vocabSize}, cm::MLMultiArrayDataType::float16);
    } catch (const cm::MLModelDescriptionError& e) {
        throw LFM3AudioError::invalidModel(e.what());
    }
    auto headArrays = LFM3AudioArrays::zeroInputs(head_.modelDescription());
    headHidden_ = LFM3AudioArrays::require(headArrays, "h");
    headArrays["rp"] = LFM3AudioArrays::float16({1, 1, config_.vocabSize}, 0);
    headInputs_ = std::make_unique<LFM3AudioInputs>(headArrays);
    headOutputs_ = LFM3AudioArrays::outputBackings(head_.modelDescription());
    headOptions_.outputBackings = headOutputs_;
    states_ = makeStates();
}

LFM3AudioCoreMLBackbone::~LFM3AudioCoreMLBackbone() = default;

void LFM3AudioCoreMLBackbone::build(Function& f) {
    if (!f.pending) return;
    // A refused or failed build leaves the account as it found it, so a retry
    // charges the stages once, not once more per attempt.
    wholeOrNothing(memory_, [&] { buildStages(f); });
}

void LFM3AudioCoreMLBackbone::buildStages(Function& f) {
    std::vector<cm::MLModel> models;
    for (const auto& s : *f.pending) {
        if (auto* m = std::get_if<cm::MLModel>(&s)) models.push_back(*m);
        else models.push_back(std::get<std::function<cm::MLModel()>>(s)());
    }
    for (const auto& m : models) LFM3AudioArrays::describeMemory(memory_, m, 1, 1, 0);
    LFM3AudioArrays::Arrays shared;
    for (const auto& m : models)
        for (auto& [name, array] : LFM3AudioArrays::zeroInputs(m.modelDescription())) shared.emplace(name, array);
    std::vector<Stage> stages;
    for (const auto& m : models) {
        Stage s;
        s.model = m;
        LFM3AudioArrays::Arrays mine;
        for (const auto& in : m.modelDescription().inputs)
            if (auto it = shared.find(in.name); it != shared.end()) mine[in.name] = it->second;
        s.inputs = std::make_unique<LFM3AudioInputs>(mine);
        s.outputs = LFM3AudioArrays::outputBackings(m.modelDescription());
        s.options.outputBackings = s.outputs;
        stages.push_back(std::move(s));
    }
    f.stages = std::move(stages);
    f.shared = std::move(shared);
    f.pending.reset();
}

bool LFM3AudioCoreMLBackbone::isBuilt(std::int64_t q) const {
    auto it = functions_.find(q);
    if (it == functions_.end()) return false;
    return std::all_of(it->second.begin(), it->second.end(), [](const auto& f) { return !f->pending; });
}

std::vector<cm::MLState> LFM3AudioCoreMLBackbone::makeStates() {
    auto it = functions_.find(1);
    if (it == functions_.end() || it->second.empty()) throw LFM3AudioError::invalidModel("no decode function");
    Function& f = *it->second.front();
    build(f);
    // A reset makes the new states before the old ones go.
    if (!statesCounted_) {
        wholeOrNothing(memory_, [&] {
            for (const auto& s : f.stages) LFM3AudioArrays::describeMemory(memory_, s.model, 0, 0, 2);
        });
    }
    statesCounted_ = true;
    std::vector<cm::MLState> states;
    for (const auto& s : f.stages) states.push_back(s.model.makeState());
    return states;
}

void LFM3AudioCoreMLBackbone::reset() {
    auto states = makeStates();
    states_ = std::move(states);
    slot_ = 0;
    nPad_ = 0;
    callLog_.clear();
}

void LFM3AudioCoreMLBackbone::prepare(std::int64_t rows) {
    auto it = functions_.find(rows);
    if (it == functions_.end()) return;
    for (auto& f : it->second) build(*f);
}

LFM3AudioCoreMLBackbone::Function& LFM3AudioCoreMLBackbone::functionFor(std::int64_t q) {
    const std::int64_t needed = slot_ + q;
    auto it = functions_.find(q);
    if (it == functions_.end()) throw LFM3AudioError::contextFull(needed, 0);
    for (auto& f : it->second)
        if (f->span >= needed) {
            build(*f);
            return *f;
        }
    throw LFM3AudioError::contextFull(needed, it->second.empty() ? 0 : it->second.back()->span);
}

cm::MLMultiArray LFM3AudioCoreMLBackbone::call(const LFM3AudioChunk& chunk, const FillStep& fill) {
    Function& f = functionFor(chunk.q);
    const std::int64_t q = chunk.q, H = config_.hiddenSize, start = chunk.slotStart;
    if (chunk.nPad > 0) {
        if (start != 0) throw LFM3AudioError::processingFailed("padding after slot 0");
        nPad_ = chunk.nPad;
    }
    if (f.stages.empty()) throw LFM3AudioError::invalidModel("function has no stages");
    auto& shared = f.shared;

    // Every size is checked before anything is written.
    const cm::MLMultiArray x = LFM3AudioArrays::require(shared, "x");
    LFM3Half* xs = halfArray(x, "x", rows(q, H, "x"));
    struct Table {
        const LFM3AudioRope* rope;
        cm::Float16* cos;
        cm::Float16* sin;
    };
    std::vector<Table> tables;
    for (auto [rope, c, s] : {std::tuple{&ropeFull_, "cos_g", "sin_g"}, std::tuple{&ropeSliding_, "cos_s", "sin_s"}}) {
        const auto* ca = find(shared, c);
        const auto* sa = find(shared, s);
        if (!ca || !sa || rope->headDim < 2) continue;
        tables.push_back({rope, halfArray(*ca, c, rows(q, rope->headDim, c)), halfArray(*sa, s, rows(q, rope->headDim, s))});
    }
    cm::Float16* maskG = nullptr;
    std::int64_t K = 0;
    if (const auto* m = find(shared, "mask_g")) {
        if (m->shape().size() < 4) throw LFM3AudioError::invalidModel("mask_g has fewer than 4 dimensions");
        K = m->shape()[3];
        maskG = halfArray(*m, "mask_g", rows(q, K, "mask_g"));
    }
    const std::int64_t F = config_.fifoLen;
    const auto window = checkedAdd(F, q);
    if (!window) throw LFM3AudioError::invalidModel(config_.source + ": \"fifo_len\" + \"q\" leaves 64 bits");
    const std::int64_t W = *window;
    cm::Float16* maskS = nullptr;
    if (const auto* m = find(shared, "mask_s")) maskS = halfArray(*m, "mask_s", rows(q, W, "mask_s"));
    const cm::MLMultiArray* writePos = find(shared, "write_pos");
    if (writePos && writePos->count() < 1) throw LFM3AudioError::invalidModel("write_pos holds no value");
    cm::Float16* onehot = nullptr;
    std::int64_t onehotCount = 0;
    if (const auto* o = find(shared, "onehot")) {
        onehot = halfArray(*o, "onehot", start + 1);
        onehotCount = o->count();
    }

    std::fill_n(xs, chunk.nPad * H, cm::Float16(0));
    fill(xs + chunk.nPad * H, q - chunk.nPad);
    for (const auto& t : tables) {
        const std::int64_t D = t.rope->headDim;
        for (std::int64_t i = 0; i < q; ++i) t.rope->fillRow(start - nPad_ + i, t.cos + i * D, t.sin + i * D);
    }
    const cm::Float16 visible(0.0f), hidden(kHiddenMask);
    const std::int64_t P = nPad_;
    if (maskG)
        for (std::int64_t i = 0; i < q; ++i) {
            const std::int64_t s = start + i;
            for (std::int64_t k = 0; k < K; ++k) {
                const bool ok = k <= s && !(P > 0 && s >= P && k < P);
                maskG[i * K + k] = ok ? visible : hidden;
            }
        }
    if (maskS) {
        const std::int64_t S = config_.slidingWindow;
        for (std::int64_t i = 0; i < q; ++i) {
            const std::int64_t s = start + i;
            for (std::int64_t j = 0; j < W; ++j) {
                const std::int64_t e = start + j - F;
                bool ok = e >= 0 && e <= s && e > s - S;
                if (ok && P > 0) ok = (s < P) == (e < P);
                maskS[i * W + j] = ok ? visible : hidden;
            }
        }
    }
    if (writePos) (*writePos)[0] = double(start);
    if (onehot) {
        std::fill_n(onehot, onehotCount, cm::Float16(0));
        onehot[start] = cm::Float16(1.0f);
    }

    for (std::size_t i = 0; i < f.stages.size(); ++i) {
        Stage& st = f.stages[i];
        if (i > 0) st.inputs->set(LFM3AudioArrays::require(f.stages[i - 1].outputs, "h"), "x");
        st.model.prediction(*st.inputs, states_.at(i), st.options);
    }
    slot_ = start + q;
    callLog_.emplace_back(q, f.span);
    return LFM3AudioArrays::require(f.stages.back().outputs, "h");
}

std::int32_t LFM3AudioCoreMLBackbone::greedy(const LFM3Half* row, const std::set<std::int32_t>& suppress) {
    const std::int64_t H = config_.hiddenSize;
    std::memcpy(halfArray(headHidden_, "h", H), row, static_cast<std::size_t>(H) * sizeof(LFM3Half));
    head_.prediction(*headInputs_, headOptions_);
    const auto values = LFM3AudioArrays::require(headOutputs_, "topk_v");
    const auto indices = LFM3AudioArrays::require(headOutputs_, "topk_i");
    const std::int64_t chunks = values.shape().size() == 3 ? std::max<std::int64_t>(values.shape()[1], 1) : 1;
    const std::int64_t per = values.count() / chunks;
    const std::int64_t width = config_.topk ? config_.topk->chunkSize : config_.vocabSize;
    float best = -std::numeric_limits<float>::infinity();
    std::optional<std::int32_t> chosen;
    for (std::int64_t c = 0; c < chunks; ++c)
        for (std::int64_t m = 0; m < per; ++m) {
            const std::int64_t at = c * per + m;
            if (at >= indices.count()) break;
            const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(c * width) +
                                                      static_cast<std::uint32_t>(indices[at].int32Value()));
            const float score = values[at].floatValue();
            if (score > best && !suppress.count(id)) {
                best = score;
                chosen = id;
            }
        }
    if (!chosen) throw LFM3AudioError::processingFailed("head returned no candidate");
    return *chosen;
}

std::int64_t lfm3AudioRowCount(const LFM3AudioRows& rows, std::int64_t H) {
    if (auto* t = std::get_if<LFM3AudioRows::Tokens>(&rows.value)) return static_cast<std::int64_t>(t->ids.size());
    if (auto* e = std::get_if<LFM3AudioRows::Embeddings>(&rows.value))
        return H > 0 ? static_cast<std::int64_t>(e->values.size()) / H : 0;
    return static_cast<std::int64_t>(std::get<LFM3AudioRows::TokensWithAudio>(rows.value).ids.size());
}

void lfm3AudioWriteRows(const LFM3AudioRows& rows, const LFM3AudioEmbeddingTable& embedding, std::int64_t H,
                        std::int64_t first, std::int64_t count, std::int64_t& usedAudio, LFM3Half* x) {
    const std::size_t rowBytes = static_cast<std::size_t>(H) * sizeof(LFM3Half);
    for (std::int64_t r = 0; r < count; ++r) {
        LFM3Half* dst = x + r * H;
        const std::int64_t k = first + r;
        if (auto* t = std::get_if<LFM3AudioRows::Tokens>(&rows.value)) {
            embedding.gather(t->ids[static_cast<std::size_t>(k)], dst);
        } else if (auto* e = std::get_if<LFM3AudioRows::Embeddings>(&rows.value)) {
            if (static_cast<std::int64_t>(e->values.size()) < (first + count) * H)
                throw LFM3AudioError::processingFailed("row overflow");
            std::memcpy(dst, e->values.data() + k * H, rowBytes);
        } else {
            const auto& a = std::get<LFM3AudioRows::TokensWithAudio>(rows.value);
            const auto id = a.ids[static_cast<std::size_t>(k)];
            if (id == a.placeholder) {
                if (static_cast<std::int64_t>(a.audio.size()) < (usedAudio + 1) * H)
                    throw LFM3AudioError::processingFailed("more placeholders than audio rows");
                std::memcpy(dst, a.audio.data() + usedAudio * H, rowBytes);
                ++usedAudio;
            } else {
                embedding.gather(id, dst);
            }
        }
    }
}

LFM3AudioFeedResult LFM3AudioCoreMLBackbone::feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) {
    const std::int64_t H = config_.hiddenSize;
    const std::int64_t n = lfm3AudioRowCount(rows, H);
    if (n <= 0) throw LFM3AudioError::processingFailed("empty feed");
    const auto plan = LFM3AudioPrefill::plan(n, buckets_, slot_ == 0 && config_.prefill.padFirst, slot_);
    if (plan.empty()) throw LFM3AudioError::processingFailed("no backbone call");

    std::int64_t consumed = 0, usedAudio = 0;
    auto fill = [&](LFM3Half* x, std::int64_t count) {
        lfm3AudioWriteRows(rows, embedding_, H, consumed, count, usedAudio, x);
    };
    cm::MLMultiArray last;
    std::int64_t lastQ = 0;
    for (const auto& chunk : plan) {
        last = call(chunk, fill);
        consumed += chunk.q - chunk.nPad;
        lastQ = chunk.q;
    }
    const LFM3Half* row = halfArray(last, "h", lastQ * H) + (lastQ - 1) * H;
    LFM3AudioFeedResult result;
    if (want.wantsHidden) result.hidden.assign(row, row + H);
    else result.token = greedy(row, want.suppress);
    return result;
}

}  // namespace zov::speech
