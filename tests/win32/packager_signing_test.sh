#!/usr/bin/env bash
# A package made by sfxpack.exe from the real stub is a PE image pefile reads with the right
# checksum, can be signed with Authenticode and verifies; one made from a signed stub can be
# signed again. Usage: packager_signing_test.sh SFXPACK.exe SFXSTUB.exe PYTHON3
set -euo pipefail
sfxpack=$1 stub=$2 python=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=sfx-stub test signer" 2>/dev/null
sign() { osslsigncode sign -certs cert.pem -key key.pem -n "sfx-stub test" -in "$1" -out "$2" >/dev/null; }
verify() { osslsigncode verify -CAfile cert.pem -in "$1" >/dev/null || { echo "$1 does not verify"; exit 1; }; }

mkdir app && printf 'MZ setup' > app/setup.exe && head -c 300000 /dev/urandom > app/data.bin
pack() { wine "$sfxpack" create --stub "$1" --target-dir '%Temp%\Signed' --launch setup.exe -o "$2" app; }

pack "$stub" package.exe
"$python" - package.exe <<'PY'
import pefile, sys
pe = pefile.PE(sys.argv[1])
assert pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum(), "checksum"
types = {t.name.string.decode() if t.name else t.id for t in pe.DIRECTORY_ENTRY_RESOURCE.entries}
assert {24, "SFXCONFIGURATION", "SFXFILE"} <= types, types
PY
sign package.exe package-signed.exe
verify package-signed.exe
wine "$sfxpack" verify package-signed.exe >/dev/null

# A package with its own icon, version information and execution level signs and verifies too.
"$python" - product.ico <<'PY'
import struct, sys
size = 32
image = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
image += b'\xc0\x80\x20\xff' * size * size + b'\0' * (4 * size)
header = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), 22)
open(sys.argv[1], 'wb').write(header + image)
PY
wine "$sfxpack" create --stub "$stub" --target-dir '%Temp%\Signed' --launch setup.exe -o product.exe \
  --icon product.ico --product-name 'Signed Product' --product-version 1.2.3 \
  --execution-level requireAdministrator app
sign product.exe product-signed.exe
verify product-signed.exe
"$python" - product-signed.exe <<'PY'
import pefile, sys
pe = pefile.PE(sys.argv[1])
strings = {k: v for info in pe.FileInfo[0] for t in getattr(info, 'StringTable', []) for k, v in t.entries.items()}
assert strings[b'ProductName'] == b'Signed Product', strings
assert strings[b'OriginalFilename'] == b'product.exe', strings
types = {t.id for t in pe.DIRECTORY_ENTRY_RESOURCE.entries}
assert {3, 14, 16, 24} <= types, types
PY

# A signed stub: the signature is dropped by the packager, and the package signed afresh.
sign "$stub" stub-signed.exe
verify stub-signed.exe
pack stub-signed.exe from-signed.exe
if osslsigncode verify -CAfile cert.pem -in from-signed.exe >/dev/null 2>&1; then
  echo "the stub's signature survived into the package"; exit 1
fi
sign from-signed.exe from-signed-signed.exe
verify from-signed-signed.exe
echo "signing: ok"
