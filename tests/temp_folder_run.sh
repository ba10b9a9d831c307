#!/bin/sh
# Runs a test (or the temporary folder's check) with TMPDIR in a folder of
# this ctest run's own under the given base folder, so two runs of one build
# tree at once neither share nor empty each other's folder. ctest starts its
# tests as its own children: the parent's process id names the run.
#   sh temp_folder_run.sh <base> <command> [args...]
base=$1
shift
TMPDIR="$base/run-$PPID"
export TMPDIR
mkdir -p "$TMPDIR" || exit 1
exec "$@"
