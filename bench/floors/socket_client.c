/* Times requests on a control socket: for each run a new connection, one
   request, the whole answer read up to its closing ESC. Prints the median
   and the mean microseconds and the bytes of the last answer.
   Usage: socket_client SOCKET RUNS OPTION COMMAND GROUP */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  int runs = atoi(argv[2]);
  unsigned char request[9] = {0x1b, (unsigned char)strtol(argv[3], 0, 0),
                              (unsigned char)strtol(argv[4], 0, 0), 0,
                              (unsigned char)strtol(argv[5], 0, 0), 0, 0, 0, 0};
  double* times = malloc(sizeof(double) * (size_t)runs);
  static char buffer[1 << 16];
  size_t total = 0;
  for (int i = 0; i < runs; ++i) {
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) return 1;
    if (write(fd, request, sizeof request) != sizeof request) return 1;
    total = 0;
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      total += (size_t)n;
      if (buffer[n - 1] == 0x1b) break;
    }
    close(fd);
    clock_gettime(CLOCK_MONOTONIC, &b);
    times[i] = ((b.tv_sec - a.tv_sec) * 1e9 + (b.tv_nsec - a.tv_nsec)) / 1e3;
  }
  double sum = 0;
  for (int i = 0; i < runs; ++i) sum += times[i];
  qsort(times, (size_t)runs, sizeof(double), compare);
  printf("median_us %.1f mean_us %.1f bytes %zu\n", times[runs / 2], sum / runs, total);
  return 0;
}
