#!/usr/bin/env bash
# The Windows converter (under Wine) against the Linux one over the whole corpus, at every depth,
# with the executables' icons written too: the same exit status and byte-identical files. PNG
# output, whose encoders differ, gives the same pixels as PNG_PIXELS (libpng) reads them.
# Usage: compare_corpus.sh WINE WINDOWS_CONVERTER LINUX_CONVERTER CORPUS [PNG_PIXELS]
set -euo pipefail
wine=$1 windows=$2 linux=$3 corpus=$4 png_pixels=${5:-}
work=$(mktemp -d /tmp/vardello-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
mapfile -t sources < <(find "$corpus/ico" "$corpus/exe" -type f | sort)
# Wine's drive Z: is the root; Windows delimiters are backslashes.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
windows_sources=()
for s in "${sources[@]}"; do windows_sources+=("$(windows_path "$s")"); done
failed=0
for depth in 1 4 8 16 24 32; do
  for size in 32 48; do
    for side in linux windows; do mkdir -p "$work/$side-$depth-$size/ico" "$work/$side-$depth-$size/exe"; done
    # One call per folder so that names repeated across ico/ and exe/ do not meet.
    for kind in ico exe; do
      kind_sources=() kind_windows=()
      for i in "${!sources[@]}"; do
        case ${sources[$i]} in "$corpus/$kind/"*) kind_sources+=("${sources[$i]}"); kind_windows+=("${windows_sources[$i]}");; esac
      done
      set +e
      "$linux" --depth $depth --icon-size $size --ico -o "$work/linux-$depth-$size/$kind" "${kind_sources[@]}" >/dev/null 2>&1
      linux_status=$?
      "$wine" "$windows" --depth $depth --icon-size $size --ico -o "$(windows_path "$work/windows-$depth-$size/$kind")" \
        "${kind_windows[@]}" >/dev/null 2>&1 </dev/null
      windows_status=$?
      set -e
      if [ $linux_status != $windows_status ]; then
        echo "depth $depth size $size $kind: exit status $linux_status on Linux, $windows_status on Windows"
        failed=1
      fi
    done
    if ! diff -r "$work/linux-$depth-$size" "$work/windows-$depth-$size"; then
      echo "depth $depth size $size: outputs differ"
      failed=1
    fi
  done
done
# The AND of --shrink and, at one depth and a size that shrinks most of the corpus' images.
for side in linux windows; do mkdir -p "$work/and-$side/ico" "$work/and-$side/exe"; done
for kind in ico exe; do
  kind_sources=() kind_windows=()
  for i in "${!sources[@]}"; do
    case ${sources[$i]} in "$corpus/$kind/"*) kind_sources+=("${sources[$i]}"); kind_windows+=("${windows_sources[$i]}");; esac
  done
  "$linux" --shrink and --depth 24 --icon-size 24 --ico -o "$work/and-linux/$kind" "${kind_sources[@]}" >/dev/null 2>&1 || true
  "$wine" "$windows" --shrink and --depth 24 --icon-size 24 --ico -o "$(windows_path "$work/and-windows/$kind")" \
    "${kind_windows[@]}" >/dev/null 2>&1 </dev/null || true
done
if ! diff -r "$work/and-linux" "$work/and-windows"; then
  echo "--shrink and: outputs differ"
  failed=1
fi
if [ -n "$png_pixels" ] && [ -x "$png_pixels" ]; then
  for side in linux windows; do mkdir -p "$work/png-$side"; done
  ico_sources=() ico_windows=()
  for i in "${!sources[@]}"; do
    case ${sources[$i]} in "$corpus/ico/"*) ico_sources+=("${sources[$i]}"); ico_windows+=("${windows_sources[$i]}");; esac
  done
  "$linux" --format=png -o "$work/png-linux" "${ico_sources[@]}" >/dev/null 2>&1 || true
  "$wine" "$windows" --format=png -o "$(windows_path "$work/png-windows")" "${ico_windows[@]}" >/dev/null 2>&1 </dev/null || true
  # Thumbnails: the image taken for 128 and its shrinking to it.
  for side in linux windows; do mkdir -p "$work/thumb-$side"; done
  "$linux" --thumbnail 128 -o "$work/thumb-linux" "${ico_sources[@]}" >/dev/null 2>&1 || true
  "$wine" "$windows" --thumbnail 128 -o "$(windows_path "$work/thumb-windows")" "${ico_windows[@]}" >/dev/null 2>&1 </dev/null || true
  pngs=0
  for file in "$work"/png-linux/*.png "$work"/thumb-linux/*.png; do
    name=$(basename "$file")
    other=$work/png-windows/$name
    [[ $file == "$work"/thumb-linux/* ]] && other=$work/thumb-windows/$name
    pngs=$((pngs + 1))
    if [ "$("$png_pixels" "$file")" != "$("$png_pixels" "$other" 2>&1)" ]; then
      echo "PNG $name: other pixels"
      failed=1
    fi
  done
  echo "compared the pixels of $pngs PNG outputs"
fi
files=$(find "$work" -path "$work/linux-*" -type f | wc -l)
echo "compared $files outputs of ${#sources[@]} sources at 6 depths and 2 sizes"
[ "$files" -gt 0 ] || { echo "no outputs"; exit 1; }
exit $failed
