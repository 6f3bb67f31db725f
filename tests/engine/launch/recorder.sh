#!/bin/sh
# Stands in for the user's browser and mail client in the launch tests. Records how it was reached
# (its first argument), every further argument, and the state it was started in (signal mask,
# ignored signals, session, standard streams) into a file of its own in $QOLA_RECORDER_DIR. The
# file appears complete (written, then renamed), so a test that sees it can read it at once.
via="$1"
shift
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
  sed -n 's/^SigBlk:[[:space:]]*/blocked=/p; s/^SigIgn:[[:space:]]*/ignored=/p' /proc/$$/status
  echo "session=$(cut -d' ' -f6 /proc/$$/stat)"
  echo "stdin=$stdin"
  echo "stdout=$stdout"
  echo "stderr=$stderr"
} >"$out.tmp"
mv "$out.tmp" "$out"
