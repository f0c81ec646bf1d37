/* The least a crash supervisor can be, as the baseline of supervisor_bench: a C program that opens a
 * pidfd on its parent, confirms with a ready file, and then waits on the pidfd in rounds of 250 ms,
 * reading a word file between them; it ends when the parent ends or the word is "update_handoff".
 *
 *   bare_pidfd_waiter PARENT_PID READY_FILE WORD_FILE
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int pidfd = (int)syscall(SYS_pidfd_open, (pid_t)atoi(argv[1]), 0);
  if (pidfd < 0) return 1;
  int ready = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (ready < 0 || write(ready, "ready\n", 6) != 6) return 1;
  close(ready);
  for (;;) {
    char word[64] = {0};
    int fd = open(argv[3], O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      ssize_t n = read(fd, word, sizeof word - 1);
      close(fd);
      if (n > 0 && strncmp(word, "update_handoff", 14) == 0) return 0;
    }
    struct pollfd p = {pidfd, POLLIN, 0};
    if (poll(&p, 1, 250) > 0) return 0;
  }
}
