/* Calls `version` through the linked library and prints the response. */
#include <stdio.h>
#include <string.h>

#include "quote_c.h"

int main(void) {
  char *response = CallAlloc("{\"method\":\"version\"}");
  if (response == NULL) {
    fprintf(stderr, "CallAlloc returned no response\n");
    return 1;
  }
  int ok = strncmp(response, "{\"ok\":true,", 11) == 0;
  puts(response);
  FreeResult(response);
  return ok ? 0 : 1;
}
