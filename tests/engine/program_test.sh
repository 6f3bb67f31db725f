#!/usr/bin/env bash
# Tests of the real qola executable as a user starts and closes it.
set -u
mode=$1
qola=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Folders of its own, so the program writes nothing into the real home.
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache \
  XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

fail() { echo "FAIL: $*"; exit 1; }

case $mode in
  close)
    closer=$3
    "$qola" 2>"$work/stderr" &
    pid=$!
    "$closer" "$pid" 60 || { kill "$pid"; fail "no window to close"; }
    wait "$pid"
    code=$?
    [ "$code" -eq 0 ] || { cat "$work/stderr"; fail "exit code $code after closing, expected 0"; }
    echo "closed: exit code $code"
    ;;
  no-display)
    env -u DISPLAY -u WAYLAND_DISPLAY "$qola" 2>"$work/stderr"
    code=$?
    [ "$code" -eq 101 ] || fail "exit code $code without a display, expected 101"
    grep -q "^could not start QOLA: " "$work/stderr" || { cat "$work/stderr"; fail "no start-up message"; }
    echo "no display: exit code $code: $(cat "$work/stderr")"
    ;;
  second-instance)
    closer=$3
    "$qola" 2>"$work/first" &
    first=$!
    "$qola" 2>"$work/second" &
    second=$!
    "$closer" "$first" 60 || { kill "$first" "$second"; fail "the first start has no window"; }
    "$closer" "$second" 60 || { kill "$second"; fail "the second start has no window"; }
    wait "$first"; a=$?
    wait "$second"; b=$?
    [ "$a" -eq 0 ] && [ "$b" -eq 0 ] || fail "exit codes $a and $b, expected 0 and 0"
    echo "two processes, two windows, both closed with 0"
    ;;
  close-while-writing)
    # 48 MiB: long enough to be under way when the window closes (the probe says so).
    folder=$work/exports
    mkdir -p "$folder"
    "$qola" "$folder/big.bin" 48 >"$work/digest" 2>"$work/stderr"
    code=$?
    [ "$code" -eq 0 ] || { cat "$work/stderr"; fail "exit code $code after closing, expected 0"; }
    grep -q "saves being written when the window closed: 1" "$work/stderr" ||
      { cat "$work/stderr"; fail "the window did not close while the export was being written"; }
    expected=$(head -n1 "$work/digest" | tr -d '"')
    [ -f "$folder/big.bin" ] || fail "the export is not on disk"
    actual=$(sha256sum "$folder/big.bin" | cut -d' ' -f1)
    [ "$actual" = "$expected" ] || fail "the export on disk is not the page's ($actual, $expected)"
    entries=$(ls -A "$folder")
    [ "$entries" = "big.bin" ] || fail "the folder holds more than the export: $entries"
    echo "closed while writing: exit code 0, the export whole, no temporary file"
    ;;
  *) fail "unknown mode $mode" ;;
esac
