// Fewer states for the same paths: states that cannot be told apart from
// the start or towards the end become one. Every path keeps its labels and
// weights arc by arc, so a grammar reads every text as it did.
#pragma once

#include "builder.hpp"

namespace zov::textnorm::grammars {

// States with the same future (the same final weight, and arcs of the same
// labels and weights to states with the same future) become one state, the
// first of them in order, with its arcs.
F mergeSameFutures(const F& f);

// States with the same past (entered by arcs of the same labels and weights
// from states with the same past, both the start or neither) and the same
// final weight become one state with the arcs of all of them, the first of
// them in order standing for them with its own arcs first.
F mergeSamePasts(const F& f);

}  // namespace zov::textnorm::grammars
