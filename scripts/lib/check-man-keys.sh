#!/usr/bin/env bash
# check-man-keys.sh KEYS_BINARY PAGE.scd
#
# Holds a manual page of the configuration file to the code's key table:
# KEYS_BINARY (krel-config-keys) prints every key the program accepts,
# "key" or "section.key", and each must appear as *key* in the page: a
# top-level key in TOP-LEVEL KEYS (or as a "# SECTION key" of its own), the
# key of a section in that page section. Prints what is missing and exits 1.
set -euo pipefail

keys_binary=$1
page=$2
[ -x "$keys_binary" ] || { echo "check-man-keys: $keys_binary is not an executable" >&2; exit 1; }
[ -f "$page" ] || { echo "check-man-keys: no page $page" >&2; exit 1; }

# The text of the page section under the heading "# $1" (up to the next one).
page_section() {
  awk -v heading="# $1" '$0 == heading { inside = 1; next } /^# / { inside = 0 } inside' "$page"
}

keys=$("$keys_binary")
[ -n "$keys" ] || { echo "check-man-keys: $keys_binary printed no key" >&2; exit 1; }
missing=()
count=0
while IFS= read -r entry; do
  count=$((count + 1))
  if [[ "$entry" == *.* ]]; then
    section=${entry%%.*}
    key=${entry#*.}
    # grep reads to the end (no -q): an early exit would end awk with SIGPIPE,
    # which pipefail takes as a missing key.
    page_section "SECTION $section" | grep -F "*$key*" >/dev/null || missing+=("$entry (in SECTION $section)")
  else
    key=$entry
    grep -qxF "# SECTION $key" "$page" || page_section "TOP-LEVEL KEYS" | grep -F "*$key*" >/dev/null ||
      missing+=("$key (in TOP-LEVEL KEYS, or a SECTION $key)")
  fi
done <<<"$keys"

if [ "${#missing[@]}" -gt 0 ]; then
  echo "check-man-keys: $(basename "$page") does not document ${#missing[@]} of the $count keys the program accepts:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
echo "check-man-keys: $(basename "$page") documents all $count keys the program accepts"
