// One weighted finite-state grammar and the engine that applies it to a
// string. No OpenFst types here: the implementation is the only C++17 unit
// that sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::textnorm {

// A member that is not a gzip stream, or whose content is not a vector
// transducer with standard arcs. what() is the fixed text the embedded
// grammars abort with.
class GrammarLoadError : public zov::Error {
public:
    using zov::Error::Error;
};

inline constexpr const char* kBadGzip = "bundled grammar is valid gzip";
inline constexpr const char* kBadBinary = "bundled grammar is valid OpenFST binary";

// A loaded transducer, read-only; shared freely across threads.
class Grammar {
public:
    Grammar(Grammar&&) noexcept;
    Grammar& operator=(Grammar&&) noexcept;
    ~Grammar();

    // The states and arcs of the transducer as stored; in memory the states
    // that only pass their path on to the next are left out.
    std::int64_t numStates() const;
    std::int64_t start() const;  // -1 when the transducer has no start state
    std::size_t numArcs() const;

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit Grammar(std::unique_ptr<Impl> impl);
    friend Grammar load_fst_binary(std::string_view bytes);
    friend Grammar load_gz(std::string_view member);
    std::unique_ptr<Impl> impl_;
};

// Parses an OpenFst binary vector transducer (standard arcs). The stored
// property bits are not trusted, and the stored arc count is either 0 or the
// count of the arcs read. A start state, a state count that matches the bytes
// and arcs to existing states are required. Throws
// GrammarLoadError(kBadBinary).
Grammar load_fst_binary(std::string_view bytes);

// Decompresses one gzip member and parses it. Throws GrammarLoadError with
// kBadGzip or kBadBinary.
Grammar load_gz(std::string_view member);

// How many nodes (16 bytes each) the search of apply holds at the most.
inline constexpr std::size_t kOpenNodes = std::size_t{1} << 20;

// The output of the best path of `text` through `grammar`; nothing when no
// path accepts the text, when a cycle of negative cost makes the best path
// undefined, or when the output is empty. Invalid UTF-8 in the output
// becomes U+FFFD. The search expands only the grammar states the text
// reaches, so its cost grows linearly with the text. As it goes it settles
// the part of the best path that every open reading shares and drops the
// nodes that no open reading needs, neither of which changes the answer.
// Where it would hold more than `openNodes` nodes had it dropped none since
// the last such check, and more than half of that many are still needed,
// it goes on from there afresh, holding only that point's open readings,
// and later goes over the part before again once it knows where the best
// path leaves it: the memory stays bounded and the answer the same, for
// about twice the work on such a text. Call it qualified (textnorm::apply):
// with a std::string argument, unqualified lookup also finds std::apply.
std::optional<std::string> apply(const Grammar& grammar, std::string_view text, std::size_t openNodes = kOpenNodes);

// The same search, which also tells where the output stood as each byte of
// the text was read (one entry per byte of the text): `readAt[k]` is twice
// the length of the output written before the step that reads byte k, plus
// one when that step writes output itself. So byte k was read with or after
// the output byte at offset o exactly when readAt[k] > 2o. The output is the
// path's raw bytes, not checked as UTF-8, and may be empty; nothing when no
// path accepts the text.
std::optional<std::string> applyAligned(const Grammar& grammar, std::string_view text,
                                        std::vector<std::uint32_t>& readAt, std::size_t openNodes = kOpenNodes);

// The same answer by OpenFst's composition, connection, epsilon removal and
// a best-path pass over the result: the reference the search is checked and
// measured against. Builds an OpenFst copy of the grammar on first use.
std::optional<std::string> applyByComposition(const Grammar& grammar, std::string_view text);

}  // namespace zov::textnorm
