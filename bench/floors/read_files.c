/* Floor for taking in new job files: open and read every file of a directory. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int dfd = open(argv[1], O_RDONLY | O_DIRECTORY);
  DIR* dir = fdopendir(dfd);
  if (!dir) return 1;
  char buffer[4096];
  unsigned long files = 0, bytes = 0;
  struct dirent* entry;
  while ((entry = readdir(dir))) {
    if (entry->d_name[0] == '.') continue;
    int fd = openat(dfd, entry->d_name, O_RDONLY);
    if (fd < 0) continue;
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes += (unsigned long)got;
    close(fd);
    ++files;
  }
  closedir(dir);
  printf("%lu files %lu bytes\n", files, bytes);
  return 0;
}
