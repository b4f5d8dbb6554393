#!/usr/bin/env bash
# Pictures that Debian packages ship, gathered into one folder for `reco-bench --pictures DIR`.
#
#   bench/fetch_pictures.sh DIR [PACKAGE...]
#
# Each package is fetched with `apt-get download` (no root needed, nothing installed), unpacked
# with `dpkg -x` into a scratch folder under DIR, and its PNG, JPEG and WebP files of at least 240 px a
# side ( too, and those inside zip archives and Qt resource bundles, see unpack_archives.py)
# are copied to DIR/pictures/PACKAGE/, named by their SHA-256 so that byte-identical copies
# (the same wallpaper at one size in two packages) are kept once. The package and its unpacked
# tree are deleted before the next one is fetched, so the disk holds one package at a time besides
# the pictures. Geometric near-copies (the same picture at another size, a crop) are left to the
# benchmark, which refuses them with the target store's own check.
#
# A bench input only: nothing in the build or the tests needs these packages, so they are not in
# scripts/packages.txt. Run again to fetch what is missing; a package already gathered (its
# DIR/pictures/PACKAGE/.done exists) is skipped.
set -euo pipefail

if [[ $# -lt 1 || "$1" == -* ]]; then
  echo "usage: bench/fetch_pictures.sh DIR [PACKAGE...]" >&2
  exit 2
fi
dir="$1"
shift
packages=("$@")
if [[ ${#packages[@]} -eq 0 ]]; then
  packages=(gcompris-qt-data scratch gnome-backgrounds plasma-workspace-wallpapers ukui-wallpapers mate-backgrounds
            python3-skimage wesnoth-1.16-data tuxpaint-stamps-default supertuxkart-data 0ad-data)
fi
for tool in apt-get dpkg python3 sha256sum; do
  command -v "$tool" >/dev/null || { echo "fetch_pictures: $tool is missing" >&2; exit 1; }
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$dir/pictures"
dir="$(cd "$dir" && pwd)"
scratch="$dir/scratch"
trap 'rm -rf "$scratch"' EXIT

# Keeps the paths (one a line) of pictures at least 240 px a side, reading only their headers.
size_of='
import struct, sys
def size(path):
    with open(path, "rb") as f:
        head = f.read(30)
        if head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR":
            return struct.unpack(">II", head[16:24])
        if head[:4] == b"RIFF" and head[8:12] == b"WEBP" and len(head) >= 30:
            kind = head[12:16]
            if kind == b"VP8X":
                return 1 + int.from_bytes(head[24:27], "little"), 1 + int.from_bytes(head[27:30], "little")
            if kind == b"VP8 ":
                return struct.unpack("<H", head[26:28])[0] & 0x3FFF, struct.unpack("<H", head[28:30])[0] & 0x3FFF
            if kind == b"VP8L":
                bits = int.from_bytes(head[21:25], "little")
                return 1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF)
            return None
        if head[:2] != b"\xff\xd8":
            return None
        f.seek(2)
        while True:
            marker = f.read(2)
            if len(marker) < 2 or marker[0] != 0xFF:
                return None
            if marker[1] in (0xD8, 0x01) or 0xD0 <= marker[1] <= 0xD7:
                continue
            length = f.read(2)
            if len(length) < 2:
                return None
            n = struct.unpack(">H", length)[0]
            if 0xC0 <= marker[1] <= 0xCF and marker[1] not in (0xC4, 0xC8, 0xCC):
                data = f.read(5)
                if len(data) < 5:
                    return None
                h, w = struct.unpack(">HH", data[1:5])
                return w, h
            f.seek(n - 2, 1)
for line in sys.stdin:
    path = line.rstrip("\n")
    try:
        s = size(path)
    except OSError:
        s = None
    if s and min(s) >= 240:
        print(path)
'

total=0
for p in "${packages[@]}"; do
  out="$dir/pictures/$p"
  if [[ -e "$out/.done" ]]; then
    n=$(find "$out" -type f ! -name .done | wc -l)
    echo "$p: already gathered ($n pictures)"
    total=$((total + n))
    continue
  fi
  rm -rf "$scratch" "$out"
  mkdir -p "$scratch/deb" "$scratch/root" "$out"
  if ! (cd "$scratch/deb" && apt-get download "$p" >/dev/null 2>"$scratch/apt.log"); then
    echo "$p: not downloaded ($(tail -1 "$scratch/apt.log")); skipped" >&2
    rm -rf "$out"
    continue
  fi
  for deb in "$scratch"/deb/*.deb; do dpkg -x "$deb" "$scratch/root"; done
  rm -rf "$scratch/deb"
  python3 "$here/unpack_archives.py" "$scratch/root" "$scratch/root/.from-archives" >/dev/null
  find "$scratch/root" -type f \( -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.webp' \) -print |
    python3 -c "$size_of" |
    while IFS= read -r f; do
      ext="${f##*.}"
      ext="${ext,,}"
      [[ "$ext" == jpeg ]] && ext=jpg
      sum=$(sha256sum "$f" | cut -c1-32)
      [[ -e "$out/$sum.$ext" ]] || cp "$f" "$out/$sum.$ext"
    done
  rm -rf "$scratch/root"
  touch "$out/.done"
  n=$(find "$out" -type f ! -name .done | wc -l)
  echo "$p: $n pictures"
  total=$((total + n))
done
# The same file in two packages is kept once.
find "$dir/pictures" -type f ! -name .done -printf '%f %p\n' | sort | awk 'seen[$1]++ {print $2}' | xargs -r rm -f
echo "$(find "$dir/pictures" -type f ! -name .done | wc -l) distinct pictures in $dir/pictures ($total gathered by this run, before removing copies found in two packages)"
