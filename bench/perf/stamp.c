/* The downloader of the arrival figures: `stamp FILE URL` appends the
 * monotonic clock in nanoseconds and the URL to FILE the moment it runs.
 * A URL with "/slow/" in it takes 100 ms; one with "/fail/" ends with 1, as a
 * download that failed; every other one ends with 0 at once. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 3;
  dprintf(fd, "%lld %s\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec, argv[2]);
  close(fd);
  if (strstr(argv[2], "/slow/")) {
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  return strstr(argv[2], "/fail/") ? 1 : 0;
}
