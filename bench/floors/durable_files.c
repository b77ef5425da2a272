/* Floor for the feeder's intake: N small files, each written under a hidden
   name, flushed and renamed, and the folder flushed after every 100. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* dir = argv[1];
  const long n = strtol(argv[2], NULL, 10);
  const char text[] = "User\talice\r\nURL\thttp://127.0.0.1:9/j00001\r\nPath\tnone\r\nConfirm\tnone\r\nAction\tnone\r\n";
  int dfd = open(dir, O_RDONLY | O_DIRECTORY);
  if (dfd < 0) return 1;
  struct timeval a, b;
  gettimeofday(&a, NULL);
  char hidden[64], final[64];
  for (long i = 0; i < n; ++i) {
    snprintf(hidden, sizeof hidden, ".f%ld.tmp", i);
    snprintf(final, sizeof final, "f%ld.job", i);
    int fd = openat(dfd, hidden, O_CREAT | O_EXCL | O_WRONLY, 0644);
    /* The text is flushed before the rename, so a .job name never stands for data not yet on disk;
       sizeof text - 1 leaves out the closing NUL. */
    if (fd < 0 || write(fd, text, sizeof text - 1) != (ssize_t)(sizeof text - 1) || fsync(fd) != 0) return 1;
    close(fd);
    if (renameat(dfd, hidden, dfd, final) != 0) return 1;
    /* Flushing a file does not cover its new name, so the folder is flushed too: with n = 250 that
       is after i = 99 and i = 199, and the call after the loop takes in the last 50 renames. */
    if (i % 100 == 99) fsync(dfd);
  }
  fsync(dfd);
  gettimeofday(&b, NULL);
  const double s = (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_usec - a.tv_usec) / 1e6;
  printf("floor: %ld durable files: %.2f s, %.0f files/s\n", n, s, (double)n / s);
  return 0;
}
