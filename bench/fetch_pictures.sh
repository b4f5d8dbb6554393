#!/usr/bin/env bash
# Pictures that Debian packages ship, gathered into one folder for `reco-bench --pictures DIR`.
#
#   bench/fetch_pictures.sh DIR [PACKAGE...]
#
# Each package is fetched with `apt-get download` (no root needed, nothing installed), unpacked
# with `dpkg -x` into a scratch folder under DIR, and its pictures of at least 240 px a side are
# copied to DIR/pictures/PACKAGE/, named by their SHA-256 so that byte-identical copies (the same
# wallpaper at one size in two packages) are kept once. PNG, JPEG and WebP files are copied as
# they are; DDS textures, GIF, TIFF, BMP and SVG drawings are turned into PNG first
# (convert_pictures.py, which also says what it left out); pictures inside zip archives and Qt
# resource bundles are unpacked first (unpack_archives.py). DIR/pictures/PACKAGE/.sources lists
# each kept file with the format and path it came from. The package and its unpacked tree are
# deleted before the next one is fetched, so the disk holds one package at a time besides the
# pictures.
#
# Last, geometric near-copies across the whole folder (the same picture at another size or
# recompressed, a recolour, in one package or two) are removed by near_copies.py, which keeps the
# largest of each group and lists what it removed in DIR/near-copies.txt. Crops are left to the
# benchmark, which refuses them with the target store's own check.
#
# A bench input only: nothing in the build or the tests needs these packages or tools, so they
# are not in scripts/packages.txt. The converters need python3-pil, python3-numpy and
# librsvg2-bin (`apt-get install python3-pil python3-numpy librsvg2-bin`). Run again to fetch what
# is missing; a package already gathered (its DIR/pictures/PACKAGE/.done exists) is skipped.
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
for tool in apt-get dpkg python3 sha256sum rsvg-convert; do
  command -v "$tool" >/dev/null || { echo "fetch_pictures: $tool is missing (librsvg2-bin for rsvg-convert)" >&2; exit 1; }
done
# The converters want Pillow and NumPy, which Debian installs for its own Python.
py=""
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import PIL, numpy' 2>/dev/null; then py="$candidate"; break; fi
done
[[ -n "$py" ]] || { echo "fetch_pictures: no Python with Pillow and NumPy (apt-get install python3-pil python3-numpy)" >&2; exit 1; }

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
    n=$(find "$out" -type f ! -name '.*' | wc -l)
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
  CONVERT_JOBS="${CONVERT_JOBS:-4}" "$py" "$here/convert_pictures.py" "$scratch/root" "$scratch/converted" >"$scratch/convert.log"
  sed "s/^/$p: /" "$scratch/convert.log"
  find "$scratch/root" "$scratch/converted" -type f \( -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.webp' \) -print |
    python3 -c "$size_of" |
    while IFS= read -r f; do
      ext="${f##*.}"
      ext="${ext,,}"
      [[ "$ext" == jpeg ]] && ext=jpg
      # What it was before conversion: converted files are named after their source's path.
      from="$ext"
      if [[ "$f" == "$scratch/converted/"* ]]; then
        from="${f%.png}"
        from="${from##*.}"
        from="${from,,}"
        case "$from" in svgz) from=svg ;; tiff) from=tif ;; esac
      fi
      sum=$(sha256sum "$f" | cut -c1-32)
      if [[ ! -e "$out/$sum.$ext" ]]; then
        cp "$f" "$out/$sum.$ext"
        printf '%s\t%s\t%s\n' "$sum.$ext" "$from" "${f#"$scratch/"}" >>"$out/.sources"
      fi
    done
  rm -rf "$scratch/root" "$scratch/converted"
  touch "$out/.done"
  n=$(find "$out" -type f ! -name '.*' | wc -l)
  echo "$p: $n pictures"
  total=$((total + n))
done
# The same file in two packages is kept once.
find "$dir/pictures" -type f ! -name '.*' -printf '%f %p\n' | sort | awk 'seen[$1]++ {print $2}' | xargs -r rm -f
n=$(find "$dir/pictures" -type f ! -name '.*' | wc -l)
echo "$n distinct files in $dir/pictures ($total gathered by this run, before removing copies found in two packages)"
"$py" "$here/near_copies.py" "$dir/pictures" "$dir/near-copies.txt"
echo "$(find "$dir/pictures" -type f ! -name '.*' | wc -l) distinct pictures in $dir/pictures after removing near-copies (see $dir/near-copies.txt)"
