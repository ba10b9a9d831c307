#include "platform/blas/blas.hpp"

#include <cblas.h>
#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace zov::blas {
namespace {

using Sgemm = void (*)(CBLAS_ORDER, CBLAS_TRANSPOSE, CBLAS_TRANSPOSE, int, int, int, float, const float*, int,
                       const float*, int, float, float*, int);
using Dgemm = void (*)(CBLAS_ORDER, CBLAS_TRANSPOSE, CBLAS_TRANSPOSE, int, int, int, double, const double*, int,
                       const double*, int, double, double*, int);
using Dgemv = void (*)(CBLAS_ORDER, CBLAS_TRANSPOSE, int, int, double, const double*, int, const double*, int, double,
                       double*, int);

struct Library {
    Sgemm sgemm = nullptr;
    Dgemm dgemm = nullptr;
    Dgemv dgemv = nullptr;
    std::string error;
};

const Library& library() {
    static const Library lib = [] {
        Library l;
        void* handle = dlopen(ZOV_OPENBLAS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) handle = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            l.error = std::string("Cannot open the BLAS library: ") + (why ? why : "unknown reason");
            return l;
        }
        l.sgemm = reinterpret_cast<Sgemm>(dlsym(handle, "cblas_sgemm"));
        l.dgemm = reinterpret_cast<Dgemm>(dlsym(handle, "cblas_dgemm"));
        l.dgemv = reinterpret_cast<Dgemv>(dlsym(handle, "cblas_dgemv"));
        if (!l.sgemm || !l.dgemm || !l.dgemv) l.error = "The BLAS library lacks the matrix products";
        return l;
    }();
    if (!lib.error.empty()) throw std::runtime_error(lib.error);
    return lib;
}

CBLAS_TRANSPOSE op(Transpose t) { return t == Transpose::yes ? CblasTrans : CblasNoTrans; }

}  // namespace

void sgemm(Transpose ta, Transpose tb, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
           int ldb, float beta, float* c, int ldc) {
    library().sgemm(CblasRowMajor, op(ta), op(tb), m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void dgemm(Transpose ta, Transpose tb, int m, int n, int k, double alpha, const double* a, int lda, const double* b,
           int ldb, double beta, double* c, int ldc) {
    library().dgemm(CblasRowMajor, op(ta), op(tb), m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void dgemv(Transpose t, int m, int n, double alpha, const double* a, int lda, const double* x, int incx, double beta,
           double* y, int incy) {
    library().dgemv(CblasRowMajor, op(t), m, n, alpha, a, lda, x, incx, beta, y, incy);
}

}  // namespace zov::blas
