/* Floor for one hook run: RexxStart of a script file on one thread, again
   and again, and nothing else. Prints the mean microseconds per run.
   Usage: rexx_start_loop SCRIPT [RUNS] */
#define INCL_RXFUNC
#include <rexxsaa.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int RunOnce(const char* script) {
  RXSTRING arg;
  RXSTRING result = {0, NULL};
  SHORT rc = 0;
  arg.strptr = "IGNORE";
  arg.strlength = 6;
  APIRET started = RexxStart(1, &arg, script, NULL, "CMD", RXFUNCTION, NULL, &rc, &result);
  if (result.strptr) RexxFreeMemory(result.strptr);
  return started == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int runs = argc > 2 ? atoi(argv[2]) : 100000;
  for (int i = 0; i < 1000; ++i) {
    if (RunOnce(argv[1]) != 0) return 1;
  }
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  for (int i = 0; i < runs; ++i) RunOnce(argv[1]);
  clock_gettime(CLOCK_MONOTONIC, &b);
  printf("%.2f\n", ((b.tv_sec - a.tv_sec) * 1e9 + (b.tv_nsec - a.tv_nsec)) / 1e3 / runs);
  return 0;
}
