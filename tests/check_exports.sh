#!/usr/bin/env bash
# Fails unless the shared library defines exactly the plug-in's seven exports.
set -euo pipefail
lib=$1
expected='TARN_PLUGIN_GetInterfaceVersion
TARN_PLUGIN_GetPluginName
TARN_PLUGIN_GetPluginType
TARN_PLUGIN_GetVersion
TARN_PLUGIN_SetInterfaceVersion
TARN_PLUGIN_SetVendorInformations
TarnFileSystemDriver_Create'
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | LC_ALL=C sort)
if [[ "$actual" != "$expected" ]]; then
    echo "exports of $lib differ from the seven expected:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
fi
echo "exports of $lib: the seven expected, nothing else"
