#!/usr/bin/env bash
# liborvane binds its own references when it is linked, except for the symbols that its
# dynamic list keeps open. A program that reads an exported variable directly gets a
# copy of it through a copy relocation; unless the library reaches the variable through
# the dynamic list too, the two then read different objects. This checks that every
# variable the library exports matches a pattern of the list: its own variables and the
# static objects of its inline functions and templates. Vtables and type information
# need not be one object, and neither do the standard library's inline constants, which
# g++ makes unique objects and clang weak ones.
# Usage: check-shared-data.sh LIBRARY DYNAMIC_LIST
set -euo pipefail
library=$1 list=$2

# The patterns: the lines of the list that end in a semicolon, inside its C++ block.
mapfile -t patterns < <(sed -n 's/^[[:space:]]*\([^"{}/*[:space:]][^;]*\);[[:space:]]*$/\1/p' "$list")
[ "${#patterns[@]}" -gt 0 ] || { echo "no patterns in $list" >&2; exit 1; }

status=0
checked=0
while IFS= read -r name; do
  checked=$((checked + 1))
  shared=no
  for pattern in "${patterns[@]}"; do
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    if [[ $name == $pattern ]]; then shared=yes; break; fi
  done
  if [ "$shared" = no ]; then
    echo "$library exports the variable \"$name\", which $list does not keep shared:" \
         "a program that reads it would see a copy that the library never writes." \
         "Name it as a static member (sName) or add it to the list." >&2
    status=1
  fi
done < <(nm -D --defined-only "$library" | awk '$2 ~ /^[BDGRSVu]$/ && $3 !~ /^_ZT[VTISC]/ { print $3 }' |
         c++filt | sed 's/\[abi:[^]]*\]//g' | grep -v '^std::')

[ "$checked" -gt 0 ] || { echo "no exported variables found in $library" >&2; exit 1; }
echo "check-shared-data: $checked exported variables, all kept shared"
exit $status
