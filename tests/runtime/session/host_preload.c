/* Preloaded into a test host, to put a signal or a death exactly where a
 * session is most exposed to it, without sleeping:
 *
 *  VT_TEST_TERM_IN_SEM_WAIT: the first wait on a semaphore (an ENQ's) raises
 *  SIGTERM just before it blocks: the signal lands after the session has
 *  noted that it waits and before it sleeps, and comes once, as a host's
 *  death signal does.
 *
 *  VT_TEST_HOST_DIES_BEFORE_DEATH_SIGNAL (a file name): a session that asks
 *  for its parent-death signal first writes its pid into that file, kills
 *  its host and waits until it has been handed to another parent: the host
 *  is gone before the signal is asked for. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <semaphore.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

static int raised;

static void term_once(void) {
  if (raised || getenv("VT_TEST_TERM_IN_SEM_WAIT") == NULL) return;
  raised = 1;
  raise(SIGTERM);
}

int sem_wait(sem_t* sem) {
  static int (*next)(sem_t*);
  if (!next) next = (int (*)(sem_t*))dlsym(RTLD_NEXT, "sem_wait");
  term_once();
  return next(sem);
}

int sem_timedwait(sem_t* sem, const struct timespec* until) {
  static int (*next)(sem_t*, const struct timespec*);
  if (!next) next = (int (*)(sem_t*, const struct timespec*))dlsym(RTLD_NEXT, "sem_timedwait");
  term_once();
  return next(sem, until);
}

int prctl(int option, ...) {
  static int (*next)(int, ...);
  if (!next) next = (int (*)(int, ...))dlsym(RTLD_NEXT, "prctl");
  va_list ap;
  va_start(ap, option);
  unsigned long a2 = va_arg(ap, unsigned long), a3 = va_arg(ap, unsigned long), a4 = va_arg(ap, unsigned long),
                a5 = va_arg(ap, unsigned long);
  va_end(ap);
  const char* pid_file = getenv("VT_TEST_HOST_DIES_BEFORE_DEATH_SIGNAL");
  if (option == PR_SET_PDEATHSIG && pid_file != NULL) {
    FILE* f = fopen(pid_file, "w");
    if (f != NULL) {
      fprintf(f, "%d\n", (int)getpid());
      fclose(f);
    }
    const pid_t host = getppid();
    kill(host, SIGKILL);
    while (getppid() == host) usleep(1000); /* polling for the host's end */
  }
  return next(option, a2, a3, a4, a5);
}
