#!/usr/bin/env bash
# The folders of src/ (and config/) stand in one-way layers: each may include only itself and the
# folders listed for it here, which all lie below it. Prints every include that reaches up or
# sideways and fails when there is one. docs/ARCHITECTURE.md explains the layers.
#   check-layers.sh [ROOT]   ROOT: the tree to check, by default this repository's working tree
#
# Every C and C++ file under src/ and config/ counts, tracked or not. An include is read in both
# forms, "..." and <...>, and found the way the compiler finds it: a "..." include first beside
# the including file, then in the include folders src/ and the project root. The path is
# normalised first, so "base/../app/x.hpp" is app's. A header that is not in the tree (a generated
# one, such as base/app_info.hpp) belongs to the folder its path names; any other is a system or
# library header.
set -euo pipefail
set -f  # paths are split on "/" below: no globbing
cd "${1:-$(dirname "$0")/..}"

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

# REPLY: the path without ".", empty parts and the ".." that climb back; a ".." above the start
# stays at the front.
normalize() {
  local IFS=/ part
  local -a out=()
  for part in $1; do
    case $part in
      '' | .) ;;
      ..) if [ ${#out[@]} -gt 0 ] && [ "${out[-1]}" != .. ]; then unset 'out[-1]'; else out+=(..); fi ;;
      *) out+=("$part") ;;
    esac
  done
  REPLY="${out[*]}"
}

# REPLY: the layer of a path of the tree: a folder of src/, config, main (src/main.cpp, the top),
# src (a file right in src/, which has no layer), or empty outside src/ and config/.
layer_of() {
  case $1 in
    src/main.cpp) REPLY=main ;;
    src/*/*) REPLY=${1#src/}; REPLY=${REPLY%%/*} ;;
    src/*) REPLY=src ;;
    config/*) REPLY=config ;;
    *) REPLY="" ;;
  esac
}

# REPLY: the path in the tree that an include names, or empty for a system or library header.
resolve() {
  local file=$1 form=$2 target=$3 named
  if [ "$form" = '"' ]; then
    normalize "${file%/*}/$target"
    [ -f "$REPLY" ] && return
  fi
  normalize "src/$target"
  [ -f "$REPLY" ] && return
  named=$REPLY
  normalize "$target"
  [ -f "$REPLY" ] && return
  case $REPLY in config/* | src/*) return ;; esac
  layer_of "$named"
  if [ "$named" != "${named#src/*/}" ] && [ -n "${allowed[$REPLY]+set}" ]; then
    REPLY=$named
    return
  fi
  REPLY=""
}

mapfile -t files < <(find src config -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' \
  -o -name '*.c++' -o -name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.hxx' -o -name '*.h++' -o -name '*.ipp' \
  -o -name '*.inl' -o -name '*.tpp' -o -name '*.in' \) 2>/dev/null | LC_ALL=C sort)

[ ${#files[@]} -gt 0 ] || { echo "check-layers: no C or C++ files under src/ or config/"; exit 1; }

status=0
declare -A placed=()
for file in "${files[@]}"; do
  layer_of "$file"
  placed[$file]=$REPLY
  [ "$REPLY" = main ] || [ -n "${allowed[$REPLY]+set}" ] && continue
  echo "check-layers: $file: the folder ${file%/*} has no place in the layers (scripts/check-layers.sh)"
  status=1
done

while IFS=$'\t' read -r file line form target; do
  folder=${placed[$file]}
  # The top may include anything; a file with no place is reported above.
  [ "$folder" = main ] || [ -z "${allowed[$folder]+set}" ] && continue
  resolve "$file" "$form" "$target"
  path=$REPLY
  [ -z "$path" ] && continue
  layer_of "$path"
  dep=$REPLY
  [ "$dep" = "$folder" ] && continue
  if [ "$form" = '"' ]; then shown="\"$target\""; else shown="<$target>"; fi
  if [ -z "$dep" ] || [ "$dep" = main ] || [ "$dep" = src ]; then
    echo "check-layers: $file:$line includes $shown: $path is outside the layers"
    status=1
    continue
  fi
  case " ${allowed[$folder]} " in
    *" $dep "*) ;;
    *) echo "check-layers: $file:$line includes $shown: $folder may not include $dep"; status=1 ;;
  esac
done < <(grep -H -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*("[^"]+"|<[^>]+>)' "${files[@]}" |
  sed -E 's/^([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]+).*/\1\t\2\t\3\t\4/')

[ $status -eq 0 ] && echo "check-layers: every include goes down"
exit $status
