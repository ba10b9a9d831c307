#pragma once
/* Centroid-linkage agglomerative clustering of n points with dim values each
   (row-major). Writes n - 1 rows of (smaller node, larger node, distance,
   size) into out, in merge order; node n + s is the cluster made by step s.
   Status: 0 success (nothing written for n < 2), 1 null pointer or dim 0,
   2 sizes too large, 3 out too short, 4 out of memory, 5 NaN distance or a
   standard error, 255 anything else. out is only written on success. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t fastcluster_compute_centroid_linkage(const double* points, size_t n, size_t dim, double* out,
                                             size_t outCount);

#ifdef __cplusplus
}
#endif
