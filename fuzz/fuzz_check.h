#pragma once
// What a fuzz target uses besides the library: a check that stops the run on a broken property.
// A target is one file in fuzz/targets/ that defines LLVMFuzzerTestOneInput; its seed inputs are
// the files in fuzz/corpus/<target name>/.

#include <cstdio>
#include <cstdlib>

/// Ends the run (as a finding) when `cond` is false.
#define KESTROW_FUZZ_CHECK(cond)                                                         \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)
