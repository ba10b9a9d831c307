// The only translation unit of the grammar path that sees OpenFst.
#include "textnorm/grammar/grammar_engine.hpp"

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "textnorm/grammar/tag_parser.hpp"

namespace zov::textnorm {

using fst::StdArc;
using fst::StdVectorFst;
using Weight = fst::TropicalWeight;

struct Grammar::Impl {
    StdVectorFst fst;
    std::size_t arcs = 0;
};

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Grammar::Grammar(Grammar&&) noexcept = default;
Grammar& Grammar::operator=(Grammar&&) noexcept = default;
Grammar::~Grammar() = default;

std::int64_t Grammar::numStates() const { return impl_->fst.NumStates(); }
std::int64_t Grammar::start() const { return impl_->fst.Start(); }
std::size_t Grammar::numArcs() const { return impl_->arcs; }

namespace {

constexpr std::int32_t kMagic = 2125659606;

// Little cursor over the binary form; every read is bounds-checked.
class Reader {
public:
    explicit Reader(std::string_view b) : b_(b) {}
    template <class T>
    T get() {
        T v;
        if (b_.size() - pos_ < sizeof(T)) throw GrammarLoadError(kBadBinary);
        std::memcpy(&v, b_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    std::string str() {
        auto len = get<std::int32_t>();
        if (len < 0 || static_cast<std::size_t>(len) > b_.size() - pos_) throw GrammarLoadError(kBadBinary);
        std::string s(b_.substr(pos_, static_cast<std::size_t>(len)));
        pos_ += static_cast<std::size_t>(len);
        return s;
    }
    std::size_t left() const { return b_.size() - pos_; }

private:
    std::string_view b_;
    std::size_t pos_ = 0;
};

Weight readWeight(Reader& r) {
    Weight w(r.get<float>());
    // NaN and minus infinity are not tropical weights.
    if (!w.Member()) throw GrammarLoadError(kBadBinary);
    return w;
}

}  // namespace

Grammar load_fst_binary(std::string_view bytes) {
    Reader r(bytes);
    if (r.get<std::int32_t>() != kMagic) throw GrammarLoadError(kBadBinary);
    if (r.str() != "vector") throw GrammarLoadError(kBadBinary);
    if (r.str() != "standard") throw GrammarLoadError(kBadBinary);
    if (r.get<std::int32_t>() != 2) throw GrammarLoadError(kBadBinary);
    // Symbol tables or alignment padding would follow a nonzero flag word;
    // the grammars carry neither.
    if (r.get<std::int32_t>() != 0) throw GrammarLoadError(kBadBinary);
    (void)r.get<std::uint64_t>();  // stored properties: recomputed below
    const auto start = r.get<std::int64_t>();
    const auto numStates = r.get<std::int64_t>();
    const auto storedArcs = r.get<std::int64_t>();  // 0 (not counted) or the count of the states' arcs
    // A grammar without a start state, or whose counts disagree with its
    // bytes, is refused here: OpenFst's own algorithms are not safe on them.
    if (start < 0 || numStates < 1 || storedArcs < 0) throw GrammarLoadError(kBadBinary);

    auto impl = std::make_unique<Grammar::Impl>();
    StdVectorFst& f = impl->fst;
    constexpr std::size_t kMinState = sizeof(float) + sizeof(std::int64_t);
    constexpr std::size_t kArcSize = 3 * sizeof(std::int32_t) + sizeof(float);
    if (numStates < -1 || (numStates > 0 && static_cast<std::uint64_t>(numStates) > r.left() / kMinState))
        throw GrammarLoadError(kBadBinary);
    if (numStates > 0) f.ReserveStates(static_cast<StdArc::StateId>(numStates));
    std::size_t arcs = 0;
    for (std::int64_t s = 0; s < numStates; ++s) {
        if (s >= std::numeric_limits<std::int32_t>::max()) throw GrammarLoadError(kBadBinary);
        const Weight final = readWeight(r);
        const auto narcs = r.get<std::int64_t>();
        if (narcs < 0 || static_cast<std::uint64_t>(narcs) > r.left() / kArcSize) throw GrammarLoadError(kBadBinary);
        const auto state = f.AddState();
        f.SetFinal(state, final);
        f.ReserveArcs(state, static_cast<std::size_t>(narcs));
        for (std::int64_t a = 0; a < narcs; ++a) {
            const auto il = r.get<std::int32_t>();
            const auto ol = r.get<std::int32_t>();
            const Weight w = readWeight(r);
            const auto next = r.get<std::int32_t>();
            // Labels are bytes; targets are checked once all states exist.
            if (il < 0 || il > 255 || ol < 0 || ol > 255 || next < 0) throw GrammarLoadError(kBadBinary);
            f.AddArc(state, StdArc(il, ol, w, next));
        }
        arcs += static_cast<std::size_t>(narcs);
    }
    const auto states = f.NumStates();
    if (r.left() != 0 || start >= states) throw GrammarLoadError(kBadBinary);
    if (storedArcs != 0 && static_cast<std::uint64_t>(storedArcs) != arcs) throw GrammarLoadError(kBadBinary);
    for (StdArc::StateId s = 0; s < states; ++s)
        for (fst::ArcIterator<StdVectorFst> it(f, s); !it.Done(); it.Next())
            if (it.Value().nextstate >= states) throw GrammarLoadError(kBadBinary);
    f.SetStart(static_cast<StdArc::StateId>(start));

    // The state-by-state build above tracked the properties as it went; make
    // them all known now so that later readers on other threads only read.
    if (!f.Properties(fst::kILabelSorted, true)) fst::ArcSort(&f, fst::ILabelCompare<StdArc>());
    f.Properties(fst::kFstProperties, true);
    if (f.Properties(fst::kError, false)) throw GrammarLoadError(kBadBinary);
    impl->arcs = arcs;
    return Grammar(std::move(impl));
}

Grammar load_gz(std::string_view member) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw GrammarLoadError(kBadGzip);
    std::string out;
    std::vector<unsigned char> buf(32 * 1024);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    z.avail_in = static_cast<uInt>(member.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated member
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) throw GrammarLoadError(kBadGzip);
    return load_fst_binary(out);
}

namespace {

// Distances and predecessors of the best-path search.
struct Pred {
    StdArc::StateId state = fst::kNoStateId;
    StdArc::Label label = 0;
};

// States in reverse post-order of an iterative depth-first walk from the
// start. `cyclic` tells whether the walk met a back edge.
std::vector<StdArc::StateId> reversePostOrder(const StdVectorFst& f, bool& cyclic) {
    const auto n = f.NumStates();
    enum : unsigned char { white, grey, black };
    std::vector<unsigned char> colour(static_cast<std::size_t>(n), white);
    std::vector<StdArc::StateId> order;
    order.reserve(static_cast<std::size_t>(n));
    struct Frame {
        StdArc::StateId state;
        std::size_t next;
    };
    std::vector<Frame> stack{{f.Start(), 0}};
    colour[static_cast<std::size_t>(f.Start())] = grey;
    cyclic = false;
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto s = top.state;
        if (top.next < f.NumArcs(s)) {
            fst::ArcIterator<StdVectorFst> it(f, s);
            it.Seek(top.next++);
            const auto t = it.Value().nextstate;
            auto& c = colour[static_cast<std::size_t>(t)];
            if (c == white) {
                c = grey;
                stack.push_back({t, 0});
            } else if (c == grey) {
                cyclic = true;
            }
        } else {
            colour[static_cast<std::size_t>(s)] = black;
            order.push_back(s);
            stack.pop_back();
        }
    }
    std::reverse(order.begin(), order.end());
    return order;
}

// Relaxes along `order` once (exact for acyclic graphs). With cycles the
// relaxation is repeated until nothing changes (Bellman-Ford); a change in
// the last round means a negative cycle, and there is no best path.
bool shortestDistances(const StdVectorFst& f, const std::vector<StdArc::StateId>& order, bool cyclic,
                       std::vector<float>& dist, std::vector<Pred>& pred) {
    const float inf = std::numeric_limits<float>::infinity();
    dist.assign(static_cast<std::size_t>(f.NumStates()), inf);
    pred.assign(static_cast<std::size_t>(f.NumStates()), Pred{});
    dist[static_cast<std::size_t>(f.Start())] = 0.0f;
    const std::size_t rounds = cyclic ? order.size() + 1 : 1;
    for (std::size_t round = 0; round < rounds; ++round) {
        bool changed = false;
        for (auto s : order) {
            const float d = dist[static_cast<std::size_t>(s)];
            if (d == inf) continue;
            for (fst::ArcIterator<StdVectorFst> it(f, s); !it.Done(); it.Next()) {
                const auto& arc = it.Value();
                const float nd = d + arc.weight.Value();
                auto t = static_cast<std::size_t>(arc.nextstate);
                if (nd < dist[t]) {
                    dist[t] = nd;
                    pred[t] = Pred{s, arc.olabel};
                    changed = true;
                }
            }
        }
        if (!changed) return true;
        if (cyclic && round + 1 == rounds) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
    const StdVectorFst& g = grammar.impl().fst;
    if (g.Start() == fst::kNoStateId) return std::nullopt;
    if (text.find('\0') != std::string_view::npos) return std::nullopt;  // 0 is epsilon, not a byte

    StdVectorFst input;
    auto prev = input.AddState();
    input.SetStart(prev);
    for (unsigned char b : text) {
        const auto next = input.AddState();
        input.AddArc(prev, StdArc(b, b, Weight::One(), next));
        prev = next;
    }
    input.SetFinal(prev, Weight::One());

    StdVectorFst c(fst::ComposeFst<StdArc>(input, g));
    if (c.Properties(fst::kError, false)) return std::nullopt;
    fst::Connect(&c);
    if (c.Properties(fst::kError, false)) return std::nullopt;
    if (c.NumStates() == 0 || c.Start() == fst::kNoStateId) return std::nullopt;
    fst::RmEpsilon(&c);
    if (c.Properties(fst::kError, false)) return std::nullopt;
    if (c.NumStates() == 0 || c.Start() == fst::kNoStateId) return std::nullopt;

    bool cyclic = false;
    const auto order = reversePostOrder(c, cyclic);
    std::vector<float> dist;
    std::vector<Pred> pred;
    if (!shortestDistances(c, order, cyclic, dist, pred)) return std::nullopt;

    const float inf = std::numeric_limits<float>::infinity();
    StdArc::StateId best = fst::kNoStateId;
    float bestCost = inf;
    for (StdArc::StateId s = 0; s < c.NumStates(); ++s) {
        const float fw = c.Final(s).Value();
        if (fw == inf) continue;
        const float total = dist[static_cast<std::size_t>(s)] + fw;
        if (total < bestCost) {
            bestCost = total;
            best = s;
        }
    }
    if (best == fst::kNoStateId) return std::nullopt;

    std::string bytes;
    std::size_t steps = 0;
    for (auto s = best; pred[static_cast<std::size_t>(s)].state != fst::kNoStateId;
         s = pred[static_cast<std::size_t>(s)].state) {
        if (++steps > static_cast<std::size_t>(c.NumStates())) return std::nullopt;  // never loops
        const auto label = pred[static_cast<std::size_t>(s)].label;
        if (label != 0) bytes.push_back(static_cast<char>(static_cast<unsigned char>(label)));
    }
    std::reverse(bytes.begin(), bytes.end());
    if (bytes.empty()) return std::nullopt;
    return sanitizeUtf8(bytes);
}

}  // namespace zov::textnorm
