#pragma once
// Matrix products of the optimised BLAS library, opened on the first call.
// All matrices are row-major. Throws std::runtime_error if the library
// cannot be opened.

namespace zov::blas {

enum class Transpose { no, yes };

// c = alpha * op(a) * op(b) + beta * c, with op(a) m x k and op(b) k x n.
void sgemm(Transpose ta, Transpose tb, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
           int ldb, float beta, float* c, int ldc);
void dgemm(Transpose ta, Transpose tb, int m, int n, int k, double alpha, const double* a, int lda, const double* b,
           int ldb, double beta, double* c, int ldc);
// y = alpha * op(a) * x + beta * y, with a m x n.
void dgemv(Transpose t, int m, int n, double alpha, const double* a, int lda, const double* x, int incx, double beta,
           double* y, int incy);

}  // namespace zov::blas
