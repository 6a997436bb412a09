/* A test's hold on the real program at one exact step of its work: preloaded into it (LD_PRELOAD),
 * this library lets every rename (renameat2 too) and unlink through but the first one that moves or removes the
 * file named by ZELTO_TEST_HOLD_RENAME_FROM. That thread writes ZELTO_TEST_HOLD_MARK and then waits
 * until the process is killed, so the test kills the program there, as a crash or a power cut
 * would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void *next_symbol(const char *name) { return dlsym(RTLD_NEXT, name); }

static void hold_if_named(const char *path) {
  const char *hold = getenv("ZELTO_TEST_HOLD_RENAME_FROM");
  if (hold == NULL || path == NULL || strcmp(path, hold) != 0) return;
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

int rename(const char *from, const char *to) {
  typedef int (*rename_fn)(const char *, const char *);
  static rename_fn real = NULL;
  if (real == NULL) {
    /* Through memcpy: ISO C has no cast from an object pointer to a function pointer. */
    void *symbol = next_symbol("rename");
    memcpy(&real, &symbol, sizeof real);
  }
  hold_if_named(from);
  return real(from, to);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
  typedef int (*renameat2_fn)(int, const char *, int, const char *, unsigned int);
  static renameat2_fn real = NULL;
  if (real == NULL) {
    void *symbol = next_symbol("renameat2");
    memcpy(&real, &symbol, sizeof real);
  }
  hold_if_named(from);
  return real(from_dir, from, to_dir, to, flags);
}

int unlink(const char *path) {
  typedef int (*unlink_fn)(const char *);
  static unlink_fn real = NULL;
  if (real == NULL) {
    void *symbol = next_symbol("unlink");
    memcpy(&real, &symbol, sizeof real);
  }
  hold_if_named(path);
  return real(path);
}
