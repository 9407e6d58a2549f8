#!/usr/bin/env bash
# Checks the include rule of src/quote: a method family includes only core/,
# model/, decode/ and its own area; core/, model/ and decode/ include no family.
# Nothing below src/quote (src/internal) includes a quote header.
set -euo pipefail
cd "$(dirname "$0")/.."
shared='core|model|decode'
status=0
while IFS= read -r file; do
  area=$(echo "$file" | cut -d/ -f3)
  while IFS= read -r inc; do
    target=$(echo "$inc" | cut -d/ -f2)
    case "$area" in
      core | model | decode)
        if ! [[ "$target" =~ ^($shared)$ ]]; then
          echo "$file: a shared area includes the family header $inc" >&2
          status=1
        fi
        ;;
      *)
        if ! [[ "$target" =~ ^($shared)$ ]] && [ "$target" != "$area" ]; then
          echo "$file: the $area family includes another area's header $inc" >&2
          status=1
        fi
        ;;
    esac
  done < <(sed -n 's/^#include "\(quote\/[a-z_]*\/[a-z_0-9]*\.h\)".*/\1/p' "$file")
done < <(find src/quote -name '*.h' -o -name '*.cc' | sort)
for file in $(find src/quote -maxdepth 1 -type f); do
  echo "$file: every file of src/quote belongs to an area folder" >&2
  status=1
done
if grep -rln '#include "quote/' src/internal >/dev/null 2>&1; then
  grep -rln '#include "quote/' src/internal | sed 's/$/: a component below quote includes a quote header/' >&2
  status=1
fi
if [ "$status" -eq 0 ]; then echo "layout: src/quote follows the include rule"; fi
exit "$status"
