#!/bin/sh
# Stands in for the user's browser and mail client in the launch tests. Records how it was reached
# (its first argument), every further argument, and the state it was started in (signal mask,
# ignored signals, session, standard streams) into a file of its own in $QOLA_RECORDER_DIR. The
# file appears complete (written, then renamed), so a test that sees it can read it at once.
via="$1"
shift
# The signal state first, read by the shell itself (the read builtin forks nothing): a child reading
# /proc/$$/status could catch the shell while it has every signal blocked around a fork of its own.
while read -r key value; do
  case $key in
    SigBlk:) blocked=$value ;;
    SigIgn:) ignored=$value ;;
  esac
done </proc/$$/status
stdin=$(readlink /proc/$$/fd/0)
stdout=$(readlink /proc/$$/fd/1)
stderr=$(readlink /proc/$$/fd/2)
if [ -n "$QOLA_RECORDER_SLEEP" ]; then
  sleep "$QOLA_RECORDER_SLEEP"
fi
out="$QOLA_RECORDER_DIR/record.$$"
{
  echo "via=$via"
  for argument in "$@"; do
    printf 'arg=%s\n' "$argument"
  done
  echo "blocked=$blocked"
  echo "ignored=$ignored"
  echo "session=$(cut -d' ' -f6 /proc/$$/stat)"
  echo "stdin=$stdin"
  echo "stdout=$stdout"
  echo "stderr=$stderr"
} >"$out.tmp"
mv "$out.tmp" "$out"
