#!/usr/bin/env bash
# Holds the source layout of docs/development.md to the folders of src/: each
# folder has its line there, and no line names a folder that is gone.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
doc=$root/docs/development.md
listed=$(sed -n '/^## Source layout/,/^## /p' "$doc" | grep -oE '^src/[a-z_]+/' | sed 's|^src/||; s|/$||' | sort)
present=$(find "$root/src" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
status=0
for d in $(comm -13 <(echo "$listed") <(echo "$present")); do
  echo "check-source-layout: src/$d/ has no line in the source layout of docs/development.md" >&2
  status=1
done
for d in $(comm -23 <(echo "$listed") <(echo "$present")); do
  echo "check-source-layout: docs/development.md lists src/$d/, which does not exist" >&2
  status=1
done
[ "$status" -eq 0 ] && echo "check-source-layout: $(echo "$present" | wc -l) folders of src/ listed"
exit "$status"
