#!/usr/bin/env bash
# scripts/check-layers.sh against a small tree of its own: every way an include can reach up or
# sideways is reported, with its exact line, and a tree whose includes all go down passes.
#   tests/layers/check_layers_test.sh
set -euo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# put PATH LINE...: a file of the tree with the given lines.
put() {
  local path=$tree/$1
  shift
  mkdir -p "$(dirname "$path")"
  printf '%s\n' "$@" >"$path"
}

# Includes that all go down, in every form the check has to read.
put src/app/commands.hpp '#pragma once'
put src/base/local.hpp '#pragma once'
put src/base/good.hpp '#pragma once' '#include <vector>' '#include "base/local.hpp"' '#include "local.hpp"' \
  '#include <sqlite3.h>' '// #include "app/commands.hpp" is only a comment'
put src/adapters/sqlite/handles.hpp '#pragma once'
put src/adapters/sqlite/ok.cpp '#include "handles.hpp"' '#include "ssh/x.hpp"' '#include "base/app_info.hpp"' \
  '#include <adapters/sqlite/handles.hpp>'
put src/ssh/x.hpp '#pragma once'
put src/shell/config.hpp '#pragma once'
put src/main.cpp '#include "app/commands.hpp"' '#include "shell/config.hpp"'
put config/embedded.hpp '#include "shell/config.hpp"' '#include "config/embedded.hpp"'

out=$(bash "$check" "$tree") || { echo "FAIL: a tree whose includes all go down was refused:"; echo "$out"; exit 1; }
[ "$out" = "check-layers: every include goes down" ] || { echo "FAIL: unexpected output: $out"; exit 1; }

# Now the ways up and sideways. None of these files is tracked by git: the tree is no repository.
put src/base/angle.cpp '#include <app/commands.hpp>'
put src/base/dotdot.hpp '#include "base/../app/commands.hpp"'
put src/base/relative.c '#include <stdio.h>' '#  include   "../app/commands.hpp"'
put src/base/also.h '	#include "app/made_at_build_time.hpp"'
put src/ssh/sideways.inl '#include "adapters/sqlite/handles.hpp"'
put src/json/outside.cpp '#include "../../tests/support/fake.hpp"'
put tests/support/fake.hpp '#pragma once'
put config/up.cpp '#include "src/app/commands.hpp"'
put src/stray.cpp '#include "base/local.hpp"'
put src/newfolder/a.hpp '#pragma once'

expected='check-layers: src/newfolder/a.hpp: the folder src/newfolder has no place in the layers (scripts/check-layers.sh)
check-layers: src/stray.cpp: the folder src has no place in the layers (scripts/check-layers.sh)
check-layers: config/up.cpp:1 includes "src/app/commands.hpp": config may not include app
check-layers: src/base/also.h:1 includes "app/made_at_build_time.hpp": base may not include app
check-layers: src/base/angle.cpp:1 includes <app/commands.hpp>: base may not include app
check-layers: src/base/dotdot.hpp:1 includes "base/../app/commands.hpp": base may not include app
check-layers: src/base/relative.c:2 includes "../app/commands.hpp": base may not include app
check-layers: src/json/outside.cpp:1 includes "../../tests/support/fake.hpp": tests/support/fake.hpp is outside the layers
check-layers: src/ssh/sideways.inl:1 includes "adapters/sqlite/handles.hpp": ssh may not include adapters'
if out=$(bash "$check" "$tree"); then
  echo "FAIL: the check passed a tree with includes that reach up:"
  echo "$out"
  exit 1
fi
if [ "$out" != "$expected" ]; then
  echo "FAIL: the check reported"
  echo "$out"
  echo "instead of"
  echo "$expected"
  exit 1
fi
echo "check-layers test: passed"
