// The engine kernels: Google Benchmark over the data set of bench/gen-data.
//   velmarix_kernels --data DIR --keys DIR [--user NAME] [benchmark flags]
#include <benchmark/benchmark.h>

#include "bench/kernel_data.h"

int main(int argc, char **argv) {
    if (!vbench::ParseKernelOptions(&argc, argv)) return 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
