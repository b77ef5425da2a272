/* Waits for the moment a figure ends on, looking every two milliseconds
 * (cheaply: one directory read, or one small file read, and no process):
 *   wait gone DIRECTORY SECONDS     until DIRECTORY holds no "*.job" file
 *   wait text FILE TEXT SECONDS     until FILE holds TEXT (line ends aside)
 * Exits with 0 once it came, with 1 at the time-out. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int job_left(const char* directory) {
  DIR* dir = opendir(directory);
  if (!dir) return 1;
  int found = 0;
  struct dirent* entry;
  while (!found && (entry = readdir(dir))) {
    size_t length = strlen(entry->d_name);
    found = length > 4 && strcmp(entry->d_name + length - 4, ".job") == 0;
  }
  closedir(dir);
  return found;
}

static int holds_text(const char* path, const char* text) {
  char buffer[256];
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (got < 0) return 0;
  while (got > 0 && (buffer[got - 1] == '\n' || buffer[got - 1] == '\r')) --got;
  buffer[got] = 0;
  return strcmp(buffer, text) == 0;
}

int main(int argc, char** argv) {
  int gone = argc == 4 && strcmp(argv[1], "gone") == 0;
  int text = argc == 5 && strcmp(argv[1], "text") == 0;
  if (!gone && !text) return 2;
  const double limit = atof(argv[argc - 1]);
  const struct timespec pause = {0, 2 * 1000 * 1000};
  for (double waited = 0; waited < limit; waited += 0.002) {
    if (gone ? !job_left(argv[2]) : holds_text(argv[2], argv[3])) return 0;
    nanosleep(&pause, NULL);
  }
  return 1;
}
