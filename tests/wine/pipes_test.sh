#!/usr/bin/env bash
# The Windows converter (under Wine) through pipes: what it writes to standard output and reads
# from standard input are the bytes of the files it writes and reads, never text with its line
# feeds turned into CR LF or its input cut at a Ctrl+Z.
# Usage: pipes_test.sh WINE WINDOWS_CONVERTER CORPUS
set -euo pipefail
wine=$1 convert=$2 corpus=$3
work=$(mktemp -d /tmp/vardello-pipes-XXXXXX)
trap 'rm -rf "$work"' EXIT
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
failed=0
same() {  # same WHAT PIPED FILE
  if ! cmp -s "$2" "$3"; then
    echo "FAIL: $1: the piped bytes ($(stat -c %s "$2")) differ from the file's ($(stat -c %s "$3"))"
    cmp "$2" "$3" | head -1 || true
    failed=1
  else
    echo "ok: $1 ($(stat -c %s "$3") bytes)"
  fi
}
has_line_feed() { [ "$(od -An -tx1 -v "$1" | grep -cw 0a)" -gt 0 ]; }

icon=$corpus/ico/nsis-llama-blue.ico
exe=$corpus/exe/wine32-winemine.exe
# Standard output: a PNG (its signature holds a line feed) and a BMP with a 0x0A byte.
"$wine" "$convert" --format png -o "$(windows_path "$work/file.png")" "$(windows_path "$icon")"
"$wine" "$convert" --format png -o - "$(windows_path "$icon")" >"$work/piped.png"
same "-o - --format png" "$work/piped.png" "$work/file.png"
"$wine" "$convert" --depth 24 -o "$(windows_path "$work/file.bmp")" "$(windows_path "$icon")"
"$wine" "$convert" --depth 24 -o - "$(windows_path "$icon")" >"$work/piped.bmp"
has_line_feed "$work/file.bmp" || { echo "FAIL: the bitmap holds no 0x0A byte to test with"; failed=1; }
same "-o - --depth 24" "$work/piped.bmp" "$work/file.bmp"
# Standard input: an icon file and an executable (CR LF pairs and Ctrl+Z bytes in it).
for source in "$icon" "$exe"; do
  name=$(basename "$source")
  "$wine" "$convert" -o "$(windows_path "$work/$name.file.bmp")" "$(windows_path "$source")"
  "$wine" "$convert" -o "$(windows_path "$work/$name.stdin.bmp")" - <"$source" || true
  same "- as the source, $name" "$work/$name.stdin.bmp" "$work/$name.file.bmp"
done
# Both at once: standard input to standard output.
"$wine" "$convert" --format png -o - - <"$icon" >"$work/through.png" || true
same "- to -o -" "$work/through.png" "$work/file.png"
exit $failed
