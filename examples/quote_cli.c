/*
 * quote_cli: a small host for the shared library. It loads the library with
 * dlopen, sends each JSON request given on the command line (or one request
 * read from standard input when none is given) and prints each response on a
 * line of its own.
 *
 *   quote_cli '{"method":"version"}' '{"method":"methods"}'
 *   echo '{"method":"version"}' | quote_cli
 *
 * QUOTE_LIB names the library to load; the default is the one built beside it.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef QUOTE_LIB_PATH
#define QUOTE_LIB_PATH "libquote_c.so"
#endif

typedef char *(*call_alloc_fn)(const char *);
typedef void (*free_result_fn)(char *);

static char *read_stdin(void) {
  size_t cap = 4096, len = 0;
  char *buf = malloc(cap);
  if (buf == NULL) return NULL;
  for (;;) {
    if (len + 1 >= cap) {
      if (cap > (2u << 20)) break; /* the library refuses more anyway */
      char *grown = realloc(buf, cap * 2);
      if (grown == NULL) break;
      buf = grown;
      cap *= 2;
    }
    size_t n = fread(buf + len, 1, cap - len - 1, stdin);
    if (n == 0) break;
    len += n;
  }
  buf[len] = '\0';
  return buf;
}

int main(int argc, char **argv) {
  const char *path = getenv("QUOTE_LIB");
  if (path == NULL || path[0] == '\0') path = QUOTE_LIB_PATH;
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "quote_cli: %s\n", dlerror());
    return 2;
  }
  call_alloc_fn call_alloc = (call_alloc_fn)dlsym(lib, "CallAlloc");
  free_result_fn free_result = (free_result_fn)dlsym(lib, "FreeResult");
  if (call_alloc == NULL || free_result == NULL) {
    fprintf(stderr, "quote_cli: the library lacks CallAlloc or FreeResult\n");
    return 2;
  }

  int failed = 0;
  if (argc < 2) {
    char *request = read_stdin();
    if (request == NULL) return 2;
    char *response = call_alloc(request);
    printf("%s\n", response);
    failed |= strncmp(response, "{\"ok\":true", 10) != 0;
    free_result(response);
    free(request);
  } else {
    for (int i = 1; i < argc; i++) {
      char *response = call_alloc(argv[i]);
      printf("%s\n", response);
      failed |= strncmp(response, "{\"ok\":true", 10) != 0;
      free_result(response);
    }
  }
  fflush(stdout);
  return failed ? 1 : 0;
}
