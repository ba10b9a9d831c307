#include "speech/diarization/offline/centroid_linkage.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

namespace {

struct NanDistance {};

// Terms added in coordinate order with fused multiply-adds; the hardware
// instruction where the processor has one (the result is the same), as the
// library call costs more than the arithmetic here.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("fma", "default")))
#endif
double squaredDistance(const double* x, const double* y, std::size_t dim) {
    double sum = 0;
    for (std::size_t i = 0; i < dim; ++i) {
        const double d = x[i] - y[i];
        sum = std::fma(d, d, sum);
    }
    return sum;
}

// Squared Euclidean distance between the current centroids of two nodes.
class CentroidDissimilarity {
public:
    CentroidDissimilarity(const double* points, std::size_t n, std::size_t dim)
        : points_(points), n_(n), dim_(dim), centroids_((n - 1) * dim), sizes_(2 * n - 1, 1) {}

    const double* row(std::size_t node) const {
        return node < n_ ? points_ + node * dim_ : centroids_.data() + (node - n_) * dim_;
    }

    double sqeuclidean_extended(std::size_t a, std::size_t b) const {
        const double sum = squaredDistance(row(a), row(b), dim_);
        if (std::isnan(sum)) throw NanDistance{};
        return sum;
    }

    // Centroid of node k as the size-weighted mean of a and b.
    void merge(std::size_t a, std::size_t b, std::size_t k) {
        const double* x = row(a);
        const double* y = row(b);
        double* z = centroids_.data() + (k - n_) * dim_;
        const double sa = static_cast<double>(sizes_[a]);
        const double sb = static_cast<double>(sizes_[b]);
        const double total = sa + sb;
        for (std::size_t i = 0; i < dim_; ++i) z[i] = std::fma(x[i], sa, y[i] * sb) / total;
        sizes_[k] = sizes_[a] + sizes_[b];
    }

private:
    const double* points_;
    std::size_t n_;
    std::size_t dim_;
    std::vector<double> centroids_;
    std::vector<std::uint64_t> sizes_;
};

// Active nodes in increasing order; a removed node's successor is 0.
class doubly_linked_list {
public:
    explicit doubly_linked_list(std::size_t size) : succ(size + 1), pred(size + 1) {
        for (std::size_t i = 0; i <= size; ++i) {
            succ[i] = i + 1;
            pred[i] = i == 0 ? 0 : i - 1;
        }
    }
    void remove(std::size_t x) {
        if (x == start) {
            start = succ[x];
        } else {
            succ[pred[x]] = succ[x];
            pred[succ[x]] = pred[x];
        }
        succ[x] = 0;
    }
    bool is_inactive(std::size_t x) const { return succ[x] == 0; }

    std::size_t start = 0;
    std::vector<std::size_t> succ;
    std::vector<std::size_t> pred;
};

// Min-heap of node numbers ordered by their recorded nearest-neighbour distance.
class binary_min_heap {
public:
    binary_min_heap(std::vector<double>& values, std::size_t count, std::size_t nodes)
        : A(values), H(count), I(nodes), size(count) {}

    void heapify() {
        for (std::size_t p = size / 2; p-- > 0;) update_geq_(p);
    }
    std::size_t top() const { return H[0]; }
    void update_geq(std::size_t node, double v) {
        A[node] = v;
        update_geq_(I[node]);
    }
    void remove(std::size_t x) {
        --size;
        std::size_t pos = I[x];
        std::size_t last = H[size];
        H[pos] = last;
        I[last] = pos;
        if (A[last] <= A[x])
            update_leq_(pos);
        else
            update_geq_(pos);
    }
    void replace(std::size_t x, std::size_t y, double v) {
        std::size_t pos = I[x];
        H[pos] = y;
        I[y] = pos;
        double old = A[x];
        A[y] = v;
        if (v <= old)
            update_leq_(pos);
        else
            update_geq_(pos);
    }
    void place(std::size_t pos, std::size_t node) {
        H[pos] = node;
        I[node] = pos;
    }

private:
    double value(std::size_t pos) const { return A[H[pos]]; }
    void swap(std::size_t p, std::size_t q) {
        std::swap(H[p], H[q]);
        I[H[p]] = p;
        I[H[q]] = q;
    }
    void update_geq_(std::size_t p) {
        for (;;) {
            std::size_t l = 2 * p + 1;
            if (l >= size) return;
            std::size_t r = l + 1;
            std::size_t child;
            if (value(l) >= value(p)) {
                if (r >= size || value(r) >= value(p)) return;
                child = r;
            } else {
                child = (r < size && value(r) < value(l)) ? r : l;
            }
            swap(p, child);
            p = child;
        }
    }
    void update_leq_(std::size_t p) {
        while (p > 0) {
            std::size_t parent = (p - 1) / 2;
            if (!(value(p) < value(parent))) return;
            swap(p, parent);
            p = parent;
        }
    }

    std::vector<double>& A;
    std::vector<std::size_t> H;
    std::vector<std::size_t> I;
    std::size_t size;
};

struct Merge {
    std::size_t a, b;
    double distance;
};

std::vector<Merge> centroidLinkage(const double* points, std::size_t n, std::size_t dim) {
    CentroidDissimilarity D(points, n, dim);
    const std::size_t nodes = 2 * n - 1;
    std::vector<double> mindist(nodes, 0);
    std::vector<std::size_t> nearest(nodes, 0);
    doubly_linked_list active(nodes);
    binary_min_heap heap(mindist, n - 1, nodes);

    for (std::size_t i = 1; i < n; ++i) {
        double best = D.sqeuclidean_extended(i, 0);
        std::size_t bestJ = 0;
        for (std::size_t j = 1; j < i; ++j) {
            double d = D.sqeuclidean_extended(i, j);
            if (d < best) {
                best = d;
                bestJ = j;
            }
        }
        mindist[i] = best;
        nearest[i] = bestJ;
        heap.place(i - 1, i);
    }
    heap.heapify();

    std::vector<Merge> merges;
    merges.reserve(n - 1);
    for (std::size_t k = n; k <= 2 * n - 2; ++k) {
        std::size_t a = heap.top();
        while (active.is_inactive(nearest[a])) {
            std::size_t j = active.start;
            double best = D.sqeuclidean_extended(a, j);
            nearest[a] = j;
            for (j = active.succ[j]; j < a; j = active.succ[j]) {
                double d = D.sqeuclidean_extended(a, j);
                if (d < best) {
                    best = d;
                    nearest[a] = j;
                }
            }
            heap.update_geq(a, best);
            a = heap.top();
        }
        std::size_t b = nearest[a];
        active.remove(a);
        active.remove(b);
        merges.push_back({a, b, mindist[a]});

        if (k < 2 * n - 2) {
            D.merge(a, b, k);
            std::size_t s = active.start;
            nearest[k] = s;
            double best = D.sqeuclidean_extended(s, k);
            for (std::size_t j = active.succ[s]; j < k; j = active.succ[j]) {
                double d = D.sqeuclidean_extended(j, k);
                if (d < best) {
                    best = d;
                    nearest[k] = j;
                }
            }
            heap.remove(b > s ? b : s);
            heap.replace(a, k, best);
        }
    }
    for (auto& m : merges) m.distance = std::sqrt(m.distance);
    return merges;
}

}  // namespace

extern "C" int32_t fastcluster_compute_centroid_linkage(const double* points, size_t n, size_t dim, double* out,
                                                        size_t outCount) {
    if (points == nullptr || out == nullptr) return 1;
    if (n == 0) return 0;
    if (dim == 0) return 1;
    constexpr std::uint64_t limit = std::uint64_t{1} << 31;
    if (n >= limit || dim >= limit) return 2;
    // The centroid table has (n - 1) x dim cells; keep it addressable in 32 bits.
    if (static_cast<std::uint64_t>(n - 1) * dim >= (std::uint64_t{1} << 32)) return 2;
    if (outCount < 4 * n - 4) return 3;
    if (n == 1) return 0;
    try {
        std::vector<Merge> merges = centroidLinkage(points, n, dim);
        // Sizes of created nodes, read back from earlier rows.
        std::vector<double> sizes(n - 1);
        auto sizeOf = [&](std::size_t node) { return node < n ? 1.0 : sizes[node - n]; };
        std::vector<double> rows(4 * (n - 1));
        for (std::size_t s = 0; s < merges.size(); ++s) {
            const auto& m = merges[s];
            sizes[s] = sizeOf(m.a) + sizeOf(m.b);
            rows[4 * s] = static_cast<double>(m.a < m.b ? m.a : m.b);
            rows[4 * s + 1] = static_cast<double>(m.a < m.b ? m.b : m.a);
            rows[4 * s + 2] = m.distance;
            rows[4 * s + 3] = sizes[s];
        }
        for (std::size_t i = 0; i < rows.size(); ++i) out[i] = rows[i];
        return 0;
    } catch (const NanDistance&) {
        return 5;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const std::exception&) {
        return 5;
    } catch (...) {
        return 255;
    }
}
