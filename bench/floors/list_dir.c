/* Floor for a scan cycle: list a directory with readdir and nothing else. */
#include <dirent.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  DIR* dir = opendir(argv[1]);
  if (!dir) return 1;
  unsigned long n = 0;
  while (readdir(dir)) ++n;
  closedir(dir);
  printf("%lu\n", n);
  return 0;
}
