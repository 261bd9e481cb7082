#!/usr/bin/env bash
# The Windows converter (under Wine) writing to a console, as in a command prompt: its messages
# show non-ASCII names as they are, and the console's code page is the shell's again afterwards.
# The console is Wine's on a terminal that tmux provides and reads back.
# Usage: console_test.sh WINE WINDOWS_CONVERTER CORPUS
set -euo pipefail
wine=$1 convert=$2 corpus=$3
fail() { echo "FAIL: $*"; exit 1; }
command -v tmux >/dev/null || { [ "${CI:-}" = true ] && fail "tmux is not installed"; echo "SKIP: no tmux"; exit 77; }
work=$(mktemp -d /tmp/vardello-console-XXXXXX)
session=vardello-console-$$
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$corpus/ico/nsis-llama-blue.ico" "$work/Иконка.ico"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# Typed at cmd's prompt, as a person would (a batch file's bytes are read in the OEM code page).
tmux new-session -d -s "$session" -x 200 -y 20 "cd '$work' && '$wine' cmd; sleep 30"
prompt() { for _ in $(seq 300); do tmux capture-pane -t "$session" -p | grep -q "$1" && return 0; sleep 0.1; done; return 1; }
prompt '^Z:.*>' || fail "no cmd prompt"
for line in chcp "$(windows_path "$convert") --list Иконка.ico 图标.ico" chcp "echo done"; do
  tmux send-keys -t "$session" -l "$line"
  tmux send-keys -t "$session" Enter
  sleep 0.5
done
prompt '^done' || true
screen=$(tmux capture-pane -t "$session" -p)
echo "$screen" | grep -v '^$'
echo "$screen" | grep -q '^done' || fail "the commands did not finish"
echo "$screen" | grep -q '^Иконка.ico: icon file, 1 image' || fail "the listing does not show Иконка.ico"
echo "$screen" | grep -q 'vardello-convert: 图标.ico: Cannot open file 图标.ico' || fail "the message does not show 图标.ico"
[ "$(echo "$screen" | grep -c 'code page')" = 2 ] && [ "$(echo "$screen" | grep 'code page' | sort -u | wc -l)" = 1 ] ||
  fail "the console's code page changed"
echo "ok: names shown as they are, the code page given back"
