#!/usr/bin/env bash
# Checks the objects of the wide instruction-set files (nn/isa/*): the only
# symbols they may define for other files are their kernel tables. Any other
# global or weak definition (an inline helper, a template instance, a static
# initialiser) could be linked into code that runs on a CPU without those
# instructions. With --windows, also fails on aligned 32- or 64-byte moves
# through the stack, which MinGW's 16-byte stack alignment would fault on.
# Usage: check-isa-objects.sh [--windows] OBJECT...   (NM and OBJDUMP may name the tools)
set -euo pipefail
windows=0
if [[ ${1:-} == --windows ]]; then windows=1; shift; fi
nm=${NM:-nm}
objdump=${OBJDUMP:-objdump}
checked=0 status=0
for object in "$@"; do
  [[ $object == */isa/* ]] || continue
  checked=$((checked + 1))
  # Defined symbols with upper-case types are visible outside the object. The
  # compiler's own data (the exception personality's reference, a sanitizer's
  # ODR indicators) holds no code, so it cannot run a wide instruction.
  leaked=$("$nm" -C --defined-only "$object" |
    awk '$2 ~ /^[A-Z]$/ && $3 !~ /^(DW\.ref\.__gxx_personality_v0|__odr_asan\.)/ && $0 !~ / fx::k(Avx2|Avx512)Kernels$/')
  if [[ -n $leaked ]]; then
    echo "$object defines symbols other than its kernel table:" >&2
    echo "$leaked" >&2
    status=1
  fi
  if ((windows)); then
    aligned=$("$objdump" -d "$object" | grep -E 'vmov(aps|apd|dqa|dqa32|dqa64)\s+[^,]*%[yz]mm[0-9]+,[^,]*\(%r[sb]p\)|vmov(aps|apd|dqa|dqa32|dqa64)\s+[^,]*\(%r[sb]p\)[^,]*,%[yz]mm' || true)
    if [[ -n $aligned ]]; then
      echo "$object moves wide registers through the stack with aligned moves:" >&2
      echo "$aligned" | head -5 >&2
      status=1
    fi
  fi
done
if ((checked == 0)); then
  echo "no instruction-set objects among the arguments" >&2
  exit 1
fi
echo "checked $checked instruction-set objects"
exit $status
