#!/usr/bin/env bash
# Fails when an include points up the layer list, or when Qt is included below ui/.
# The layers, bottom up; a folder may include itself and the folders before it.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(platform core sources parsefilesystem scan ui res ckctrl dialogs app)
rank() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}
bad=0
for ((r = 0; r < ${#layers[@]}; r++)); do
  dir=${layers[$r]}
  [ -d "$dir" ] || continue
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
    t=$(rank "$target")
    if ((t > r)); then
      echo "$file:$line: $dir/ includes $target/, which is above it: $text"
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$dir" --include='*.h' --include='*.cpp' --include='*.c' || true)
  if ((r < $(rank ui))); then
    while IFS= read -r hit; do
      echo "$hit: Qt below ui/"
      bad=1
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$dir" --include='*.h' --include='*.cpp' || true)
  fi
done
if ((bad)); then
  echo "check-layers: includes must point down the layers: ${layers[*]}" >&2
  exit 1
fi
echo "check-layers: every include points down"
