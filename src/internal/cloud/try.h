// Temporary until the shared macro lands.
#pragma once
#include "internal/support/result.h"
#ifndef QUOTE_ASSIGN_OR_RETURN
// Pasting through a second macro expands __LINE__ before ## joins it.
#define QUOTE_CONCAT_INNER_(a, b) a##b
#define QUOTE_CONCAT_(a, b) QUOTE_CONCAT_INNER_(a, b)
#define QUOTE_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr) \
  auto tmp = (expr);                                  \
  if (!tmp.has_value()) return tmp.error();           \
  decl = std::move(tmp).value()
// Each use gets a temporary named after its line. An error is returned from the enclosing
// function; otherwise decl takes the moved value.
#define QUOTE_ASSIGN_OR_RETURN(decl, expr) \
  QUOTE_ASSIGN_OR_RETURN_IMPL_(QUOTE_CONCAT_(quote_aor_, __LINE__), decl, expr)
#endif
