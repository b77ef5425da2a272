/* Floor for the control socket: a bare Unix socket server that answers every
   request with a fixed answer ending in ESC. With a size argument the answer
   is that many bytes (for the listing floor), else "I am here!\n" ESC. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  size_t size = argc > 2 ? (size_t)atol(argv[2]) : 0;
  char* answer;
  if (size == 0) {
    answer = strdup("I am here!\n\x1b");
    size = strlen(answer);
  } else {
    answer = malloc(size);
    memset(answer, 'x', size);
    answer[size - 1] = 0x1b;
  }
  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  unlink(argv[1]);
  if (bind(server, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(server, 16) != 0) return 1;
  char request[1024];
  for (;;) {
    int client = accept(server, NULL, NULL);
    if (client < 0) continue;
    while (read(client, request, sizeof request) > 0) {
      size_t sent = 0;
      while (sent < size) {
        ssize_t n = write(client, answer + sent, size - sent);
        if (n <= 0) break;
        sent += (size_t)n;
      }
    }
    close(client);
  }
}
