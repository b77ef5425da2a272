#!/usr/bin/env bash
# The bash completion of QarvelCtl against the built program: commands,
# options, the forms of a command, and nothing from a daemon that is not there.
# Usage: bash_completion_test.sh COMPLETION_FILE QARVELCTL
set -u
source "$1"
program=$2
export QARVEL_PIPE_DIR=$(mktemp -d)
trap 'rm -rf "$QARVEL_PIPE_DIR"' EXIT
status=0

# Completes the words (the last one is the one being typed).
complete_words() {
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _QarvelCtl
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
  local want=$1; shift
  local got
  got=$(complete_words "$@")
  if [[ $got != "$want" ]]; then
    echo "completing [$*]: want [$want], got [$got]"
    status=1
  fi
}

expect "list list-active list-all list-held list-suspended" li
expect "stop" --wait 3 st
expect "release reread retry" re
expect "watch" --utf8 w
expect "--raw" --ra
expect "--timeout" --ti
expect "--version" --vers
expect "--json --tsv" list --
expect "--id" hold -
expect "--id" delete --i
expect "" ping --
expect "" hold --id ""   # no daemon: no ids
expect "" --wait ""
all=$(complete_words "")
for command in ping list watch add delete delete-user hold release reread clear stop version; do
  [[ " $all " == *" $command "* ]] || { echo "the commands lack $command: $all"; status=1; }
done
exit $status
