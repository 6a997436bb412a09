/* A test's hold on the real program at one exact step of its work: preloaded into it (LD_PRELOAD),
 * this library lets every rename through but the first one that moves the file named by
 * ZELTO_TEST_HOLD_RENAME_FROM away. That thread writes ZELTO_TEST_HOLD_MARK and then waits until
 * the process is killed, so the test kills the program there, as a crash or a power cut would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*rename_fn)(const char *, const char *);

int rename(const char *from, const char *to) {
  static rename_fn real = NULL;
  if (real == NULL) {
    /* Through memcpy: ISO C has no cast from an object pointer to a function pointer. */
    void *symbol = dlsym(RTLD_NEXT, "rename");
    memcpy(&real, &symbol, sizeof real);
  }
  const char *hold = getenv("ZELTO_TEST_HOLD_RENAME_FROM");
  if (hold != NULL && from != NULL && strcmp(from, hold) == 0) {
    const char *mark = getenv("ZELTO_TEST_HOLD_MARK");
    if (mark != NULL) {
      int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        if (write(fd, "held\n", 5) != 5) { /* the test then waits in vain and says so */ }
        close(fd);
      }
    }
    for (;;) pause();
  }
  return real(from, to);
}
