/* Counts the threads a test starts, for tools/test_groups.py single-threaded (a measuring run only).

   Preloaded (LD_PRELOAD) into the test processes of a ThreadSanitizer build: the sanitizer's own
   pthread_create calls the next definition after the program's, which is this one, and this one calls
   the C library's. At its exit a process that runs under ThreadSanitizer writes one line, "<test> <n>",
   to a file of its own in the folder TARVO_THREADS_STARTED names: the test is the GoogleTest filter
   of the first test process in its line of ancestors (handed down to the processes it starts through
   the environment), n the threads the process started. A process that is not under ThreadSanitizer
   (a script, a program the test runs) writes nothing: what it does is not checked either way. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_long started;

typedef int (*create_function)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*), void* argument) {
  static _Atomic(create_function) real;
  create_function next = atomic_load(&real);
  if (!next) {
    next = (create_function)dlsym(RTLD_NEXT, "pthread_create");
    atomic_store(&real, next);
  }
  atomic_fetch_add(&started, 1);
  return next(thread, attributes, run, argument);
}

static const char kTestVariable[] = "TARVO_THREADS_STARTED_TEST";

/* The test this process belongs to: handed down, or the --gtest_filter of its own command line. */
__attribute__((constructor)) static void name_the_test(void) {
  if (getenv(kTestVariable))
    return;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  static char line[65536];
  ssize_t length = read(fd, line, sizeof line - 1);
  close(fd);
  if (length <= 0)
    return;
  line[length] = '\0';
  for (char* argument = line; argument < line + length; argument += strlen(argument) + 1) {
    if (strncmp(argument, "--gtest_filter=", 15) == 0) {
      setenv(kTestVariable, argument + 15, 1);
      return;
    }
  }
}

__attribute__((destructor)) static void report(void) {
  const char* folder = getenv("TARVO_THREADS_STARTED");
  const char* test = getenv(kTestVariable);
  if (!folder || !test || !dlsym(RTLD_DEFAULT, "__tsan_init"))
    return;
  char path[4096];
  snprintf(path, sizeof path, "%s/%ld", folder, (long)getpid());
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); /* a pid used again adds a line */
  if (fd < 0)
    return;
  char text[70000];
  int size = snprintf(text, sizeof text, "%s %ld\n", test, (long)atomic_load(&started));
  if (size > 0 && (size_t)size < sizeof text && write(fd, text, (size_t)size) != size)
    size = -1;
  close(fd);
}
