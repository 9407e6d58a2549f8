// Placeholder until the dispatcher lands.
#include "quote_c.h"
#include <cstdlib>
#include <cstring>
extern "C" {
__attribute__((visibility("default"))) char* CallAlloc(char*) { return strdup("{}"); }
__attribute__((visibility("default"))) int Call(char*, char*, int) { return -2; }
__attribute__((visibility("default"))) void FreeResult(char* p) { std::free(p); }
}
