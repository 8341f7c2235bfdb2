// TEMPORARY start-up phase timestamps; not committed.
#pragma once
#include <time.h>
#include <cstdio>
inline void phase_tmp(const char* what) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  std::fprintf(stderr, "PHASE %.3f %s\n", t.tv_sec * 1000.0 + t.tv_nsec / 1e6, what);
  std::fflush(stderr);
}
