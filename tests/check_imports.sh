#!/usr/bin/env bash
# Fails when a Windows program imports a DLL that Windows does not protect as a KnownDLL: such a
# DLL would be looked for first in the folder the package was started from.
set -euo pipefail
binary=$1
allowed=' kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll
 msvcrt.dll comdlg32.dll shlwapi.dll rpcrt4.dll sechost.dll combase.dll imm32.dll ws2_32.dll
 setupapi.dll psapi.dll normaliz.dll nsi.dll wldap32.dll imagehlp.dll difxapi.dll gdiplus.dll
 shcore.dll msctf.dll clbcatq.dll coml2.dll ntdll.dll '
# comctl32 is resolved through the manifest's side-by-side entry, never from the folder.
grep -q 'Microsoft.Windows.Common-Controls' "$(dirname "$0")/../resources/sfxstub.manifest"
allowed+=' comctl32.dll '
status=0
while read -r dll; do
  name=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
  case "$name" in api-ms-win-*|ext-ms-win-*) continue ;; esac
  if [[ "$allowed" != *" $name "* ]]; then
    echo "$binary imports $dll, which Windows would look for beside the package"
    status=1
  fi
done < <(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p')
# The DLLs of windows, boxes and the shell are bound on first use (driver/delay_load/), so that a
# run that shows nothing never loads them: a function missing from those lists imports its DLL
# at start again.
while read -r dll; do
  name=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
  case "$name" in user32.dll|comctl32.dll|gdi32.dll|shell32.dll|ole32.dll)
    echo "$binary imports $dll at start; it belongs with the DLLs loaded on first use"
    status=1 ;;
  esac
done < <(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p')
x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\s*DLL Name: /imports: /p'
exit $status
