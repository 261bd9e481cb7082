#!/usr/bin/env bash
# Runs a Windows program under Wine as on a Japanese system: code page 932. Wine takes the code
# page from the locale's language, and its file names from the locale's character set, so the
# host needs ja_JP.UTF-8: it is compiled once into LOCALE_DIR (Debian's locales package has its
# source) rather than asked of the machine's own set.
# Usage: code_page_932.sh LOCALE_DIR WINE PROGRAM [ARGUMENT]...
set -euo pipefail
locales=$1
shift
if [ ! -e "$locales/ja_JP.UTF-8/LC_CTYPE" ]; then
  # Made aside and moved in: tests run in parallel may make it at once.
  mkdir -p "$locales"
  made=$(mktemp -d "$locales/made-XXXXXX")
  localedef -i ja_JP -f UTF-8 "$made/ja_JP.UTF-8"
  mv -T "$made/ja_JP.UTF-8" "$locales/ja_JP.UTF-8" 2>/dev/null || true
  rm -rf "$made"
fi
LOCPATH=$locales LC_ALL=ja_JP.UTF-8 exec "$@"
