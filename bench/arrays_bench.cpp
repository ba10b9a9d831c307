// Array utilities on model-sized inputs: dense and padded copies, float16
// conversion, float copies into model inputs and the array cache.
#include "speech/runtime/aligned_arrays.hpp"
#include "speech/runtime/array_cache.hpp"

#include <benchmark/benchmark.h>

#include <vector>

using namespace zov::speech;

namespace {

// [1, 80, 3000]: a 30 s mel input; inner rows of 3000 are padded to 3008.
const std::vector<std::int64_t> kMel = {1, 80, 3000};
// [1, 128, 13]: short inner rows, where padding matters most (13 -> 16).
const std::vector<std::int64_t> kNarrow = {1, 128, 13};

const std::vector<std::int64_t>& shapeFor(std::int64_t which) { return which == 0 ? kMel : kNarrow; }

void BM_StrideAwareCopyDenseToDense(benchmark::State& state) {
    const auto& shape = shapeFor(state.range(0));
    MLMultiArray from(shape, MLMultiArrayDataType::float32), to(shape, MLMultiArrayDataType::float32);
    for (auto _ : state) {
        ANEMemoryUtils::strideAwareCopy(from, to);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * from.count() * 4);
}
BENCHMARK(BM_StrideAwareCopyDenseToDense)->Arg(0)->Arg(1);

void BM_StrideAwareCopyDenseToPadded(benchmark::State& state) {
    const auto& shape = shapeFor(state.range(0));
    MLMultiArray from(shape, MLMultiArrayDataType::float32);
    MLMultiArray to = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    for (auto _ : state) {
        ANEMemoryUtils::strideAwareCopy(from, to);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * from.count() * 4);
}
BENCHMARK(BM_StrideAwareCopyDenseToPadded)->Arg(0)->Arg(1);

void BM_ConvertToFloat16(benchmark::State& state) {
    const auto& shape = shapeFor(state.range(0));
    MLMultiArray from = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    for (auto _ : state) benchmark::DoNotOptimize(ANEMemoryUtils::convertToFloat16(from));
    state.SetItemsProcessed(state.iterations() * from.count());
}
BENCHMARK(BM_ConvertToFloat16)->Arg(0)->Arg(1);

void BM_OptimizedCopy(benchmark::State& state) {
    const auto& shape = shapeFor(state.range(0));
    const bool padded = state.range(1) != 0;
    MLMultiArray to = padded ? ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true)
                             : MLMultiArray(shape, MLMultiArrayDataType::float32);
    std::vector<float> samples(static_cast<std::size_t>(to.count() / 2), 0.5f);
    ANEMemoryOptimizer optimizer;
    for (auto _ : state) {
        optimizer.optimizedCopy(samples, to, 0, true);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * to.count());
}
BENCHMARK(BM_OptimizedCopy)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

void BM_ResetDataZero(benchmark::State& state) {
    MLMultiArray a(kMel, MLMultiArrayDataType::float16);
    for (auto _ : state) {
        resetData(a, 0.0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * a.count() * 2);
}
BENCHMARK(BM_ResetDataZero);

void BM_ArrayCacheGetReturn(benchmark::State& state) {
    MLArrayCache cache;
    cache.prewarm({{kMel, MLMultiArrayDataType::float32}});
    for (auto _ : state) {
        MLMultiArray a = cache.getArray(kMel, MLMultiArrayDataType::float32);
        benchmark::DoNotOptimize(a.dataPointer());
        cache.returnArray(a);
    }
}
BENCHMARK(BM_ArrayCacheGetReturn);

void BM_CreateAlignedArray(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ANEMemoryUtils::createAlignedArray(kMel, MLMultiArrayDataType::float32, true));
}
BENCHMARK(BM_CreateAlignedArray);

}  // namespace
