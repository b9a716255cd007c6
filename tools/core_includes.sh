#!/bin/sh
# Prints which folders of core/ include which (folder -> folder: number of includes), so the
# storeys can be checked: the runtime includes no subsystem and no arrow runs back up.
cd "$(dirname "$0")/../core" || exit 1
grep -rE '^#include "[a-z_]+/' --include='*.h' --include='*.cpp' . |
  sed -E 's#^\./([a-z_]+)/[^:]*:\#include "([a-z_]+)/.*#\1 \2#' |
  awk '$1 != $2 { n[$1 " -> " $2]++ } END { for (k in n) print k ": " n[k] }' | sort
