/* Preloaded into a test host: a session that has committed a transaction to
 * its data folder's journal dies at its first write into a data file, as if
 * the machine had taken it in the middle of its write-back. With the value
 * "host", it takes the host down with it first, so that nobody is left to
 * finish the work. With "stop", it does not die: it stops the host
 * (SIGTERM, as an operator does) and goes on once the host's SIGTERM has
 * reached it, so that the stop lands inside its write-back. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

static int committed;

static int ends_with(const char* s, const char* tail) {
  size_t n = strlen(s), t = strlen(tail);
  return n >= t && strcmp(s + n - t, tail) == 0;
}

static void path_of(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

ssize_t pwritev(int fd, const struct iovec* iov, int n, off_t offset) {
  static ssize_t (*next)(int, const struct iovec*, int, off_t);
  if (!next) next = (ssize_t(*)(int, const struct iovec*, int, off_t))dlsym(RTLD_NEXT, "pwritev");
  char path[4096];
  path_of(fd, path, sizeof path);
  if (ends_with(path, "/vantrell.journal")) committed = 1;
  return next(fd, iov, n, offset);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  static ssize_t (*next)(int, const void*, size_t, off_t);
  if (!next) next = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  const char* mode = getenv("VT_TEST_KILL_AFTER_COMMIT");
  if (committed && mode != NULL) {
    char path[4096];
    path_of(fd, path, sizeof path);
    if (ends_with(path, ".dat")) {
      if (strcmp(mode, "stop") == 0) {
        committed = 0;
        kill(getppid(), SIGTERM);
        /* A session that takes the signal here ends here; one that holds it
         * off goes on with its write-back once it is there. */
        sigset_t pending;
        do {
          usleep(1000);
          sigpending(&pending);
        } while (!sigismember(&pending, SIGTERM));
        return next(fd, buf, n, offset);
      }
      if (strcmp(mode, "host") == 0) kill(getppid(), SIGKILL);
      raise(SIGKILL);
    }
  }
  return next(fd, buf, n, offset);
}
