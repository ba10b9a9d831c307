#pragma once
// Per-chunk assignment of embeddings to clusters so that no two local
// speakers of one chunk share a cluster.
#include <cstdint>
#include <vector>

namespace zov::speech::ConstrainedClusterAssignment {

// Cluster per score row, or -2 for a row left unassigned. scores and
// chunkIndices have one entry per row.
std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                 const std::vector<std::int64_t>& chunkIndices);

}  // namespace zov::speech::ConstrainedClusterAssignment
