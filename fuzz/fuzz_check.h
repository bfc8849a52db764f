#pragma once
// The one assertion of the fuzz targets: a property that does not hold ends
// the process at once, naming the condition, so that libFuzzer keeps the
// input as a crash and the replay runner fails its test.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                           \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)
