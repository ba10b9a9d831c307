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
#include <cstdlib>
#include <new>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

#include "textnorm/grammar/tag_parser.hpp"

namespace zov::textnorm {

using fst::StdArc;
using fst::StdVectorFst;
using Weight = fst::TropicalWeight;

// Flat arrays of the transducer: each state's arcs sorted by input label,
// the input-epsilon ones first. The search below walks these directly. An
// arc writes a string (`length` bytes of the grammar's pool, see
// Grammar::Impl::output): a run of states that each only pass on, reading
// nothing, to the next is taken in one step, and its states are dropped.
// Twelve bytes: a grammar holds hundreds of thousands of arcs.
struct EngineArc {
    std::int32_t next;
    float weight;
    std::uint8_t ilabel, length;
    std::uint16_t output;  // where the output starts in the pool; kFarOutput: see Impl::far
};
static_assert(sizeof(EngineArc) == 12);

constexpr std::size_t kNoReading = std::numeric_limits<std::size_t>::max();

// An arc whose output starts this far into the pool or further keeps where
// in a table of its own.
constexpr std::uint16_t kFarOutput = 0xFFFF;

// A growable array of plain values in memory of its own, which gives back
// what it does not use in place (no copy) when it is cut down, and whose
// pages cost nothing until they are written.
template <class T>
class Array {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Array() = default;
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    ~Array() { std::free(p_); }
    void allocate(std::size_t capacity) {
        std::free(p_);
        p_ = nullptr;
        n_ = cap_ = 0;
        p_ = static_cast<T*>(std::malloc(std::max<std::size_t>(capacity, 1) * sizeof(T)));
        if (!p_) throw std::bad_alloc();
        cap_ = std::max<std::size_t>(capacity, 1);
    }
    void push_back(const T& v) {
        if (n_ == cap_) reallocate(2 * cap_ + 1);
        p_[n_++] = v;
    }
    // Makes room for `more` values after the last, to be written through
    // data() and then counted by setSize().
    T* room(std::size_t more) {
        if (cap_ - n_ < more) reallocate(std::max(2 * cap_, n_ + more));
        return p_ + n_;
    }
    void setSize(std::size_t n) { n_ = n; }
    // Makes room for `capacity` values in all.
    void grow(std::size_t capacity) {
        if (capacity > cap_) reallocate(capacity);
    }
    // Cuts the array down to its first n values and frees the rest.
    void fit(std::size_t n) {
        n_ = n;
        reallocate(n_);
    }
    std::size_t size() const { return n_; }
    T* data() { return p_; }
    const T* data() const { return p_; }
    T& operator[](std::size_t i) { return p_[i]; }
    const T& operator[](std::size_t i) const { return p_[i]; }

private:
    void reallocate(std::size_t capacity) {
        capacity = std::max<std::size_t>(capacity, 1);
        if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        T* p = static_cast<T*>(std::realloc(p_, capacity * sizeof(T)));
        if (!p) throw std::bad_alloc();
        p_ = p;
        cap_ = capacity;
    }
    T* p_ = nullptr;
    std::size_t n_ = 0, cap_ = 0;
};

struct Grammar::Impl {
    std::int64_t start = -1;
    // The transducer as stored: how many states and arcs it has.
    std::int64_t storedStates = 0;
    std::size_t storedArcs = 0;
    Array<std::uint32_t> first;   // arcs of state s: [first[s], first[s + 1])
    Array<std::uint32_t> bytes;   // ... of which [bytes[s], first[s + 1]) read a byte
    Array<float> final;           // +inf: not final
    Array<EngineArc> arcs;
    std::string outputs;  // starts with the 256 one-byte outputs
    // Where the outputs of kFarOutput arcs start, by arc, in the order of the arcs.
    std::vector<std::pair<std::uint32_t, std::size_t>> far;
    // Whether a cycle of arcs that read nothing may lower the cost: only
    // then can a path between two bytes visit a state twice, and the search
    // has to watch for it.
    bool loweringLoops = true;

    std::size_t numStates() const { return final.size(); }
    // The output of arc `a` (of `length` bytes).
    const char* output(std::uint32_t a) const {
        const EngineArc& arc = arcs[a];
        if (arc.output != kFarOutput) return outputs.data() + arc.output;
        const auto at = std::lower_bound(far.begin(), far.end(), a, [](const auto& f, std::uint32_t x) { return f.first < x; });
        return outputs.data() + at->second;
    }

    // The same transducer as OpenFst's type, made on first use by the
    // composition reference only.
    mutable std::once_flag vectorOnce;
    mutable std::unique_ptr<StdVectorFst> vector;
    const StdVectorFst& asVectorFst() const;
};

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Grammar::Grammar(Grammar&&) noexcept = default;
Grammar& Grammar::operator=(Grammar&&) noexcept = default;
Grammar::~Grammar() = default;

std::int64_t Grammar::numStates() const { return impl_->storedStates; }
std::int64_t Grammar::start() const { return impl_->start; }
std::size_t Grammar::numArcs() const { return impl_->storedArcs; }

const StdVectorFst& Grammar::Impl::asVectorFst() const {
    std::call_once(vectorOnce, [this] {
        auto f = std::make_unique<StdVectorFst>();
        const auto n = static_cast<StdArc::StateId>(numStates());
        f->ReserveStates(n);
        for (StdArc::StateId s = 0; s < n; ++s) f->AddState();
        for (StdArc::StateId s = 0; s < n; ++s) {
            f->SetFinal(s, Weight(final[static_cast<std::size_t>(s)]));
            for (auto a = first[static_cast<std::size_t>(s)]; a < first[static_cast<std::size_t>(s) + 1]; ++a) {
                // A string output becomes a chain of one-byte arcs again.
                const EngineArc& arc = arcs[a];
                const char* out = output(a);
                StdArc::StateId from = s;
                Weight w(arc.weight);
                StdArc::Label il = arc.ilabel;
                for (std::size_t i = 0; i + 1 < arc.length; ++i) {
                    const auto mid = f->AddState();
                    f->AddArc(from, StdArc(il, static_cast<unsigned char>(out[i]), w, mid));
                    from = mid;
                    w = Weight::One();
                    il = 0;
                }
                const StdArc::Label ol = arc.length ? static_cast<unsigned char>(out[arc.length - 1]) : 0;
                f->AddArc(from, StdArc(il, ol, w, arc.next));
            }
        }
        f->SetStart(static_cast<StdArc::StateId>(start));
        f->Properties(fst::kFstProperties, true);  // computed once, so readers only read
        vector = std::move(f);
    });
    return *vector;
}

namespace {

constexpr std::int32_t kMagic = 2125659606;

// Cursors over the binary form; every read is bounds-checked. `read`
// copies n bytes, false when fewer are left; `left` is how many bytes are
// left at the most (the bytes themselves, or what the member says it
// decompresses to), for reserving room.
class BufferReader {
public:
    explicit BufferReader(std::string_view b) : b_(b) {}
    bool read(void* dst, std::size_t n) {
        if (b_.size() - pos_ < n) return false;
        std::memcpy(dst, b_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    // The next n bytes in place, or nullptr (nothing read) when fewer are left.
    const unsigned char* take(std::size_t n) {
        if (b_.size() - pos_ < n) return nullptr;
        pos_ += n;
        return reinterpret_cast<const unsigned char*>(b_.data()) + pos_ - n;
    }
    std::size_t left() const { return b_.size() - pos_; }
    bool atEnd() { return pos_ == b_.size(); }

private:
    std::string_view b_;
    std::size_t pos_ = 0;
};

// Decompresses a gzip member as the parse reads it, a window at a time, so
// the whole decompressed form is never held: loading holds the engine's
// arrays and a window. A fault of the member throws kBadGzip.
class InflateReader {
public:
    explicit InflateReader(std::string_view member) : buf_(kWindow) {
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw GrammarLoadError(kBadGzip);
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
        z_.avail_in = static_cast<uInt>(member.size());
        // The member's trailer gives the size it decompresses to (modulo
        // 2^32); believed only as far as deflate can expand its bytes.
        if (member.size() >= 18) {
            std::uint32_t size = 0;
            std::memcpy(&size, member.data() + member.size() - 4, 4);
            total_ = std::min<std::size_t>(size, member.size() * 1032);
        }
    }
    ~InflateReader() { inflateEnd(&z_); }
    InflateReader(const InflateReader&) = delete;
    InflateReader& operator=(const InflateReader&) = delete;

    bool read(void* dst, std::size_t n) {
        if (end_ - pos_ >= n) {
            std::memcpy(dst, buf_.data() + pos_, n);
            pos_ += n;
            return true;
        }
        auto* out = static_cast<unsigned char*>(dst);
        while (n > 0) {
            if (pos_ == end_ && !refill()) return false;
            const std::size_t k = std::min(n, end_ - pos_);
            std::memcpy(out, buf_.data() + pos_, k);
            pos_ += k;
            out += k;
            n -= k;
        }
        return true;
    }
    // The next n bytes in place, valid until the next read, when the
    // window holds them; else nullptr (nothing read), and read() copies them.
    const unsigned char* take(std::size_t n) {
        if (end_ - pos_ < n) return nullptr;
        pos_ += n;
        return buf_.data() + pos_ - n;
    }
    std::size_t left() const { return total_ > done_ - (end_ - pos_) ? total_ - (done_ - (end_ - pos_)) : 0; }
    // Whether the member holds no more bytes: decompresses it to its end,
    // so a fault after the parsed part is still found.
    bool atEnd() {
        bool more = pos_ != end_;
        while (refill()) more = true;
        return !more;
    }

private:
    // zlib keeps the last 32 KB of each call's output for back references
    // (a copy): the more a call writes, the less of it is copied.
    static constexpr std::size_t kWindow = 256 * 1024;
    bool refill() {
        pos_ = end_ = 0;
        while (rc_ != Z_STREAM_END) {
            z_.next_out = buf_.data();
            z_.avail_out = static_cast<uInt>(buf_.size());
            rc_ = inflate(&z_, Z_NO_FLUSH);
            // A truncated member stops with Z_BUF_ERROR: no way on.
            if (rc_ != Z_OK && rc_ != Z_STREAM_END) throw GrammarLoadError(kBadGzip);
            end_ = buf_.size() - z_.avail_out;
            done_ += end_;
            if (end_ > 0) return true;
        }
        return false;
    }

    z_stream z_{};
    std::vector<unsigned char> buf_;
    std::size_t pos_ = 0, end_ = 0;
    std::size_t done_ = 0;   // bytes decompressed so far
    std::size_t total_ = 0;  // bytes the member says it holds
    int rc_ = Z_OK;
};

template <class T, class R>
T get(R& r) {
    T v;
    if (!r.read(&v, sizeof(T))) throw GrammarLoadError(kBadBinary);
    return v;
}

template <class R>
std::string getString(R& r) {
    const auto len = get<std::int32_t>(r);
    if (len < 0 || static_cast<std::size_t>(len) > r.left()) throw GrammarLoadError(kBadBinary);
    std::string s(static_cast<std::size_t>(len), '\0');
    if (!r.read(s.data(), s.size())) throw GrammarLoadError(kBadBinary);
    return s;
}

// NaN and minus infinity are not tropical weights.
bool isWeight(float w) { return Weight(w).Member(); }

}  // namespace

namespace {

// Set bits of a word (the builtin is a library call on the baseline target).
inline std::uint32_t bitCount(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<std::uint32_t>((x * 0x0101010101010101ull) >> 56);
}

// The joined outputs of a grammar, each string held once in its pool: runs
// in many places write the same tag text.
class OutputPool {
public:
    explicit OutputPool(std::string& pool) : pool_(pool), slots_(1024, Slot{}) {}
    // Where `s` (two bytes or more) starts in the pool, added if new.
    std::size_t intern(std::string_view s) {
        const std::uint64_t h = hash(s);
        for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[i];
            if (slot.length == 0) {
                slot = Slot{pool_.size(), h, static_cast<std::uint32_t>(s.size())};
                pool_ += s;
                if (2 * ++count_ > slots_.size()) grow();
                return pool_.size() - s.size();
            }
            if (slot.hash == h && slot.length == s.size() && pool_.compare(slot.offset, s.size(), s) == 0) return slot.offset;
        }
    }

private:
    struct Slot {
        std::size_t offset = 0;
        std::uint64_t hash = 0;
        std::uint32_t length = 0;  // 0: empty
    };
    static std::uint64_t hash(std::string_view s) {
        std::uint64_t h = 1469598103934665603ull;
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
        return h ^ (h >> 29);
    }
    void grow() {
        std::vector<Slot> old(2 * slots_.size());
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.length == 0) continue;
            std::size_t i = slot.hash & (slots_.size() - 1);
            while (slots_[i].length != 0) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = slot;
        }
    }
    std::string& pool_;
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// A state that is entered by one arc only and leaves by one arc that reads
// nothing (not the start, not final) merely passes its path on: every arc
// into such a run is extended to its end, its outputs joined and its weights
// summed, so the search takes the run in one step. Most states of the
// grammars are such (the letters of tag texts), so the states of the runs
// are then dropped and the others numbered anew, in their order.
// `entries` counts the arcs into each state, to 2; `passing` has a bit for
// each state that leaves by one arc that reads nothing and is neither the
// start nor final. On entry the arrays are indexed by the stored state
// numbers and `bytes` is empty; on return they hold the kept states, cut to
// size.
void joinPassingRuns(Grammar::Impl& g, std::vector<std::uint8_t>& entries, std::vector<std::uint64_t>& passing) {
    const auto n = static_cast<std::size_t>(g.storedStates);
    const auto start = static_cast<std::size_t>(g.start);
    g.outputs.resize(256);
    for (std::size_t b = 0; b < 256; ++b) g.outputs[b] = static_cast<char>(b);
    // Which states pass their path on, as bits: the walk over the arcs
    // below asks that of every arc's target, and the bits stay in the cache.
    for (std::size_t w = 0; w < passing.size(); ++w)
        for (std::uint64_t bits = passing[w]; bits != 0; bits &= bits - 1) {
            const std::size_t t = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
            if (entries[t] != 1) passing[w] &= ~(std::uint64_t{1} << (t % 64));
        }
    std::vector<std::uint8_t>().swap(entries);
    auto passes = [&](std::size_t t) { return (passing[t / 64] >> (t % 64)) & 1; };

    // Each arc into a run is extended to the run's end. A walk down a run
    // waits on memory at every step (the states of a run lie anywhere), so
    // several walks go at once, a step each in turn, each asking for what
    // its next step reads before the others take theirs.
    OutputPool pool(g.outputs);
    struct Walk {
        std::uint32_t arc;    // the arc being extended
        std::uint32_t state;  // where the run has got to
        std::uint32_t at;     // that state's arc, once looked up
        bool located;
        std::uint32_t length;
        float weight;
        std::size_t steps;
        char out[255];
    };
    constexpr std::size_t kWalks = 16;
    Walk walks[kWalks];
    const std::uint32_t* const first = g.first.data();
    EngineArc* const arcs = g.arcs.data();
    std::vector<std::size_t> late;  // states kept after the scan for runs had passed them
    // Writes the joined arc; false when the walk has steps to go.
    auto step = [&](Walk& k, std::size_t scanned) {
        if (!k.located) {
            k.at = first[k.state];
            __builtin_prefetch(arcs + k.at);
            k.located = true;
            return false;
        }
        const EngineArc& e = arcs[k.at];
        k.weight += e.weight;
        k.out[k.length] = static_cast<char>(e.output);
        k.length += e.length;
        k.state = static_cast<std::uint32_t>(e.next);
        k.located = false;
        // Bounded: a run never revisits a state, and outputs fit a byte
        // count. A run cut short goes on from a state that is kept.
        if (passes(k.state)) {
            if (k.length < sizeof k.out && ++k.steps < n) {
                __builtin_prefetch(first + k.state);
                return false;
            }
            passing[k.state / 64] &= ~(std::uint64_t{1} << (k.state % 64));
            if (k.state < scanned) late.push_back(k.state);
        }
        EngineArc& a = arcs[k.arc];
        a.next = static_cast<std::int32_t>(k.state);
        a.weight = k.weight;
        a.length = static_cast<std::uint8_t>(k.length);
        if (k.length > 1) {
            const std::size_t at = pool.intern(std::string_view(k.out, k.length));
            if (at < kFarOutput) {
                a.output = static_cast<std::uint16_t>(at);
            } else {
                a.output = kFarOutput;
                g.far.emplace_back(k.arc, at);
            }
        } else if (k.length == 1) {
            a.output = static_cast<unsigned char>(k.out[0]);
        }
        return true;
    };
    // Extends every arc of the states `next` gives that enters a run. The
    // states below `scanned()` are no more to come from `next`: a state
    // among them that a cut run keeps waits for a later round.
    auto joinAll = [&](auto&& next, auto&& scanned) {
        std::size_t active = 0;
        std::size_t s = 0;
        std::uint32_t i = 0, end = 0;
        bool more = true;
        auto begin = [&](Walk& k) {
            for (;;) {
                while (i == end) {
                    if (!more || !next(s)) return more = false;
                    i = first[s];
                    end = first[s + 1];
                }
                const EngineArc& a = arcs[i++];
                if (!passes(static_cast<std::size_t>(a.next))) continue;
                k.arc = i - 1;
                k.state = static_cast<std::uint32_t>(a.next);
                k.located = false;
                k.length = a.length;
                k.out[0] = static_cast<char>(a.output);
                k.weight = a.weight;
                k.steps = 0;
                __builtin_prefetch(first + k.state);
                return true;
            }
        };
        while (active < kWalks && begin(walks[active])) ++active;
        while (active > 0) {
            for (std::size_t w = 0; w < active;) {
                if (!step(walks[w], scanned())) {
                    ++w;
                } else if (!begin(walks[w])) {
                    walks[w] = walks[--active];
                }
            }
        }
    };
    std::size_t scan = 0;
    joinAll(
        [&](std::size_t& s) {
            while (scan < n && passes(scan)) ++scan;
            if (scan == n) return false;
            s = scan++;
            return true;
        },
        [&] { return scan; });
    while (!late.empty()) {
        std::vector<std::size_t> round;
        round.swap(late);
        std::size_t r = 0;
        joinAll(
            [&](std::size_t& s) {
                if (r == round.size()) return false;
                s = round[r++];
                return true;
            },
            [&] { return n; });
    }
    std::sort(g.far.begin(), g.far.end());

    // The new number of a kept state: how many kept states come before it.
    std::vector<std::uint32_t> before(passing.size() + 1, 0);
    for (std::size_t w = 0; w < passing.size(); ++w) {
        const std::uint64_t valid = (w + 1) * 64 <= n ? ~std::uint64_t{0} : (std::uint64_t{1} << (n % 64)) - 1;
        before[w + 1] = before[w] + static_cast<std::uint32_t>(bitCount(~passing[w] & valid));
    }
    auto renumbered = [&](std::size_t t) {
        const std::uint64_t below = (std::uint64_t{1} << (t % 64)) - 1;
        return before[t / 64] + static_cast<std::uint32_t>(bitCount(~passing[t / 64] & below));
    };
    const std::size_t kept = before.back();
    // Moved down in place: a kept state's arcs and entries only ever move
    // to where earlier ones were, already read.
    g.bytes.allocate(kept);
    std::size_t to = 0, k = 0, farAt = 0;
    for (std::size_t s = 0; s < n; ++s) {
        if (passes(s)) continue;
        const std::uint32_t lo = g.first[s], hi = g.first[s + 1];
        g.first[k] = static_cast<std::uint32_t>(to);
        g.final[k] = g.final[s];
        std::size_t reading = kNoReading;
        for (auto i = lo; i < hi; ++i) {
            EngineArc a = arcs[i];
            a.next = static_cast<std::int32_t>(renumbered(static_cast<std::size_t>(a.next)));
            if (a.output == kFarOutput && a.length > 1) g.far[farAt++].first = static_cast<std::uint32_t>(to);
            if (reading == kNoReading && a.ilabel != 0) reading = to;
            arcs[to++] = a;
        }
        g.bytes.push_back(static_cast<std::uint32_t>(reading == kNoReading ? to : reading));
        ++k;
    }
    g.first[k] = static_cast<std::uint32_t>(to);
    g.first.fit(k + 1);
    g.final.fit(k);
    g.arcs.fit(to);
    g.start = renumbered(start);
}

// Whether an arc of negative weight that reads nothing may lie on a cycle of
// such arcs: whether such arcs lead from its target back to its source. The
// grammars have few of them and such arcs lead only a few states on, so
// the walks are short; past a bound on the states they visit a cycle is
// assumed. Nothing here grows with the size of the grammar.
bool mayLowerInLoops(const Grammar::Impl& g) {
    constexpr std::size_t kPerArc = 256, kInAll = std::size_t{1} << 15;
    std::size_t visited = 0;
    std::vector<std::uint32_t> seen, stack;
    const std::size_t n = g.final.size();
    for (std::size_t s = 0; s < n; ++s) {
        for (auto a = g.first[s]; a < g.bytes[s]; ++a) {
            if (!(g.arcs[a].weight < 0)) continue;
            seen.assign(1, static_cast<std::uint32_t>(g.arcs[a].next));
            stack = seen;
            while (!stack.empty()) {
                const std::size_t v = stack.back();
                stack.pop_back();
                if (v == s) return true;
                for (auto e = g.first[v]; e < g.bytes[v]; ++e) {
                    const auto w = static_cast<std::uint32_t>(g.arcs[e].next);
                    if (std::find(seen.begin(), seen.end(), w) != seen.end()) continue;
                    if (seen.size() >= kPerArc || ++visited > kInAll) return true;
                    seen.push_back(w);
                    stack.push_back(w);
                }
            }
        }
    }
    return false;
}

}  // namespace

namespace {

template <class R>
std::unique_ptr<Grammar::Impl> parse(R& r) {
    if (get<std::int32_t>(r) != kMagic) throw GrammarLoadError(kBadBinary);
    if (getString(r) != "vector") throw GrammarLoadError(kBadBinary);
    if (getString(r) != "standard") throw GrammarLoadError(kBadBinary);
    if (get<std::int32_t>(r) != 2) throw GrammarLoadError(kBadBinary);
    // Symbol tables or alignment padding would follow a nonzero flag word;
    // the grammars carry neither.
    if (get<std::int32_t>(r) != 0) throw GrammarLoadError(kBadBinary);
    (void)get<std::uint64_t>(r);  // stored properties: not trusted, not needed
    const auto start = get<std::int64_t>(r);
    const auto numStates = get<std::int64_t>(r);
    const auto storedArcs = get<std::int64_t>(r);  // 0 (not counted) or the count of the states' arcs
    // A grammar without a start state, or whose counts disagree with its
    // bytes, is refused here.
    if (start < 0 || numStates < 1 || storedArcs < 0) throw GrammarLoadError(kBadBinary);

    auto impl = std::make_unique<Grammar::Impl>();
    Grammar::Impl& g = *impl;
    constexpr std::size_t kMinState = sizeof(float) + sizeof(std::int64_t);
    constexpr std::size_t kArcSize = 3 * sizeof(std::int32_t) + sizeof(float);
    if (static_cast<std::uint64_t>(numStates) > r.left() / kMinState ||
        numStates >= std::numeric_limits<std::int32_t>::max())
        throw GrammarLoadError(kBadBinary);
    const auto n = static_cast<std::size_t>(numStates);
    g.storedStates = numStates;
    // A gzip member's counts and its stated size may both lie, and only
    // the bytes read tell: room is made for the states and arcs as the
    // member turns out to hold them, in steps that double, so a member
    // that ends early is refused having held only what it held.
    constexpr std::size_t kStatesAtFirst = std::size_t{1} << 20, kArcBytesAtFirst = std::size_t{1} << 26;
    std::size_t room = std::min(n, kStatesAtFirst);
    g.first.allocate(room + 1);
    g.final.allocate(room);
    g.arcs.allocate(std::min(r.left() - n * kMinState, kArcBytesAtFirst) / kArcSize);
    std::vector<std::uint8_t> entries(room, 0);  // arcs into each state, counted to 2
    std::vector<std::uint64_t> passing((room + 63) / 64, 0);  // see joinPassingRuns
    std::vector<std::uint32_t> later;  // targets of arcs past the states made room for, counted at the end
    const float inf = std::numeric_limits<float>::infinity();
    // A state's arcs as stored, a chunk at a time, where the reader cannot
    // show them in place (a chunk: so a lying arc count costs no more room
    // than the arcs it holds).
    constexpr std::size_t kChunk = 4096;
    std::vector<unsigned char> records;
    std::size_t count = 0;
    // Each arc: input label, output label, weight, next state. Where every
    // state has room (every grammar the compiler writes) the targets are
    // counted in place; past the room made so far they wait in `later`.
    // Whether the arcs come sorted by input label is kept in `sorted`.
    auto readArcs = [&](auto allRoom, const unsigned char* stored, std::size_t m, EngineArc* out, bool& sorted,
                        std::int32_t& lastLabel) __attribute__((always_inline)) {
        for (std::size_t a = 0; a < m; ++a) {
            std::int32_t rec[4];
            std::memcpy(rec, stored + kArcSize * a, kArcSize);
            const std::int32_t il = rec[0], ol = rec[1], next = rec[3];
            float w;
            std::memcpy(&w, &rec[2], sizeof w);
            // Labels are bytes; targets must be states of this grammar.
            if (static_cast<std::uint32_t>(il) > 255 || static_cast<std::uint32_t>(ol) > 255 || next < 0 ||
                next >= numStates || !isWeight(w))
                throw GrammarLoadError(kBadBinary);
            sorted = sorted && il >= lastLabel;
            lastLabel = il;
            const auto t = static_cast<std::size_t>(next);
            if (decltype(allRoom)::value || t < entries.size()) {
                std::uint8_t& e = entries[t];
                e = static_cast<std::uint8_t>(e < 2 ? e + 1 : 2);
            } else {
                later.push_back(static_cast<std::uint32_t>(next));
            }
            out[a] = EngineArc{next, w, static_cast<std::uint8_t>(il), static_cast<std::uint8_t>(ol != 0),
                               static_cast<std::uint16_t>(ol)};
        }
    };
    auto readState = [&](auto allRoom, std::size_t s) __attribute__((always_inline)) {
        // Final weight, then the number of arcs.
        constexpr std::size_t kHead = sizeof(float) + sizeof(std::int64_t);
        unsigned char headBytes[kHead];
        const unsigned char* head = r.take(kHead);
        if (!head) {
            if (!r.read(headBytes, kHead)) throw GrammarLoadError(kBadBinary);
            head = headBytes;
        }
        float fw;
        std::int64_t narcs;
        std::memcpy(&fw, head, sizeof fw);
        std::memcpy(&narcs, head + sizeof fw, sizeof narcs);
        if (!isWeight(fw)) throw GrammarLoadError(kBadBinary);
        g.final[s] = fw;
        if (narcs < 0 || static_cast<std::uint64_t>(narcs) > r.left() / kArcSize) throw GrammarLoadError(kBadBinary);
        const auto k = static_cast<std::size_t>(narcs);
        if (count + k >= std::numeric_limits<std::uint32_t>::max()) throw GrammarLoadError(kBadBinary);
        g.first[s] = static_cast<std::uint32_t>(count);
        bool sorted = true;
        std::int32_t lastLabel = 0;
        // In place where the reader holds them all, which only bytes it
        // holds can make; else read a chunk at a time.
        if (const unsigned char* stored = r.take(k * kArcSize)) {
            readArcs(allRoom, stored, k, g.arcs.room(k), sorted, lastLabel);
        } else {
            for (std::size_t done = 0; done < k;) {
                const std::size_t m = std::min(k - done, kChunk);
                if (records.size() < m * kArcSize) records.resize(m * kArcSize);
                if (!r.read(records.data(), m * kArcSize)) throw GrammarLoadError(kBadBinary);
                readArcs(allRoom, records.data(), m, g.arcs.room(m), sorted, lastLabel);
                done += m;
                g.arcs.setSize(count + done);
            }
        }
        EngineArc* const out = g.arcs.data() + count;
        // Sorted by input label (the writer sorts them; a stable sort keeps
        // the order of arcs that read the same byte).
        if (!sorted)
            std::stable_sort(out, out + k, [](const EngineArc& x, const EngineArc& y) { return x.ilabel < y.ilabel; });
        if (k == 1 && out[0].ilabel == 0 && fw == inf && s != static_cast<std::uint64_t>(start))
            passing[s / 64] |= std::uint64_t{1} << (s % 64);
        count += k;
        g.arcs.setSize(count);
    };
    for (std::size_t s = 0; s < n;) {
        if (s == room) {
            room = std::min(n, 2 * room);
            g.first.grow(room + 1);
            g.final.grow(room);
            entries.resize(room, 0);
            passing.resize((room + 63) / 64, 0);
        }
        if (room == n)
            for (; s < n; ++s) readState(std::true_type{}, s);
        else
            for (; s < room; ++s) readState(std::false_type{}, s);
    }
    g.first[n] = static_cast<std::uint32_t>(count);
    g.first.setSize(n + 1);
    g.final.setSize(n);
    if (!r.atEnd() || start >= numStates) throw GrammarLoadError(kBadBinary);
    if (storedArcs != 0 && static_cast<std::uint64_t>(storedArcs) != count) throw GrammarLoadError(kBadBinary);
    for (const std::uint32_t t : later) {
        std::uint8_t& e = entries[t];
        e = static_cast<std::uint8_t>(e < 2 ? e + 1 : 2);
    }
    std::vector<std::uint32_t>().swap(later);
    g.storedArcs = count;
    g.start = start;
    std::vector<unsigned char>().swap(records);
    joinPassingRuns(g, entries, passing);
    g.loweringLoops = mayLowerInLoops(g);
    return impl;
}

}  // namespace

Grammar load_fst_binary(std::string_view bytes) {
    BufferReader r(bytes);
    return Grammar(parse(r));
}

Grammar load_gz(std::string_view member) {
    InflateReader r(member);
    try {
        return Grammar(parse(r));
    } catch (const GrammarLoadError& e) {
        // A member that is no valid gzip is refused as such, wherever its
        // content went wrong first.
        if (std::strcmp(e.what(), kBadBinary) == 0) (void)r.atEnd();
        throw;
    }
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

std::optional<std::string> applyByComposition(const Grammar& grammar, std::string_view text) {
    const StdVectorFst& g = grammar.impl().asVectorFst();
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

namespace {

constexpr std::uint32_t kNoArc = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kNoNode = std::numeric_limits<std::size_t>::max();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The search looks for dead nodes when it holds this many (12 MB) and has
// made the second number (1.5 MB) since it last looked. Holding less, it
// does not look: a text of a thousand characters seldom needs it, and there
// the look would cost more than the memory it saves. A smaller bound on its
// nodes makes it look sooner.
constexpr std::size_t kQuietNodes = std::size_t{1} << 19;
constexpr std::size_t kYoungNodes = std::size_t{1} << 16;
// A state with at most this many arcs that read a byte has them gone
// through in order rather than halved.
constexpr std::ptrdiff_t kShortArcs = 16;

// One state of the lazy composition of the text with the grammar: a grammar
// state reached after some prefix of the text, with the cost of its best
// path and the step that made it. Kept small: a long text holds many.
struct Node {
    std::int32_t state;
    float cost;
    std::int32_t prev;     // node before it on the best path, -1 at the start
    std::uint32_t arc;     // taken from prev (kNoArc at the start)
};

// The settled output of a run. Room is made for what the rest of the text
// will likely add, judged by what its part so far added per byte read: an
// output left to double as it grows is copied whole each time, and holds
// one and a half times its size or more while it is.
struct Output {
    std::string bytes;
    std::size_t read = 0;    // bytes of the text its steps have read
    std::size_t expect = 0;  // bytes of the text the run may read in all

    void makeRoom(std::size_t more, std::size_t moreRead) {
        const std::size_t need = bytes.size() + more;
        if (need <= bytes.capacity()) return;
        const std::size_t doneRead = std::max<std::size_t>(read + moreRead, 1);
        const double perByte = static_cast<double>(need) / static_cast<double>(doneRead);
        const double likely = perByte * static_cast<double>(std::max(expect, doneRead)) * 1.125 + 4096;
        bytes.reserve(std::max({need, 2 * bytes.size(), static_cast<std::size_t>(std::min(likely, 1e12))}));
    }
};

// An array of zeros whose pages cost nothing until they are written: a
// search writes the entries of the few states a text reaches, of a grammar
// of hundreds of thousands.
template <class T>
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { std::free(p_); }
    void renew(std::size_t n) {
        std::free(p_);
        p_ = nullptr;
        n_ = 0;
        p_ = static_cast<T*>(std::calloc(n, sizeof(T)));
        if (!p_) throw std::bad_alloc();
        n_ = n;
    }
    std::size_t size() const { return n_; }
    T* data() { return p_; }
    T* begin() { return p_; }
    T* end() { return p_ + n_; }
    T& operator[](std::size_t i) { return p_[i]; }

private:
    T* p_ = nullptr;
    std::size_t n_ = 0;
};

// Per-thread scratch: nodes of every layer, and per grammar state its node
// in the current layer, the steps that read nothing since the last byte on
// that node's best path, and whether it waits in the closure's queue; valid
// where stamp equals the layer's mark. Per state whose arcs all read a byte
// also its first arc that reads the byte after a layer, two layers apart (at
// 2 * state + parity of the layer): found when its node is made, used when
// that byte is read.
struct Search {
    std::vector<Node> nodes;
    Scratch<std::int32_t> slot;
    Scratch<std::uint32_t> stamp;
    Scratch<std::uint32_t> hops;
    Scratch<std::uint8_t> queued;
    Scratch<std::uint32_t> ahead;
    std::vector<std::int32_t> queue;
    std::vector<std::int32_t> meet, chain, walk;  // scratch of prune and dropDead
    std::vector<std::uint64_t> live;              // ... of dropDead
    std::uint32_t mark = 0;
    std::int32_t origin = -1;
    std::size_t bound = 0;  // the run's bound on nodes

    // Gives back the memory of lists that grew past what an everyday text
    // needs (a megabyte of nodes).
    void release() {
        constexpr std::size_t kKept = std::size_t{1} << 16;
        auto shrink = [](auto& v) {
            if (v.capacity() > kKept) std::decay_t<decltype(v)>().swap(v);
        };
        shrink(nodes);
        shrink(queue);
        shrink(meet);
        shrink(chain);
        shrink(walk);
        shrink(live);
    }

    void reset(std::size_t states) {
        nodes.clear();
        origin = -1;
        if (slot.size() < states) {
            // Fresh zeros: no stamp of the old arrays is the mark.
            slot.renew(states);
            stamp.renew(states);
            hops.renew(states);
            queued.renew(states);
            ahead.renew(2 * states);
        }
    }
    std::uint32_t newLayer() {
        if (++mark == 0) {  // wrapped: forget every old stamp
            std::fill(stamp.begin(), stamp.end(), 0);
            mark = 1;
        }
        return mark;
    }
    // Appends to `bytes` the output of the path that ends at node `last`,
    // and to `marks` (when given) where in `bytes` each step that reads a
    // byte begins; false if the predecessors loop (never for a path the
    // search made). The first call of a run notes in `origin` the state of
    // the node of the first layer the path begins at.
    bool appendPath(const Grammar::Impl& g, std::size_t last, Output& out, std::vector<std::uint32_t>* marks) {
        // Measured first, so that the room is made once.
        std::size_t length = 0, reads = 0, steps = 0;
        for (auto i = static_cast<std::int32_t>(last); i >= 0; i = nodes[static_cast<std::size_t>(i)].prev) {
            if (++steps > nodes.size()) return false;
            const auto arc = nodes[static_cast<std::size_t>(i)].arc;
            if (arc == kNoArc) continue;
            length += g.arcs[arc].length;
            reads += g.arcs[arc].ilabel != 0;
        }
        out.makeRoom(length, reads);
        out.read += reads;
        std::string& bytes = out.bytes;
        const std::size_t from = bytes.size();
        const std::size_t markFrom = marks ? marks->size() : 0;
        for (auto i = static_cast<std::int32_t>(last); i >= 0; i = nodes[static_cast<std::size_t>(i)].prev) {
            if (nodes[static_cast<std::size_t>(i)].prev < 0 && origin < 0) origin = nodes[static_cast<std::size_t>(i)].state;
            const auto arc = nodes[static_cast<std::size_t>(i)].arc;
            if (arc == kNoArc) continue;
            const EngineArc& a = g.arcs[arc];
            const char* written = g.output(arc);
            for (std::size_t k = a.length; k > 0; --k) bytes.push_back(written[k - 1]);
            // Backwards, the step's output ends here; its bytes sort with
            // the first one it writes, or before the next one written.
            if (marks && a.ilabel != 0)
                marks->push_back(static_cast<std::uint32_t>(2 * (bytes.size() - from) - (a.length ? 1 : 0)));
        }
        std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
        if (marks) {
            const std::size_t end = bytes.size();
            if (2 * end + 1 > std::numeric_limits<std::uint32_t>::max()) return false;
            std::reverse(marks->begin() + static_cast<std::ptrdiff_t>(markFrom), marks->end());
            for (auto m = marks->begin() + static_cast<std::ptrdiff_t>(markFrom); m != marks->end(); ++m)
                *m = static_cast<std::uint32_t>(2 * end - *m);
        }
        return true;
    }

    // Every path that can still succeed ends at a node of the current layer
    // (`layer` on), whose predecessors are all settled. Drops the nodes none
    // of them descends from, and settles the path up to the last node they
    // all descend from: its output goes to `bytes` and it becomes the root.
    // Returns the new index of the layer's first node; false in `ok` if a
    // path loops.
    std::size_t prune(const Grammar::Impl& g, std::size_t layer, Output& bytes,
                      std::vector<std::uint32_t>* marks, bool& ok) {
        const std::size_t n = nodes.size();
        // The first leaf reached at a finite cost.
        std::size_t leaf = layer;
        for (std::size_t i = layer + 1; i < n && nodes[leaf].cost == kInf; ++i) leaf = i;
        // The path of that leaf, leaf first; then where each
        // other leaf's path meets it. `meet` is the position on that path.
        constexpr std::int32_t unseen = -1;
        constexpr std::int32_t kAlone = -2;
        meet.assign(n, unseen);
        chain.clear();
        for (auto k = static_cast<std::int32_t>(leaf); k >= 0; k = nodes[static_cast<std::size_t>(k)].prev) {
            if (chain.size() >= n) return ok = false, layer;
            meet[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(chain.size());
            chain.push_back(k);
        }
        std::int32_t deepest = 0;
        bool apart = false;  // some reading begins at another node of the first layer
        for (std::size_t i = layer; i < n; ++i) {
            walk.clear();
            auto k = static_cast<std::int32_t>(i);
            while (k >= 0 && meet[static_cast<std::size_t>(k)] == unseen) {
                if (walk.size() >= n) return ok = false, layer;
                walk.push_back(k);
                k = nodes[static_cast<std::size_t>(k)].prev;
            }
            if (k < 0) {
                // Made in this layer but not yet reached at a finite cost:
                // kept in its place, since a step that reads nothing may
                // still reach it, and the order of the layer settles ties.
                if (walk.size() == 1) {
                    meet[i] = kAlone;
                    continue;
                }
                // A run that begins with several nodes: nothing is shared
                // yet, and every reading is kept.
                apart = true;
                for (auto w : walk) meet[static_cast<std::size_t>(w)] = 0;
                continue;
            }
            const std::int32_t at = meet[static_cast<std::size_t>(k)];
            for (auto w : walk) meet[static_cast<std::size_t>(w)] = at;
            deepest = std::max(deepest, at);
        }
        if (apart) deepest = static_cast<std::int32_t>(chain.size()) - 1;
        const auto root = static_cast<std::size_t>(chain[static_cast<std::size_t>(deepest)]);
        if (!apart && !appendPath(g, root, bytes, marks)) return ok = false, layer;
        // Keep the root and what descends from it towards a leaf: number
        // them first, since a predecessor may come later in its layer.
        for (std::size_t c = static_cast<std::size_t>(deepest) + 1; c < chain.size(); ++c)
            meet[static_cast<std::size_t>(chain[c])] = unseen;
        std::size_t kept = 0, newLayer = kNoNode;
        for (std::size_t i = 0; i < n; ++i) {
            if (meet[i] == unseen) {
                if (i >= layer) stamp[static_cast<std::size_t>(nodes[i].state)] = 0;  // gone from the layer
                continue;
            }
            if (i >= layer && newLayer == kNoNode) newLayer = kept;
            meet[i] = static_cast<std::int32_t>(kept++);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (meet[i] == unseen) continue;
            Node node = nodes[i];
            if (i == root || node.prev < 0) {
                node.prev = -1;
                node.arc = kNoArc;
            } else {
                node.prev = meet[static_cast<std::size_t>(node.prev)];
            }
            nodes[static_cast<std::size_t>(meet[i])] = node;
        }
        nodes.resize(kept);
        for (std::size_t i = newLayer; i < kept; ++i) {
            const auto st = static_cast<std::size_t>(nodes[i].state);
            stamp[st] = mark;
            slot[st] = static_cast<std::int32_t>(i);
        }
        return newLayer;
    }

    // Drops the nodes from `young` on that no node of the current layer
    // (`layer` on) descends from, keeping the order of the rest; the older
    // nodes stay as they are. `young` must start a layer: a node made early
    // in a layer may take its best predecessor from one made later in the
    // same layer's closure, so a cut inside a layer could leave an older
    // node pointing at a dropped one. Most young nodes are dead: they are
    // marked in a bit set and only the live ones are visited, so the work
    // is in proportion to them. Returns the new index of the layer's first
    // node.
    std::size_t dropDead(std::size_t young, std::size_t layer) {
        const std::size_t n = nodes.size();
        live.assign((n - young + 63) / 64, 0);
        auto mark = [&](std::size_t k) {
            const std::uint64_t bit = std::uint64_t{1} << ((k - young) & 63);
            std::uint64_t& word = live[(k - young) >> 6];
            const bool was = word & bit;
            word |= bit;
            return was;
        };
        for (std::size_t i = layer; i < n; ++i) {
            auto k = static_cast<std::int32_t>(i);
            while (k >= static_cast<std::int32_t>(young) && !mark(static_cast<std::size_t>(k)))
                k = nodes[static_cast<std::size_t>(k)].prev;
        }
        if (meet.size() < n - young) meet.resize(n - young);
        chain.clear();  // kept nodes whose predecessor comes later in its layer
        std::size_t kept = young, newLayer = layer;
        for (std::size_t w = 0; w < live.size(); ++w) {
            for (std::uint64_t bits = live[w]; bits != 0; bits &= bits - 1) {
                const std::size_t i = young + w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                if (i == layer) newLayer = kept;
                meet[i - young] = static_cast<std::int32_t>(kept);
                Node node = nodes[i];
                if (node.prev >= static_cast<std::int32_t>(young)) {
                    if (static_cast<std::size_t>(node.prev) < i)
                        node.prev = meet[static_cast<std::size_t>(node.prev) - young];
                    else
                        chain.push_back(static_cast<std::int32_t>(kept));
                }
                nodes[kept++] = node;
            }
        }
        for (auto f : chain) {
            Node& node = nodes[static_cast<std::size_t>(f)];
            node.prev = meet[static_cast<std::size_t>(node.prev) - young];
        }
        nodes.resize(kept);
        for (std::size_t i = newLayer; i < kept; ++i) slot[static_cast<std::size_t>(nodes[i].state)] = static_cast<std::int32_t>(i);
        return newLayer;
    }

    // Room for one more node. Grown to the bound and a little past it
    // rather than to twice the bound: the copy would hold both at once.
    [[gnu::noinline]] void grow() {
        if (nodes.size() < bound && 2 * nodes.size() > bound)
            nodes.reserve(bound + bound / 8);
        else
            nodes.reserve(nodes.size() + std::max<std::size_t>(nodes.size(), 1));
    }
};

}  // namespace

namespace {

// Best path of the text through the grammar without building the
// composition: a layer of nodes per position of the text, filled by the
// arcs that read the next byte, then closed under the arcs that read
// nothing (relaxed until no cost improves, since such arcs may carry
// negative weights). Only what the text reaches is ever expanded.

// One run of the search over part of the text: from the nodes of layer
// `begin` as the byte before it made them (state and cost, in order) to the
// end of the text, or to layer `until` where it stops at the node of state
// `target`. A run that would have to drop a reading that may still win, to
// stay within its bound on nodes, stops instead, and hands on the layer
// where it stopped: the search goes on from there, and the part before is
// run again once it is known where its best path must end.
struct Run {
    std::size_t begin = 0;
    std::vector<std::pair<std::int32_t, float>> start;
    std::size_t until = std::numeric_limits<std::size_t>::max();
    std::int32_t target = -1;
    // What it found: the output of its part of the best path, where each
    // byte was read, and the state it begins at; or where it stopped, and
    // the layer there.
    Output bytes;
    std::vector<std::uint32_t> marks;
    std::int32_t origin = -1;
    std::size_t stopped = 0;
    std::vector<std::pair<std::int32_t, float>> next;
};

enum class RunEnd { failed, done, stopped };

// Not inlined: where the compiler sees the thread's object it computes its
// address again at each use, which in a shared library is a call each time.
[[gnu::noinline]] Search& threadSearch() {
    thread_local Search search;
    return search;
}

// The first of a state's arcs that read a byte, [lo, hi), that reads `b` or
// a later byte. Most states read one byte or a few (a digit, a letter): such
// short runs are gone through in order, which costs less there than halving.
inline const EngineArc* seekByte(const EngineArc* lo, const EngineArc* hi, std::uint8_t b) {
    if (hi - lo <= kShortArcs) {
        while (lo != hi && lo->ilabel < b) ++lo;
        return lo;
    }
    return std::lower_bound(lo, hi, b, [](const EngineArc& a, std::uint8_t x) { return a.ilabel < x; });
}

// `kLoops`: the grammar's arcs that read nothing may form a cycle that
// lowers the cost (see mayLowerInLoops). Without such cycles no path
// between two bytes visits a state twice, so there is nothing to watch for,
// and a node whose state has no such arcs has nothing to do in the closure.
template <bool kLoops>
RunEnd runSearch(const Grammar::Impl& g, std::string_view text, std::size_t openNodes, bool withMarks, Run& run) {
    Search& sr = threadSearch();
    const std::size_t numStates = g.final.size();
    sr.reset(numStates);
    sr.bound = openNodes;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::uint32_t>* marks = withMarks ? &run.marks : nullptr;

    // The grammar's and the scratch's arrays, which keep their places for
    // the run (the nodes do not: they grow).
    const EngineArc* const arcs = g.arcs.data();
    const std::uint32_t* const first = g.first.data();
    const std::uint32_t* const reading = g.bytes.data();
    const float* const finals = g.final.data();
    std::uint32_t* const stamp = sr.stamp.data();
    std::int32_t* const slot = sr.slot.data();
    std::uint32_t* const hopsAt = sr.hops.data();
    std::uint8_t* const queued = sr.queued.data();
    std::uint32_t* const ahead = sr.ahead.data();
    std::vector<Node>& nodes = sr.nodes;
    std::uint32_t mark = 0;  // the current layer's

    // Whether a path that has read `read` bytes and stands in `state` can go
    // on: it has arcs that read nothing, or one for the next byte (noted for
    // when the byte is read), or it is final at the end. Nodes for the
    // others are never made, so a state that has a node in the layer is
    // known to go on, except at the run's first layer (its start nodes).
    auto alive = [&](std::int32_t state, std::size_t read) {
        const auto s = static_cast<std::size_t>(state);
        if (reading[s] != first[s]) return true;
        if (read == text.size()) return finals[s] != inf;
        const auto b = static_cast<std::uint8_t>(text[read]);
        const EngineArc* hi = arcs + first[s + 1];
        const EngineArc* lo = seekByte(arcs + reading[s], hi, b);
        if (lo == hi || lo->ilabel != b) return false;
        ahead[2 * s + (read & 1)] = static_cast<std::uint32_t>(lo - arcs);
        return true;
    };
    // A node for `state`, which has none in the layer.
    auto make = [&](std::int32_t state) {
        const auto s = static_cast<std::size_t>(state);
        if (nodes.size() == nodes.capacity()) sr.grow();
        const auto t = static_cast<std::int32_t>(nodes.size());
        stamp[s] = mark;
        slot[s] = t;
        if (kLoops) hopsAt[s] = 0;
        queued[s] = 0;
        nodes.push_back(Node{state, inf, -1, kNoArc});
        return t;
    };

    // Output of the settled part of the best path.
    Output& bytes = run.bytes;
    bytes.expect = text.size() - run.begin;
    if (marks) marks->reserve(text.size() - run.begin);

    mark = sr.newLayer();
    for (const auto& [state, cost] : run.start) {
        const auto s = static_cast<std::size_t>(state);
        const auto t = stamp[s] == mark ? slot[s] : make(state);
        nodes[static_cast<std::size_t>(t)].cost = cost;
    }
    std::size_t layer = 0;  // index of the layer's first node
    std::size_t held = nodes.size();     // nodes a search that prunes only at the bound would hold
    std::size_t counted = nodes.size();  // nodes there were when `held` was last brought up to date
    std::size_t young = 0;    // the first node of the layer open at the last pruning
    const std::size_t quiet = std::clamp<std::size_t>(openNodes / 8, 1, kQuietNodes);
    const std::size_t window = std::clamp<std::size_t>(openNodes / 4, 1, kYoungNodes);
    std::size_t settleAt = quiet;
    for (std::size_t pos = run.begin;; ++pos) {
        // Close the layer under the input-epsilon arcs.
        sr.queue.clear();
        for (std::size_t i = layer; i < nodes.size(); ++i) {
            const auto s = static_cast<std::size_t>(nodes[i].state);
            if (!kLoops && reading[s] == first[s]) continue;
            queued[s] = 1;
            sr.queue.push_back(static_cast<std::int32_t>(i));
        }
        for (std::size_t q = 0; q < sr.queue.size(); ++q) {
            const auto from = sr.queue[q];
            const auto s = static_cast<std::size_t>(nodes[static_cast<std::size_t>(from)].state);
            queued[s] = 0;
            const float cost = nodes[static_cast<std::size_t>(from)].cost;
            const std::uint32_t hops = kLoops ? hopsAt[s] + 1 : 0;
            // A best path never visits a state twice between two bytes; a
            // longer one means a cycle of negative cost.
            if (kLoops && hops > numStates) return RunEnd::failed;
            const auto stop = reading[s];
            for (auto a = first[s]; a < stop; ++a) {
                const EngineArc& arc = arcs[a];
                const float nd = cost + arc.weight;
                const auto next = static_cast<std::size_t>(arc.next);
                std::int32_t t;
                if (stamp[next] == mark) {
                    if (pos == run.begin && !alive(arc.next, pos)) continue;
                    t = slot[next];
                } else {
                    if (!alive(arc.next, pos)) continue;
                    t = make(arc.next);
                }
                Node& target = nodes[static_cast<std::size_t>(t)];
                if (!(nd < target.cost)) continue;
                target.cost = nd;
                target.prev = from;
                target.arc = a;
                if (kLoops) hopsAt[next] = hops;
                if (!kLoops && reading[next] == first[next]) continue;
                if (!queued[next]) {
                    queued[next] = 1;
                    sr.queue.push_back(t);
                }
            }
            // The queue only grows; drop what has been handled now and then.
            if (q > 4096 && q * 2 > sr.queue.size()) {
                sr.queue.erase(sr.queue.begin(), sr.queue.begin() + static_cast<std::ptrdiff_t>(q + 1));
                q = static_cast<std::size_t>(-1);
            }
        }
        if (pos == text.size()) break;

        // Read the next byte into a new layer.
        const auto byte = static_cast<std::uint8_t>(text[pos]);
        const std::size_t end = nodes.size();
        mark = sr.newLayer();
        const bool noted = pos != run.begin;  // see alive
        const std::size_t parity = pos & 1;
        for (std::size_t i = layer; i < end; ++i) {
            const auto s = static_cast<std::size_t>(nodes[i].state);
            const float cost = nodes[i].cost;
            if (cost == inf) continue;
            const EngineArc* lo;
            const EngineArc* const hi = arcs + first[s + 1];
            if (noted && reading[s] == first[s])
                lo = arcs + ahead[2 * s + parity];
            else
                lo = seekByte(arcs + reading[s], hi, byte);
            for (; lo != hi && lo->ilabel == byte; ++lo) {
                const float nd = cost + lo->weight;
                const auto next = static_cast<std::size_t>(lo->next);
                std::int32_t t;
                if (stamp[next] == mark) {
                    t = slot[next];
                } else {
                    if (!alive(lo->next, pos + 1)) continue;
                    t = make(lo->next);
                }
                Node& target = nodes[static_cast<std::size_t>(t)];
                if (!(nd < target.cost)) continue;
                target.cost = nd;
                target.prev = static_cast<std::int32_t>(i);
                target.arc = static_cast<std::uint32_t>(lo - arcs);
            }
        }
        if (sr.nodes.size() == end) return RunEnd::failed;  // no path reads this byte
        layer = end;
        if (pos + 1 == run.until) {
            const auto t = static_cast<std::size_t>(run.target);
            if (run.target < 0 || sr.stamp[t] != sr.mark) return RunEnd::failed;
            if (!sr.appendPath(g, static_cast<std::size_t>(sr.slot[t]), bytes, marks)) return RunEnd::failed;
            run.origin = sr.origin;
            return RunEnd::done;
        }
        // Settle what the paths still open share, and drop what they do not:
        // at once when one node is left (all of the past is settled), else
        // when the nodes reach the bound. When more than half of the bound
        // is still needed (a stretch that no reading settles, thousands of
        // bytes without white space) the run stops here. `held` counts the
        // nodes as if nothing else were ever dropped, so that when this
        // happens does not depend on the tidying below.
        //
        // Between times the nodes made since the last look that no open
        // reading needs are dropped, and the older ones are settled when
        // they have doubled: a long number read several ways at once keeps
        // every reading open from its first digit, and without this its
        // dead nodes would fill memory (and the caches) up to the bound.
        // Neither changes the answer.
        held += sr.nodes.size() - counted;
        bool ok = true;
        if (sr.nodes.size() == end + 1) {
            if (!sr.appendPath(g, end, bytes, marks)) return RunEnd::failed;
            Node only = sr.nodes[end];
            only.prev = -1;
            only.arc = kNoArc;
            sr.nodes.assign(1, only);
            sr.slot[static_cast<std::size_t>(only.state)] = 0;
            layer = young = 0;
            held = 1;
        } else if (held >= openNodes) {
            layer = sr.prune(g, layer, bytes, marks, ok);
            if (ok && 2 * sr.nodes.size() > openNodes) {
                run.stopped = pos + 1;
                run.next.clear();
                for (std::size_t i = layer; i < sr.nodes.size(); ++i) run.next.emplace_back(sr.nodes[i].state, sr.nodes[i].cost);
                return RunEnd::stopped;
            }
            held = sr.nodes.size();
            young = layer;
            settleAt = std::max(quiet, 2 * held);
        } else if (sr.nodes.size() >= quiet && sr.nodes.size() - young >= window) {
            layer = sr.dropDead(young, layer);
            if (sr.nodes.size() >= settleAt) {
                layer = sr.prune(g, layer, bytes, marks, ok);
                settleAt = std::max(quiet, 2 * sr.nodes.size());
            }
            young = layer;
        }
        if (!ok) return RunEnd::failed;
        counted = sr.nodes.size();
    }

    std::int32_t best = -1;
    float bestCost = inf;
    for (std::size_t i = layer; i < sr.nodes.size(); ++i) {
        const float total = sr.nodes[i].cost + g.final[static_cast<std::size_t>(sr.nodes[i].state)];
        if (total < bestCost) {
            bestCost = total;
            best = static_cast<std::int32_t>(i);
        }
    }
    if (best < 0) return RunEnd::failed;
    if (!sr.appendPath(g, static_cast<std::size_t>(best), bytes, marks)) return RunEnd::failed;
    run.origin = sr.origin;
    return RunEnd::done;
}

// The best path, run by run: forwards until a run gets to the end of the
// text, then the runs that stopped again, backwards, each to where the one
// after it begins. Their outputs join in the order of the text.
std::optional<std::string> search(const Grammar& grammar, std::string_view text, std::size_t openNodes,
                                  std::vector<std::uint32_t>* marks) {
    const Grammar::Impl& g = grammar.impl();
    if (g.start < 0) return std::nullopt;
    if (text.find('\0') != std::string_view::npos) return std::nullopt;  // 0 is epsilon, not a byte
    if (text.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) return std::nullopt;

    // What a long text made the thread hold goes once it is read.
    struct Release {
        ~Release() { threadSearch().release(); }
    } release;

    RunEnd (*const runOnce)(const Grammar::Impl&, std::string_view, std::size_t, bool, Run&) =
        g.loweringLoops ? runSearch<true> : runSearch<false>;
    std::vector<Run> runs(1);
    runs[0].start.emplace_back(static_cast<std::int32_t>(g.start), 0.0f);
    for (;;) {
        Run& run = runs.back();
        const RunEnd end = runOnce(g, text, openNodes, marks != nullptr, run);
        if (end == RunEnd::failed) return std::nullopt;
        if (end == RunEnd::done) break;
        Run after;
        after.begin = run.stopped;
        after.start = std::move(run.next);
        run.bytes = Output();
        std::vector<std::uint32_t>().swap(run.marks);
        runs.push_back(std::move(after));
    }
    for (std::size_t k = runs.size() - 1; k-- > 0;) {
        runs[k].until = runs[k + 1].begin;
        runs[k].target = runs[k + 1].origin;
        if (runOnce(g, text, openNodes, marks != nullptr, runs[k]) != RunEnd::done) return std::nullopt;
    }
    if (runs.size() == 1) {
        if (marks) *marks = std::move(runs[0].marks);
        return std::move(runs[0].bytes.bytes);
    }
    // Joined a run at a time, each freed once copied.
    std::size_t total = 0;
    for (const Run& run : runs) total += run.bytes.bytes.size();
    if (marks && 2 * total + 1 > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    std::string bytes;
    bytes.reserve(total);
    if (marks) {
        marks->clear();
        marks->reserve(text.size());
    }
    for (Run& run : runs) {
        if (marks) {
            const auto shift = static_cast<std::uint32_t>(2 * bytes.size());
            for (auto m : run.marks) marks->push_back(m + shift);
            std::vector<std::uint32_t>().swap(run.marks);
        }
        bytes += run.bytes.bytes;
        std::string().swap(run.bytes.bytes);
    }
    return bytes;
}

}  // namespace

std::optional<std::string> apply(const Grammar& grammar, std::string_view text, std::size_t openNodes) {
    auto bytes = search(grammar, text, openNodes, nullptr);
    if (!bytes || bytes->empty()) return std::nullopt;
    return sanitizeUtf8(*bytes);
}

std::optional<std::string> applyAligned(const Grammar& grammar, std::string_view text,
                                        std::vector<std::uint32_t>& readAt, std::size_t openNodes) {
    readAt.clear();
    auto bytes = search(grammar, text, openNodes, &readAt);
    if (bytes && readAt.size() != text.size()) return std::nullopt;  // every byte is read by one step
    return bytes;
}

}  // namespace zov::textnorm
