/* A program of its own (another executable than the test's Python client) that connects to the
 * control socket, sends one request line and prints the first line it gets back, or "closed". */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 3;
  char line[4096];
  snprintf(line, sizeof line, "%s\n", argv[2]);
  /* The server may answer and close before this line is written (a refused program is told at
   * once on a loaded machine): the answer is still there to read, so a failed send is no reason to
   * stop, and must not end the program with SIGPIPE. */
  (void)send(fd, line, strlen(line), MSG_NOSIGNAL);
  size_t got = 0;
  while (got < sizeof line - 1) {
    ssize_t n = read(fd, line + got, 1);
    if (n <= 0) break;
    if (line[got] == '\n') break;
    ++got;
  }
  line[got] = 0;
  printf("%s\n", got ? line : "closed");
  return 0;
}
