#!/usr/bin/env bash
# The folders of src/ (and config/) stand in one-way layers: each may include only itself and the
# folders listed for it here, which all lie below it. Prints every include that reaches up or
# sideways and fails when there is one. docs/ARCHITECTURE.md explains the layers.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [base]=""
  [platform]="base"
  [ssh]="base"
  [adapters]="base ssh"
  [json]="base adapters ssh"
  [shell]="base"
  [app]="base platform ssh adapters json shell"
  [config]="base shell"
  [menu]="base shell"
)

status=0
while IFS= read -r file; do
  case $file in
    config/*) folder=config ;;
    src/*/*) folder=${file#src/}; folder=${folder%%/*} ;;
    *) continue ;;  # src/main.cpp sits on top and may include anything
  esac
  if [ -z "${allowed[$folder]+set}" ]; then
    echo "check-layers: $file: the folder $folder has no place in the layers (scripts/check-layers.sh)"
    status=1
    continue
  fi
  while IFS=: read -r line target; do
    dep=${target%%/*}
    [ "$dep" = "$target" ] && continue  # not a path into src/
    [ "$dep" = "$folder" ] && continue
    case " ${allowed[$folder]} " in
      *" $dep "*) ;;
      *) echo "check-layers: $file:$line includes \"$target\": $folder may not include $dep"; status=1 ;;
    esac
  done < <(grep -n -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "$file" | sed -E 's/^([0-9]+):.*"([^"]+)"$/\1:\2/')
done < <(git ls-files -- 'src/*.hpp' 'src/*.cpp' 'src/*.in' 'config/*.hpp' 'config/*.cpp')

[ $status -eq 0 ] && echo "check-layers: every include goes down"
exit $status
