// Deterministic stand-ins for the PocketTTS models. The conditioning models
// write each conditioning row's tag (its first value) at the row's cache
// position in every layer's keys and values, so the cache shows what was
// conditioned and in what order (a voice snapshot may differ by layer). The flow-LM step reads the voice tag (the
// last row before the text) and the text (tags of 1000 and up are token ids +
// 1000) back from its cache, marks its own position in every layer, and names
// one token every two steps; its end-of-speech logit rises above -4 once every
// token has been voiced (knob "eos": "never", "exact" for exactly -4.0,
// "step:N"). A step whose layers' caches or positions disagree (one dropped,
// stale or doubled) fails. The flow decoder keeps token and voice in latent
// values 0 and 1 and the noise elsewhere; the Mimi decoder turns them into a
// tone per token with an amplitude per voice, its phase from a frame counter in
// its state, which its other state repeats. "pocket_state" does the same from
// 16-bit state buffers. See tts_tones.hpp.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/coreml/executor.hpp"
#include "tests/plugins/declared_features.hpp"
#include "tests/plugins/tts_tones.hpp"

namespace {

using namespace zov::platform::coreml;
using Inputs = std::map<std::string, MLFeatureValue>;
using Outputs = std::map<std::string, MLFeatureValue>;

constexpr long long kRow = 1024;
constexpr float kStepMark = -1.0f;
constexpr float kTokenBase = 1000.0f;

MLMultiArray in(const Inputs& inputs, const std::string& name) {
    auto it = inputs.find(name);
    if (it == inputs.end() || !it->second.multiArrayValue()) throw CoreMLError("stand-in: missing input " + name);
    return *it->second.multiArrayValue();
}
bool has(const Inputs& inputs, const std::string& name) { return inputs.count(name) > 0; }
float first(const MLMultiArray& a) { return static_cast<float>(a[0]); }

std::string knob(const MLExecutorBundle& bundle, const std::string& name) {
    const auto& m = bundle.description.metadata.creatorDefined;
    auto it = m.find(name);
    return it == m.end() ? "" : it->second;
}

// A fresh float32 array of the declared shape of output `name`.
MLMultiArray declaredOutput(const MLExecutorBundle& bundle, const std::string& name) {
    return MLMultiArray(zov::testing::standin::arrayOutput(bundle, name), MLMultiArrayDataType::float32);
}

MLMultiArray copyOf(const MLMultiArray& a) {
    MLMultiArray out(a.shape(), MLMultiArrayDataType::float32);
    copyMultiArray(a, out);
    return out;
}

int layerCount(const MLModelDescription& d, const std::string& stem) {
    int n = 0;
    while (d.input(stem + std::to_string(n)) || d.state(stem + std::to_string(n))) ++n;
    return n;
}

// What a conditioned cache says, read from the key rows of layer 0.
struct Script {
    float voice = 0;
    std::vector<int> tokens;
    int steps = 0;  // step marks since the last token
};
template <class Read>
Script readScript(Read keyAt, long long position, long long row = kRow) {
    Script s;
    bool voiceRows = true;
    for (long long p = 0; p < position; ++p) {
        const float v = keyAt(p * row);
        // The voice is the last row conditioned before the text: a snapshot's
        // tag, or a prompt's last frame after the BOS-before-voice row.
        voiceRows = voiceRows && v < kTokenBase && v != kStepMark;
        if (voiceRows) s.voice = v;
        if (v >= kTokenBase) {
            s.tokens.push_back(static_cast<int>(std::lround(v - kTokenBase)));
            s.steps = 0;
        } else if (v == kStepMark) {
            ++s.steps;
        }
    }
    return s;
}

// Every cache (all layers, keys and values) must hold the same text and step
// rows before `position` (tag and step value), since the stand-ins write
// those to all of them; a voice snapshot's rows may differ by layer.
template <class Read>
void checkCachesAgree(const std::vector<Read>& caches, long long position, long long row) {
    for (long long p = 0; p < position; ++p) {
        bool written = false;
        for (const auto& c : caches) written = written || c(p * row) >= kTokenBase || c(p * row) == kStepMark;
        if (!written) continue;
        for (std::size_t c = 1; c < caches.size(); ++c)
            for (long long v = 0; v < 2; ++v)
                if (const float a = caches[c](p * row + v), b = caches[0](p * row + v);
                    a != b && !(std::isnan(a) && std::isnan(b)))  // a first step's sequence may be NaN
                    throw CoreMLError("stand-in: cache " + std::to_string(c) + " disagrees with the first at row " +
                                      std::to_string(p));
    }
}

float eosLogit(const std::string& mode, const Script& s) {
    const bool voiced = s.steps >= 2 * static_cast<int>(s.tokens.size());
    if (mode == "never") return -10.0f;
    if (mode == "exact") return voiced ? -4.0f : -10.0f;
    if (mode.rfind("step:", 0) == 0) return s.steps >= std::stoi(mode.substr(5)) ? 0.0f : -10.0f;
    return voiced ? 0.0f : -10.0f;
}

float tokenAt(const Script& s) {
    const auto index = static_cast<std::size_t>(s.steps / 2);
    return index < s.tokens.size() ? static_cast<float>(s.tokens[index]) : -1.0f;
}

// Cache models of both layouts: conditioning and flow-LM step.
class CacheModel : public MLExecutor {
public:
    CacheModel(const MLExecutorBundle& b, bool step) : bundle_(b), step_(step) {
        split_ = layerCount(b.description, "k_cache") > 0;
        layers_ = split_ ? layerCount(b.description, "k_cache") : layerCount(b.description, "cache");
    }

    Outputs predict(const Inputs& inputs, const MLState*) override {
        Outputs out;
        const long long position = std::llround(first(in(inputs, "position0")));
        // Keys and values of every layer; a joined cache holds both halves.
        std::vector<MLMultiArray> caches;
        std::vector<long long> halves;
        for (int i = 0; i < layers_; ++i) {
            const std::string n = std::to_string(i);
            if (std::llround(first(in(inputs, "position" + n))) != position)
                throw CoreMLError("stand-in: layer " + n + " is at another position");
            if (split_) {
                MLMultiArray k = copyOf(in(inputs, "k_cache" + n)), v = copyOf(in(inputs, "v_cache" + n));
                out["new_k_cache" + n] = k;
                out["new_v_cache" + n] = v;
                caches.insert(caches.end(), {k, v});
                halves.insert(halves.end(), {0, 0});
            } else {
                MLMultiArray kv = copyOf(in(inputs, "cache" + n));
                out["new_cache_" + std::to_string(2 * i + 1)] = kv;
                caches.insert(caches.end(), {kv, kv});
                halves.insert(halves.end(), {0, kv.count() / 2});
            }
        }
        // Each cache (a joined one's half) holds this many values; a row past it is refused.
        auto inside = [&](std::size_t c, long long at) {
            const long long size = split_ ? caches[c].count() : caches[c].count() / 2;
            if (at < 0 || at >= size) throw CoreMLError("stand-in: position " + std::to_string(position) + " is past the cache");
            return halves[c] + at;
        };
        auto write = [&](long long at, float value) {
            for (std::size_t c = 0; c < caches.size(); ++c) caches[c].data<float>()[inside(c, at)] = value;
        };
        long long advance = 0;
        if (step_) {
            std::vector<std::function<float(long long)>> readers;
            for (std::size_t c = 0; c < caches.size(); ++c) {
                const float* data = caches[c].data<float>();
                readers.push_back([data, c, &inside](long long at) { return data[inside(c, at)]; });
            }
            checkCachesAgree(readers, position, kRow);
            const Script s = readScript(readers[0], position);
            const float sequence0 = first(in(inputs, "sequence"));
            write(position * kRow, kStepMark);
            write(position * kRow + 1, sequence0);
            MLMultiArray hidden = declaredOutput(bundle_, "transformer_out");
            hidden[0] = tokenAt(s);
            hidden[1] = s.voice;
            hidden[2] = sequence0;
            out["transformer_out"] = hidden;
            const std::string eosName = split_ ? "is_eos" : "eos_logit";
            MLMultiArray eos = declaredOutput(bundle_, eosName);
            eos[0] = eosLogit(knob(bundle_, "eos"), s);
            out[eosName] = eos;
            advance = 1;
        } else {
            const MLMultiArray cond = in(inputs, "conditioning");
            const long long rows = cond.shape().at(1);
            advance = has(inputs, "valid_len") ? std::llround(first(in(inputs, "valid_len"))) : rows;
            for (long long r = 0; r < advance && r < rows; ++r) {
                write((position + r) * kRow, static_cast<float>(cond[r * kRow]));
                write((position + r) * kRow + 1, 0.0f);
            }
        }
        for (int i = 0; i < layers_; ++i) {
            MLMultiArray p({1}, MLMultiArrayDataType::float32);
            p[0] = static_cast<double>(position + advance);
            out[split_ ? "new_position" + std::to_string(i) : "new_pos_" + std::to_string(i)] = p;
        }
        return out;
    }

private:
    MLExecutorBundle bundle_;
    bool step_;
    bool split_ = false;
    int layers_ = 0;
};

class FlowDecoder : public MLExecutor {
public:
    explicit FlowDecoder(const MLExecutorBundle& b) : bundle_(b) {}
    Outputs predict(const Inputs& inputs, const MLState*) override {
        const MLMultiArray hidden = in(inputs, "transformer_out");
        const MLMultiArray noise = in(inputs, "latent_init");
        const std::string name = bundle_.description.outputs.at(0).name;
        MLMultiArray latent = declaredOutput(bundle_, name);
        for (long long i = 0; i < latent.count() && i < 32; ++i) latent[i] = i < 2 ? hidden[i] : noise[i];
        return {{name, latent}};
    }

private:
    MLExecutorBundle bundle_;
};

// A voiced frame also carries a small offset from the noise (latent value 2),
// so the samples depend on the seed.
void writeTone(MLMultiArray& audio, float token, float voice, float noise, long long counter) {
    if (token < 0) return;
    const int symbol = static_cast<int>(std::lround(token));
    float* s = audio.data<float>();
    for (int n = 0; n < zov::testing::tts_tones::kFrameSamples && n < audio.count(); ++n)
        s[n] = zov::testing::tts_tones::sample(symbol, zov::testing::tts_tones::amplitudeForVoice(voice), counter, n) +
               zov::testing::tts_tones::kNoiseScale * noise;
}

// State inputs "attn0_offset" [1] (the frame counter) and "conv0_prev" [1, 4]
// (the last latent's first three values, then the frame counter again);
// outputs named apart from them. States that disagree fail the call.
class MimiDecoder : public MLExecutor {
public:
    explicit MimiDecoder(const MLExecutorBundle& b) : bundle_(b) {}
    Outputs predict(const Inputs& inputs, const MLState*) override {
        const MLMultiArray latent = in(inputs, "latent");
        const long long counter = std::llround(first(in(inputs, "attn0_offset")));
        const MLMultiArray carried = in(inputs, "conv0_prev");
        if (std::llround(static_cast<double>(carried[3])) != counter)
            throw CoreMLError("stand-in: Mimi states disagree on the frame count");
        MLMultiArray audio = declaredOutput(bundle_, "audio_pcm");
        writeTone(audio, static_cast<float>(latent[0]), static_cast<float>(latent[1]), static_cast<float>(latent[2]),
                  counter);
        MLMultiArray next({1}, MLMultiArrayDataType::float32);
        next[0] = static_cast<double>(counter + 1);
        MLMultiArray prev({1, 4}, MLMultiArrayDataType::float32);
        for (int i = 0; i < 3; ++i) prev[i] = latent[i];
        prev[3] = static_cast<double>(counter + 1);
        return {{"audio_pcm", audio}, {"var_101", next}, {"var_205", prev}};
    }

private:
    MLExecutorBundle bundle_;
};

// Small-pack Mimi decoding, shared by "generate_decode" and the separate
// decoder: a tone per token in the voice's level, its phase from a frame
// counter carried in the streaming tensor "conv0" (so a lost state breaks
// the tone), and the one-hot phase checked against that counter.
void decodeSmallFrame(const MLMultiArray& latent, const MLMultiArray& phase, const MLMultiArray& conv,
                      MLMultiArray& audio, MLMultiArray& convOut) {
    const long long counter = std::llround(static_cast<double>(conv[0]));
    const long long phases = phase.count(), period = phases / 2;
    const long long expected = counter < period ? counter : period + counter % period;
    for (long long i = 0; i < phases; ++i)
        if (static_cast<double>(phase[i]) != (i == expected ? 1.0 : 0.0))
            throw CoreMLError("stand-in: phase of frame " + std::to_string(counter) + " is not " +
                              std::to_string(expected));
    writeTone(audio, static_cast<float>(latent[0]), static_cast<float>(latent[1]), static_cast<float>(latent[2]),
              counter);
    for (long long i = 0; i < convOut.count(); ++i) convOut[i] = 0.0;
    convOut[0] = static_cast<double>(counter + 1);
}

// "prefill", "generate" and "generate_decode" over 16-bit K/V state buffers
// (rows as wide as a buffer's slot).
class StateModel : public MLExecutor {
public:
    explicit StateModel(const MLExecutorBundle& b) : bundle_(b) {}
    Outputs predict(const Inputs& inputs, const MLState* state) override {
        if (!state) throw CoreMLError("stand-in: pocket_state needs a state");
        const long long position = std::llround(first(in(inputs, "position")));
        // Keys and values of every layer, the first layer's keys first.
        std::vector<MLMultiArray> keys;
        for (const char* stem : {"k_cache", "v_cache"})
            for (int i = 0; i < layerCountOf(*state); ++i) keys.push_back(state->bufferUnlocked(stem + std::to_string(i)));
        auto at = [](const MLMultiArray& k, long long linear) { return k.offsetOf(linear); };
        if (keys.at(0).shape().size() < 2 || keys[0].shape()[1] < 1) throw CoreMLError("stand-in: a cache holds no rows");
        const long long row = keys[0].count() / keys[0].shape()[1];
        Outputs out;
        if (bundle_.description.functionName == "prefill") {
            const MLMultiArray cond = in(inputs, "conditioning");
            const long long width = cond.shape().back();
            const long long n = std::llround(first(in(inputs, "valid_len")));
            for (long long r = 0; r < n; ++r)
                for (auto& k : keys) {
                    k.setValueAtOffset(at(k, (position + r) * row), cond[r * width]);
                    k.setValueAtOffset(at(k, (position + r) * row + 1), 0.0);
                }
            if (bundle_.description.output("new_position")) {
                MLMultiArray p({1}, MLMultiArrayDataType::float32);
                p[0] = static_cast<double>(position + n);
                out["new_position"] = p;
            }
            return out;
        }
        std::vector<std::function<float(long long)>> readers;
        for (const auto& k : keys)
            readers.push_back([&k, at](long long linear) { return static_cast<float>(k.valueAtOffset(at(k, linear))); });
        checkCachesAgree(readers, position, row);
        const MLMultiArray& k0 = keys.at(0);
        const Script s = readScript(
            [&](long long linear) { return static_cast<float>(k0.valueAtOffset(at(k0, linear))); }, position, row);
        const float sequence0 = first(in(inputs, "sequence"));
        for (auto& k : keys) {
            k.setValueAtOffset(at(k, position * row), kStepMark);
            k.setValueAtOffset(at(k, position * row + 1), sequence0);
        }
        const MLMultiArray noise = in(inputs, "latent_init");
        MLMultiArray latent = declaredOutput(bundle_, "latent_final");
        for (long long i = 0; i < latent.count() && i < noise.count(); ++i) latent[i] = noise[i];
        latent[0] = tokenAt(s);
        if (latent.count() > 1) latent[1] = s.voice;
        MLMultiArray eos = declaredOutput(bundle_, "is_eos");
        eos[0] = eosLogit(knob(bundle_, "eos"), s);
        out = {{"latent_final", latent}, {"is_eos", eos}};
        if (bundle_.description.functionName == "generate_decode") {
            // The Mimi buffer in the model state counts along with "conv0": a
            // state not cleared at an utterance's start shows.
            const MLMultiArray buffer = state->bufferUnlocked("mimi_buf0");
            const MLMultiArray conv = in(inputs, "conv0");
            // Counted modulo 1000, which 16-bit floats hold exactly.
            const long long counted = std::llround(buffer.valueAtOffset(0));
            if (counted != std::llround(static_cast<double>(conv[0])) % 1000)
                throw CoreMLError("stand-in: Mimi state buffer and streaming tensor disagree");
            buffer.setValueAtOffset(0, static_cast<double>((counted + 1) % 1000));
            MLMultiArray audio = declaredOutput(bundle_, "audio");
            MLMultiArray convOut = declaredOutput(bundle_, "conv0_out");
            decodeSmallFrame(latent, in(inputs, "phase"), conv, audio, convOut);
            out["audio"] = audio;
            out["conv0_out"] = convOut;
        }
        return out;
    }

private:
    static int layerCountOf(const MLState& state) {
        int n = 0;
        while (state.hasBuffer("k_cache" + std::to_string(n))) ++n;
        return n;
    }
    MLExecutorBundle bundle_;
};

// The small packs' separate Mimi decoder: "latent", "phase", "conv0" in;
// "audio" and "conv0_out" out.
class SmallMimiDecoder : public MLExecutor {
public:
    explicit SmallMimiDecoder(const MLExecutorBundle& b) : bundle_(b) {}
    Outputs predict(const Inputs& inputs, const MLState*) override {
        MLMultiArray audio = declaredOutput(bundle_, "audio");
        MLMultiArray convOut = declaredOutput(bundle_, "conv0_out");
        decodeSmallFrame(in(inputs, "latent"), in(inputs, "phase"), in(inputs, "conv0"), audio, convOut);
        return {{"audio", audio}, {"conv0_out", convOut}};
    }

private:
    MLExecutorBundle bundle_;
};

// Mimi encoder: row i of "conditioning" tags the recording's window i of
// 1,920 samples with its level (value 0, the RMS) and its tone (value 1, zero
// crossings / 100), so a prompt's frames follow the recording; every later
// value c is the RMS of the window's 64-sample stretch c mod 30, so each
// column of a row holds something a projection mixes. The output is of the
// declared type; knob "layout": "padded" leaves 16 unused values per row.
class MimiEncoder : public MLExecutor {
public:
    explicit MimiEncoder(const MLExecutorBundle& b) : bundle_(b) {}
    Outputs predict(const Inputs& inputs, const MLState*) override {
        const MLMultiArray audio = in(inputs, "audio");
        const Shape shape = zov::testing::standin::output(bundle_, "conditioning", zov::testing::standin::rank(3));
        const long long rows = shape[1], width = shape[2];
        const long long stride = knob(bundle_, "layout") == "padded" ? width + 16 : width;
        MLMultiArray out(shape, bundle_.description.output("conditioning")->multiArrayConstraint->dataType,
                         {rows * stride, stride, 1});
        const float* x = audio.data<float>();
        const long long samples = audio.count();
        for (long long r = 0; r < rows; ++r) {
            double energy = 0;
            int crossings = 0;
            for (long long n = r * 1920; n < (r + 1) * 1920 && n < samples; ++n) {
                energy += double(x[n]) * x[n];
                if (n > r * 1920 && (x[n] >= 0) != (x[n - 1] >= 0)) ++crossings;
            }
            for (long long c = 2; c < width; ++c) {
                double part = 0;
                const long long from = r * 1920 + (c % 30) * 64;
                for (long long n = from; n < from + 64 && n < samples; ++n) part += double(x[n]) * x[n];
                out.setValueAtOffset(r * stride + c, std::sqrt(part / 64));
            }
            out.setValueAtOffset(r * stride, std::sqrt(energy / 1920));
            if (width > 1) out.setValueAtOffset(r * stride + 1, crossings / 100.0);
        }
        return {{"conditioning", out}};
    }

private:
    MLExecutorBundle bundle_;
};

}  // namespace

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add("pocket-small-mimi", "main",
                  [](const MLExecutorBundle& b) { return std::make_shared<SmallMimiDecoder>(b); });
    registrar.add("pocket-mimi-encoder", "main",
                  [](const MLExecutorBundle& b) { return std::make_shared<MimiEncoder>(b); });
    registrar.add("pocket-cond", "main",
                  [](const MLExecutorBundle& b) { return std::make_shared<CacheModel>(b, false); });
    registrar.add("pocket-flowlm", "main",
                  [](const MLExecutorBundle& b) { return std::make_shared<CacheModel>(b, true); });
    registrar.add("pocket-flow", "main", [](const MLExecutorBundle& b) { return std::make_shared<FlowDecoder>(b); });
    registrar.add("pocket-mimi", "main", [](const MLExecutorBundle& b) { return std::make_shared<MimiDecoder>(b); });
    registrar.add("pocket-state", "*", [](const MLExecutorBundle& b) { return std::make_shared<StateModel>(b); });
}
