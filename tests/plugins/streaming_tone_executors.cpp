// Deterministic executors for the streaming recognisers' bundles, decoding
// tone-coded audio (tone_coding.hpp) from the mel the recogniser sent.
// Registered under the keys that tests/plugins/streaming_tone_bundles.hpp
// writes into the bundles' metadata:
//
// - "eou-tone-encoder": "audio_signal" [1, 128, F] (raw log-mel), caches ->
//   "encoded_output" [1, D, F / k] with k mel frames per encoder frame
//   (user-defined "mel_per_frame", default 8). An encoder frame that starts an
//   80 ms tone frame holding a tone is one-hot at the tone's index; others are
//   zero. Element 0 of every cache counts the chunks encoded; when the four
//   caches fed disagree (one not fed back, or fed twice), every tone comes out
//   as the next tone, so the text changes.
// - "nemotron-tone-encoder": "mel" [1, 128, total] whose first
//   "pre_encode_cache" (user-defined, default 9) frames are carried ->
//   "encoded" [1, D, (total - pre) / 8]; "cache_channel_out" element 0 counts
//   the chunks encoded and element 1 holds a fingerprint of the mel frames
//   the next chunk must carry in front (the chunk mel has one frame more
//   than the input takes, so the last pre - 1 input frames), "cache_time_out"
//   element 0 the count too, "cache_len_out" the count plus 1. When the
//   carried frames, the fingerprint or the counts disagree, every tone comes
//   out as the next tone, so the text changes. Knob "second_tone" (a tone
//   index) lights that tone too in every frame that holds one.
// - "unified-tone-encoder": "mel" [1, 128, F] normalised per band ->
//   "encoder" [1, D, F / 8] and "encoder_length" = mel_length / 8 (rounded up).
// - Prediction networks ("*-tone-decoder") fold the token fed into "h_out"
//   and "c_out" (RecurrentState in tone_executor_support.hpp) and put the
//   token fed at element 0 of their output, and at element 1 a 1 when the
//   token, h and c fed do not fit together (a zero state fed another token
//   than the blank, h and c of different histories, a token fed twice, a
//   state tagged with another token). Joints emit the frame's tone token
//   unless it is the token last fed (so a token repeated back to back reads
//   once), else the blank; a frame with two tones lit emits them by turns for
//   as long as it is asked; after a state that did not fit, the next tone's
//   token instead, so the text changes. The fused models check and fold the
//   same way and tag the state they return with the token they answer.
//   The EOU joint answers 1024 for the tone of "eou_token_id" (default 30).
//   The Nemotron joint (and "nemotron-tone-fused", prediction and joint in
//   one) answers one-hot "logits" of blank + 1 values.
//
// Knobs (user-defined metadata of any bundle): "fail_at" (comma-separated
// 1-based prediction numbers of one loaded model that throw), "drop_output"
// (an output answered as a number instead of an array; only at the 1-based predictions of "drop_output_at"
// when given), "silent" ("1": encoder outputs all zero).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "platform/coreml/executor.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "tests/plugins/tone_coding.hpp"
#include "tests/plugins/tone_executor_support.hpp"

using namespace zov::platform::coreml;
namespace tone = zov::testing::tone;

namespace {

using namespace zov::testing::tone::support;

// Raw log-mel excursion above silence of each tone, band by band: what a
// steady tone frame reads in the shared front end minus the log floor.
const std::vector<std::vector<double>>& toneExcursions() {
    static const std::vector<std::vector<double>> table = [] {
        zov::speech::AudioMelSpectrogram mel;
        const double floor = std::log(5.9604645e-8);
        std::vector<std::vector<double>> out;
        for (int k = 0; k < tone::toneCount(); ++k) {
            auto r = mel.computeFlat(tone::synthesize({tone::tokenIdForTone(k)}));
            std::vector<double> e(kMels, 0.0);
            for (int b = 0; b < kMels; ++b) {
                for (int f = 2; f <= 5; ++f) e[b] += r.mel[static_cast<size_t>(b * r.numFrames + f)];
                e[b] = std::max(0.0, e[b] / 4 - floor);
            }
            out.push_back(e);
        }
        return out;
    }();
    return table;
}

// Tones in per-band normalised mel. Normalising a band is an affine map, so
// in every band the excursions above silence of two tone frames keep the
// ratio of their raw excursions: frames are grouped by their band profile,
// and the tones of two groups are the pair whose raw excursions point the
// same way band by band. A window holding a single tone cannot be told apart
// from its neighbours this way; its tone is read from its loudest bands.
class NormalisedTones {
public:
    NormalisedTones(const MLMultiArray& mel, std::int64_t validMel, std::int64_t frames) {
        std::vector<double> bandMin(kMels, 1e30), bandMax(kMels, -1e30);
        for (int b = 0; b < kMels; ++b)
            for (std::int64_t f = 0; f < validMel; ++f) {
                const double v = mel[{0, b, f}].doubleValue();
                bandMin[b] = std::min(bandMin[b], v);
                bandMax[b] = std::max(bandMax[b], v);
            }
        // Each encoder frame's excursion above silence (each band's minimum).
        std::vector<int> group(static_cast<size_t>(frames), -1);
        std::vector<std::vector<double>> groups;
        for (std::int64_t j = 0; j < frames; ++j) {
            const std::int64_t lo = j * 8 + 2, hi = std::min(j * 8 + 5, validMel - 1);
            if (hi < lo) continue;
            std::vector<double> e(kMels, 0.0);
            double loudest = 0;
            for (int b = 0; b < kMels; ++b) {
                const double range = bandMax[b] - bandMin[b];
                if (range < 1e-3) continue;
                for (std::int64_t f = lo; f <= hi; ++f) e[b] += mel[{0, b, f}].doubleValue() - bandMin[b];
                e[b] /= static_cast<double>(hi - lo + 1);
                loudest = std::max(loudest, e[b] / range);
            }
            if (loudest < 0.9) continue;  // silence
            int found = -1;
            for (size_t g = 0; g < groups.size() && found < 0; ++g) {
                double diff = 0, size = 0;
                for (int b = 0; b < kMels; ++b) {
                    diff = std::max(diff, std::abs(groups[g][b] - e[b]));
                    size = std::max(size, std::abs(e[b]));
                }
                if (diff <= 0.02 * size) found = static_cast<int>(g);
            }
            if (found < 0) {
                found = static_cast<int>(groups.size());
                groups.push_back(e);
            }
            group[static_cast<size_t>(j)] = found;
        }
        std::vector<int> toneOfGroup(groups.size(), -1);
        if (groups.size() == 1) {
            toneOfGroup[0] = loudestBandsTone(groups[0]);
        } else if (groups.size() > 1) {
            // The reference group's tone by vote over pairs, then every group against it.
            std::map<int, int> votes;
            for (size_t g = 1; g < groups.size(); ++g) votes[bestPair(groups[g], groups[0]).second] += 1;
            int reference = -1, most = 0;
            for (auto [k, n] : votes)
                if (n > most) {
                    most = n;
                    reference = k;
                }
            toneOfGroup[0] = reference;
            for (size_t g = 1; g < groups.size(); ++g) toneOfGroup[g] = bestTone(groups[g], groups[0], reference);
        }
        tones_.assign(static_cast<size_t>(frames), -1);
        for (std::int64_t j = 0; j < frames; ++j)
            if (group[static_cast<size_t>(j)] >= 0) tones_[static_cast<size_t>(j)] = toneOfGroup[group[static_cast<size_t>(j)]];
    }
    int tone(std::int64_t frame) const { return tones_[static_cast<size_t>(frame)]; }

private:
    // How far the observed excursions of two groups turn from the raw ones of tones (k, k0).
    static double misfit(const std::vector<double>& e, const std::vector<double>& e0, int k, int k0) {
        const auto& E = toneExcursions();
        double total = 0;
        for (int b = 0; b < kMels; ++b) {
            // Bands weigh by how loud the tones are there: the quiet tails
            // are where the log floor blurs the ratio.
            const double on = std::hypot(e[b], e0[b]), pn = std::hypot(E[k][b], E[k0][b]);
            if (on < 1e-6 && pn < 1e-6) continue;
            if (on < 1e-6 || pn < 1e-6) {
                total += pn * pn;
                continue;
            }
            const double sine = (e[b] * E[k0][b] - e0[b] * E[k][b]) / (on * pn);
            total += pn * pn * sine * sine;
        }
        return total;
    }
    static std::pair<int, int> bestPair(const std::vector<double>& e, const std::vector<double>& e0) {
        std::pair<int, int> best{-1, -1};
        double bestScore = 1e300;
        for (int k = 0; k < tone::toneCount(); ++k)
            for (int k0 = 0; k0 < tone::toneCount(); ++k0) {
                if (k == k0) continue;
                const double score = misfit(e, e0, k, k0);
                if (score < bestScore) {
                    bestScore = score;
                    best = {k, k0};
                }
            }
        return best;
    }
    static int bestTone(const std::vector<double>& e, const std::vector<double>& e0, int k0) {
        int best = -1;
        double bestScore = 1e300;
        for (int k = 0; k < tone::toneCount(); ++k) {
            if (k == k0) continue;
            const double score = misfit(e, e0, k, k0);
            if (score < bestScore) {
                bestScore = score;
                best = k;
            }
        }
        return best;
    }
    static int loudestBandsTone(const std::vector<double>& e) {
        double weight = 0, centre = 0, top = 0;
        for (double v : e) top = std::max(top, v);
        for (int b = 0; b < kMels; ++b)
            if (e[b] >= 0.9 * top) {
                weight += 1;
                centre += b;
            }
        return weight > 0 ? nearestTone(static_cast<int>(std::lround(centre / weight)), 2) : -1;
    }

    std::vector<int> tones_;
};

// ---- End of utterance ----

MLExecutorFactory eouEncoder() {
    return [](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const std::int64_t D = declaredChannels(bundle, "encoded_output", 64);
        const int k = knobs.integer("mel_per_frame", 8);
        const bool silent = knobs.silent;
        return std::make_shared<FunctionExecutor>(knobs, [D, k, silent](const auto& in) {
            const MLMultiArray mel = arrayIn(in, "audio_signal", 3);
            const std::int64_t F = mel.shape()[2];
            const std::int64_t T = F / k;
            // Every cache counts the chunks encoded: one not fed back, or fed twice, disagrees.
            const char* names[] = {"pre_cache", "cache_last_channel", "cache_last_time", "cache_last_channel_len"};
            bool consistent = true;
            for (const char* name : names)
                consistent = consistent && arrayIn(in, name)[0].doubleValue() == arrayIn(in, names[1])[0].doubleValue();
            MLMultiArray encoded({1, D, T}, MLMultiArrayDataType::float32);
            for (std::int64_t j = 0; j < T && !silent; ++j) {
                if ((j * k) % 8 != 0) continue;
                int t = rawTone(mel, j * k, F);
                if (t >= 0 && !consistent) t = (t + 1) % tone::toneCount();
                if (t >= 0 && t < D) encoded[{0, t, j}] = 1.0;
            }
            return std::map<std::string, MLFeatureValue>{
                {"encoded_output", MLFeatureValue(encoded)},
                {"new_pre_cache", MLFeatureValue(counted(arrayIn(in, "pre_cache")))},
                {"new_cache_last_channel", MLFeatureValue(counted(arrayIn(in, "cache_last_channel")))},
                {"new_cache_last_time", MLFeatureValue(counted(arrayIn(in, "cache_last_time")))},
                {"new_cache_last_channel_len", MLFeatureValue(counted(arrayIn(in, "cache_last_channel_len")))}};
        });
    };
}

// The tone indices hot in an encoder step, in channel order.
std::vector<int> stepTones(const MLMultiArray& step) {
    const std::int64_t D = step.shape()[1];
    std::vector<int> tones;
    for (std::int64_t i = 0; i < D; ++i)
        if (step[{0, i, 0}].doubleValue() > 0.5) tones.push_back(static_cast<int>(i));
    return tones;
}

// The token a joint answers for a frame's tones given the token last fed:
// the first tone's token that is not the one last fed (a frame holding two
// tones answers them by turns, as long as the decoder asks), else the blank.
// A state that did not fit answers the next tone's token instead.
std::int64_t jointToken(const std::vector<int>& tones, std::int64_t lastFed, std::int64_t blank, int eouTokenId,
                        bool broken = false) {
    for (int toneIndex : tones) {
        if (toneIndex < 0 || toneIndex >= tone::toneCount()) continue;
        if (broken) toneIndex = (toneIndex + 1) % tone::toneCount();
        const int id = tone::tokenIdForTone(toneIndex);
        if (eouTokenId > 0 && id == eouTokenId) return 1024;
        if (id != lastFed) return id;
    }
    return blank;
}

// The prediction network of every family: the token fed and whether the
// state fed fits it (element 1) in its output, the token folded into h and c.
MLExecutorFactory toneDecoder(const std::string& outputName, const std::string& tokenInput, int defaultBlank) {
    return [outputName, tokenInput, defaultBlank](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const std::int64_t H = declaredChannels(bundle, outputName, 640);
        const std::int64_t blank = knobs.integer("blank_idx", defaultBlank);
        return std::make_shared<FunctionExecutor>(knobs, [H, blank, outputName, tokenInput](const auto& in) {
            const std::int64_t token = intIn(in, tokenInput);
            const MLMultiArray h = arrayIn(in, "h_in"), c = arrayIn(in, "c_in");
            MLMultiArray out({1, H, 1}, MLMultiArrayDataType::float32);
            out[0] = static_cast<double>(token);
            out[1] = RecurrentState::consistent(token, h, c, blank) ? 0.0 : 1.0;
            auto [hOut, cOut] = RecurrentState::fold(token, h, c);
            return std::map<std::string, MLFeatureValue>{
                {outputName, MLFeatureValue(out)}, {"h_out", MLFeatureValue(hOut)}, {"c_out", MLFeatureValue(cOut)}};
        });
    };
}

// What a joint reads from the prediction output: the token last fed, and whether its state fitted.
std::pair<std::int64_t, bool> predicted(const MLMultiArray& decoder) {
    return {static_cast<std::int64_t>(decoder[0].doubleValue()), decoder[1].doubleValue() != 0};
}

MLExecutorFactory eouJoint() {
    return [](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const int eou = knobs.integer("eou_token_id", 30);
        return std::make_shared<FunctionExecutor>(knobs, [eou](const auto& in) {
            const auto [last, broken] = predicted(arrayIn(in, "decoder_step"));
            const auto token = jointToken(stepTones(arrayIn(in, "encoder_step", 3)), last, 1026, eou, broken);
            return std::map<std::string, MLFeatureValue>{{"token_id", MLFeatureValue(scalarInt(token, {1, 1, 1}))}};
        });
    };
}

MLExecutorFactory eouFused() {
    return [](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const int eou = knobs.integer("eou_token_id", 30);
        return std::make_shared<FunctionExecutor>(knobs, [eou](const auto& in) {
            const std::int64_t fed = intIn(in, "targets");
            const MLMultiArray h = arrayIn(in, "h_in"), c = arrayIn(in, "c_in");
            const bool broken = !RecurrentState::consistent(fed, h, c, 1026);
            const auto token = jointToken(stepTones(arrayIn(in, "encoder_step", 3)), fed, 1026, eou, broken);
            auto [hOut, cOut] = RecurrentState::fold(fed, h, c, token);
            return std::map<std::string, MLFeatureValue>{{"token_id", MLFeatureValue(scalarInt(token, {1, 1, 1}))},
                                                         {"h_out", MLFeatureValue(hOut)},
                                                         {"c_out", MLFeatureValue(cOut)}};
        });
    };
}

// ---- Nemotron English ----

MLExecutorFactory nemotronEncoder() {
    return [](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const std::int64_t D = declaredChannels(bundle, "encoded", 64);
        const int pre = knobs.integer("pre_encode_cache", 9);
        const int second = knobs.integer("second_tone", -1);
        const bool silent = knobs.silent;
        return std::make_shared<FunctionExecutor>(knobs, [D, pre, second, silent](const auto& in) {
            const MLMultiArray mel = arrayIn(in, "mel", 3);
            const std::int64_t total = mel.shape()[2];
            const std::int64_t T = std::max<std::int64_t>(0, (total - pre) / 8);
            MLMultiArray channel = counted(arrayIn(in, "cache_channel")), time = counted(arrayIn(in, "cache_time"));
            const double count = channel[0].doubleValue() - 1;
            const bool consistent = sameFingerprint(channel[1].doubleValue(), carriedFingerprint(mel, 0, pre - 1)) &&
                                    time[0].doubleValue() == count + 1;
            MLMultiArray encoded({1, D, T}, MLMultiArrayDataType::float32);
            // A silent stand-in answers zeros (as a model that did not instantiate).
            for (std::int64_t j = 0; j < T && !silent; ++j) {
                // Tone frame j starts at chunk mel frame 8j, behind the carried frames.
                int t = rawTone(mel, pre + j * 8, total);
                if (t >= 0 && !consistent) t = (t + 1) % tone::toneCount();
                if (t >= 0 && t < D) {
                    encoded[{0, t, j}] = 1.0;
                    if (second >= 0 && second < D) encoded[{0, second, j}] = 1.0;
                } else {
                    encoded[{0, D - 1, j}] = 0.25;  // silence is not all zero
                }
            }
            // What the next chunk must carry in front.
            channel[1] = carriedFingerprint(mel, total - (pre - 1), pre - 1);
            MLMultiArray len = counted(arrayIn(in, "cache_len"));
            return std::map<std::string, MLFeatureValue>{{"encoded", MLFeatureValue(encoded)},
                                                         {"cache_channel_out", MLFeatureValue(channel)},
                                                         {"cache_time_out", MLFeatureValue(time)},
                                                         {"cache_len_out", MLFeatureValue(len)}};
        });
    };
}

MLExecutorFactory nemotronJoint() {
    return [](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const std::int64_t blank = knobs.integer("blank_idx", 1024);
        return std::make_shared<FunctionExecutor>(knobs, [blank](const auto& in) {
            const auto [last, broken] = predicted(arrayIn(in, "decoder"));
            const auto token = jointToken(stepTones(arrayIn(in, "encoder", 3)), last, blank, 0, broken);
            return std::map<std::string, MLFeatureValue>{{"logits", MLFeatureValue(oneHotLogits(token, blank + 1))}};
        });
    };
}

MLExecutorFactory nemotronFused() {
    return [](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const std::int64_t blank = knobs.integer("blank_idx", 1024);
        return std::make_shared<FunctionExecutor>(knobs, [blank](const auto& in) {
            const std::int64_t fed = intIn(in, "token");
            const MLMultiArray h = arrayIn(in, "h_in"), c = arrayIn(in, "c_in");
            const bool broken = !RecurrentState::consistent(fed, h, c, blank);
            const auto token = jointToken(stepTones(arrayIn(in, "encoder", 3)), fed, blank, 0, broken);
            auto [hOut, cOut] = RecurrentState::fold(fed, h, c, token);
            return std::map<std::string, MLFeatureValue>{{"logits", MLFeatureValue(oneHotLogits(token, blank + 1))},
                                                         {"h_out", MLFeatureValue(hOut)},
                                                         {"c_out", MLFeatureValue(cOut)}};
        });
    };
}

// ---- Unified ----

MLExecutorFactory unifiedEncoder() {
    return [](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const std::int64_t D = declaredChannels(bundle, "encoder", 64);
        const bool silent = knobs.silent;
        return std::make_shared<FunctionExecutor>(knobs, [D, silent](const auto& in) {
            const MLMultiArray mel = arrayIn(in, "mel", 3);
            const std::int64_t F = mel.shape()[2];
            const std::int64_t valid = std::clamp<std::int64_t>(intIn(in, "mel_length"), 0, F);
            const std::int64_t T = F / 8;
            const std::int64_t validFrames = std::min<std::int64_t>(T, (valid + 7) / 8);
            MLMultiArray encoded({1, D, T}, MLMultiArrayDataType::float32);
            const NormalisedTones tones(mel, valid, validFrames);
            for (std::int64_t j = 0; j < validFrames && !silent; ++j) {
                const int t = tones.tone(j);
                if (t >= 0 && t < D) encoded[{0, t, j}] = 1.0;
            }
            return std::map<std::string, MLFeatureValue>{{"encoder", MLFeatureValue(encoded)},
                                                         {"encoder_length", MLFeatureValue(scalarInt(validFrames))}};
        });
    };
}

MLExecutorFactory unifiedJoint() {
    return [](const MLExecutorBundle& bundle) -> std::shared_ptr<MLExecutor> {
        Knobs knobs(bundle);
        const std::int64_t blank = knobs.integer("blank_idx", 1024);
        return std::make_shared<FunctionExecutor>(knobs, [blank](const auto& in) {
            const auto [last, broken] = predicted(arrayIn(in, "decoder_step"));
            const auto token = jointToken(stepTones(arrayIn(in, "encoder_step", 3)), last, blank, 0, broken);
            MLMultiArray prob({1, 1, 1}, MLMultiArrayDataType::float32);
            prob.data<float>()[0] = token == blank ? 0.99f : 0.9f;
            return std::map<std::string, MLFeatureValue>{{"token_id", MLFeatureValue(scalarInt(token, {1, 1, 1}))},
                                                         {"token_prob", MLFeatureValue(prob)}};
        });
    };
}

}  // namespace

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add("eou-tone-encoder", "*", eouEncoder());
    registrar.add("eou-tone-decoder", "*", toneDecoder("decoder", "targets", 1026));
    registrar.add("eou-tone-joint", "*", eouJoint());
    registrar.add("eou-tone-fused", "*", eouFused());
    registrar.add("nemotron-tone-encoder", "*", nemotronEncoder());
    registrar.add("nemotron-tone-decoder", "*", toneDecoder("decoder_out", "token", 1024));
    registrar.add("nemotron-tone-joint", "*", nemotronJoint());
    registrar.add("nemotron-tone-fused", "*", nemotronFused());
    registrar.add("unified-tone-encoder", "*", unifiedEncoder());
    registrar.add("unified-tone-decoder", "*", toneDecoder("decoder", "targets", 1024));
    registrar.add("unified-tone-joint", "*", unifiedJoint());
}
