#!/usr/bin/env bash
# Sets up Debian's 32-bit Wine, unpacked into a private root in the user's
# cache, for machines without an installed one; wine/README.md tells why and
# what it costs, and wine/wine.cmake picks the road its loader runs on.
#
# Usage: wine32-unpacked.sh          set the root up, unless it is complete
#        wine32-unpacked.sh --where  print where the root is and stop
#
# Needs wine64 (whose wineserver serves the 32-bit loader too, at the same
# version), libz-mingw-w64, and for the roads libc6-i386 or qemu-user
# installed, and the i386 package lists, which root can add.
set -euo pipefail

root=${XDG_CACHE_HOME:-$HOME/.cache}/account-listers/wine32-unpacked
if [ "${1:-}" = --where ]; then
    echo "$root"
    exit 0
fi

# The loader and its server speak one protocol: take the host's version.
version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null) || {
    echo "wine32-unpacked: wine64 is not installed" >&2; exit 1; }
# The marker names the version and the wrapper's form: a root made for an
# older form is made again.
marker="$version roads-2"
if [ "$(cat "$root/.complete" 2>/dev/null)" = "$marker" ]; then
    echo "32-bit Wine $version, unpacked: ready in $root"
    exit 0
fi

qemu=$(command -v qemu-i386) || qemu=/usr/bin/qemu-i386
zlib_dll=/usr/i686-w64-mingw32/lib/zlib1.dll
[ -f "$zlib_dll" ] || {
    echo "wine32-unpacked: $zlib_dll not found: install libz-mingw-w64" >&2; exit 1; }

started=$(date +%s)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ "$(id -u)" != 0 ]; then
        echo "wine32-unpacked: the i386 package lists are missing; as root run:" >&2
        echo "  dpkg --add-architecture i386 && apt-get update" >&2
        exit 1
    fi
    dpkg --add-architecture i386
    apt-get update -q
fi

# What a console program needs of the loader's libraries. libwine's further
# dependencies (X11, sound, multimedia, USB) serve windows and devices.
# Without FreeType every start warns about fonts; FreeType without
# fontconfig makes the prefix's creation hang.
packages=(
    "wine32:i386=$version" "libwine:i386=$version"
    libc6:i386 libgcc-s1:i386 libfreetype6:i386 libpng16-16:i386 zlib1g:i386
    libbrotli1:i386 libfontconfig1:i386 libexpat1:i386
)

mkdir -p "$(dirname "$root")"
work=$(mktemp -d "$root.new.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/debs" "$work/root"
echo "== fetching ${packages[*]}"
(cd "$work/debs" && apt-get download -q -o APT::Sandbox::User="$(id -un)" "${packages[@]}")
for deb in "$work"/debs/*.deb; do
    dpkg-deb -x "$deb" "$work/root"
done
fetched=$(du -sm "$work/debs" | cut -f1)
rm -rf "$work/debs"
rm -rf "$root"
mv "$work/root" "$root"

# Wine starts the loader, for itself and for every new process, through the
# file named wine beside it, whatever WINELOADER says. So the real loader
# moves aside and a wrapper takes its name, passing its own path on as the
# program's name so that Wine keeps coming back here.
# The direct road: the kernel runs the loader, with Debian's libc6-i386 as
# its interpreter. Its C library comes first, so that the interpreter and
# the library match; the rest comes from the root.
# The qemu road:
#  -R  a 2 GiB guest address space: qemu 7.2 ignores MAP_FIXED_NOREPLACE,
#      and Wine's start-up reservation of the address space otherwise takes
#      about 131,000 mmap calls;
#  -L  holds only the dynamic linker: qemu does not translate statx, so the
#      linker finds the libraries by their real paths in LD_LIBRARY_PATH.
mv "$root/usr/lib/wine/wine" "$root/usr/lib/wine/wine.i386"
mkdir -p "$root/qemu-ld/lib"
cp "$root/lib/i386-linux-gnu/ld-linux.so.2" "$root/qemu-ld/lib/"
cat >"$root/usr/lib/wine/wine" <<EOF
#!/bin/bash
# Debian's 32-bit Wine loader, run by the kernel (WINE32_UNPACKED_ROAD=direct)
# or under qemu user-mode emulation (the default).
root='$root'
libraries="\$root/lib/i386-linux-gnu:\$root/usr/lib/i386-linux-gnu"
export FONTCONFIG_FILE="\$root/fonts.conf"
if [ "\${WINE32_UNPACKED_ROAD:-qemu}" = direct ]; then
    LD_LIBRARY_PATH="/lib32:\$libraries" exec -a "\$0" "\$root/usr/lib/wine/wine.i386" "\$@"
fi
exec '$qemu' -R 0x7fff0000 -L "\$root/qemu-ld" \\
    -E LD_LIBRARY_PATH="\$libraries" \\
    -0 "\$0" "\$root/usr/lib/wine/wine.i386" "\$@"
EOF
chmod 755 "$root/usr/lib/wine/wine"

# fontconfig with no fonts and its cache in the root, not in /var/cache.
mkdir -p "$root/fontconfig-cache"
cat >"$root/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <cachedir>$root/fontconfig-cache</cachedir>
</fontconfig>
EOF

# What libwine's install script does, which unpacking skips: zlib1.dll from
# libz-mingw-w64, marked as one of Wine's builtin DLLs. user32 needs it.
{
    head -c 64 "$zlib_dll"
    printf 'Wine builtin DLL'
    head -c 16 /dev/zero
    tail -c +97 "$zlib_dll"
} >"$root/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"

# The root is complete whichever road can run it here; wine/wine.cmake
# says which, and why, when a build is configured.
echo "$marker" >"$root/.complete"
echo "32-bit Wine $version, unpacked: set up in $root" \
     "(fetched $fetched MB, $(du -sm "$root" | cut -f1) MB unpacked, $(( $(date +%s) - started )) s)"
