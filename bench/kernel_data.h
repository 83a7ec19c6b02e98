// What the engine kernels work on: the files of the benchmark data set
// (bench/gen-data) and a key folder with a master and a user key, both
// named on the command line by bench/run.
#ifndef VELMARIX_BENCH_KERNEL_DATA_H
#define VELMARIX_BENCH_KERNEL_DATA_H

#include <string>

namespace benchmark {
class State;
}

namespace vbench {

// Takes --data DIR, --keys DIR and --user NAME out of argv (the rest is
// left for Google Benchmark). False with a message on a malformed option.
bool ParseKernelOptions(int *argc, char **argv);

// The bytes of a data-set file, read once; null after marking the
// benchmark skipped when the data folder or the file is missing.
const std::string *NeedFile(benchmark::State &state, const char *name);

// The key folder with its trailing separator and the user key's name; null
// after marking the benchmark skipped when no key folder was given.
const char *NeedKeys(benchmark::State &state);
const char *UserName();

// A scratch folder for kernels that write files (with its trailing
// separator), made in $TMPDIR (else /tmp) on first use and removed at exit.
const std::string &ScratchFolder();

}  // namespace vbench

#endif
