#!/usr/bin/env bash
# Fails unless the DLL's export table holds exactly the plug-in's seven exports, undecorated, at
# ordinals 1 to 7 in their fixed order, and the DLL imports from KERNEL32 and the C run-time only
# (the GCC runtime is linked in, so the host needs nothing beside the DLL).
#
#   check_exports_windows.sh OBJDUMP DLL
set -euo pipefail
objdump=$1
dll=$2
expected='1 TARN_PLUGIN_GetInterfaceVersion
2 TARN_PLUGIN_GetPluginName
3 TARN_PLUGIN_GetPluginType
4 TARN_PLUGIN_GetVersion
5 TARN_PLUGIN_SetInterfaceVersion
6 TARN_PLUGIN_SetVendorInformations
7 TarnFileSystemDriver_Create'
expected_imports='KERNEL32.dll
msvcrt.dll'

dump=$("$objdump" -p "$dll")
# The name table lists "[ordinal - base] name"; newer binutils put "+base[ordinal]" in between.
actual=$(awk '
    /^Ordinal Base/ { base = $3 }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && NF == 0 { names = 0 }
    names && /\+base\[/ { o = $0; sub(/.*\+base\[ */, "", o); sub(/\].*/, "", o);
                          print o, $NF; next }
    names && /^\t\[/ { o = $0; sub(/^\t\[ */, "", o); sub(/\].*/, "", o); print o + base, $NF }
' <<<"$dump" | LC_ALL=C sort -n)
# The address table's size counts every ordinal, named or not: seven, no gaps, no extras.
slots=$(sed -n 's/^\tExport Address Table[ \t]*\([0-9a-fA-F]\{8\}\)$/\1/p' <<<"$dump" | head -n 1)
((16#${slots:-0} == 7)) || actual+=$'\n'"address table of $((16#${slots:-0})) ordinals"
imports=$(awk '/DLL Name:/ { print $3 }' <<<"$dump" | LC_ALL=C sort -u)

status=0
if [[ "$actual" != "$expected" ]]; then
    echo "exports of $dll differ from the seven expected (ordinal name):"
    diff <(echo "$expected") <(echo "$actual") || true
    status=1
fi
if [[ "$imports" != "$expected_imports" ]]; then
    echo "imports of $dll differ from KERNEL32 and msvcrt:"
    diff <(echo "$expected_imports") <(echo "$imports") || true
    status=1
fi
((status == 0)) && echo "exports of $dll: the seven expected at ordinals 1-7; imports: KERNEL32, msvcrt"
exit $status
