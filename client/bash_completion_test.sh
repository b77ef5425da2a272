#!/usr/bin/env bash
# The bash completion of QarvelCtl and Annalyx against the built programs:
# commands, options, the forms of a command, nothing from a daemon that is not
# there, and the programs named by a path into the build tree.
# Usage: bash_completion_test.sh COMPLETION_FILE QARVELCTL ANNALYX
set -u
source "$1"
program=$2
annalyx=$3
function=_QarvelCtl
export QARVEL_PIPE_DIR=$(mktemp -d)
trap 'rm -rf "$QARVEL_PIPE_DIR"' EXIT
status=0

# Completes the words (the last one is the one being typed).
complete_words() {
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  $function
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

# A program of a build tree, named by a relative path as a developer types it.
cd "$(dirname "$2")/.." || exit 1
program=./$(basename "$(dirname "$2")")/$(basename "$2")
expect "list list-active list-all list-held list-suspended" li
expect "--json --tsv" list --
# The shell finds the completion by the name after the last "/".
[[ $(complete -p QarvelCtl) == *"-F _QarvelCtl"* ]] || { echo "no completion for QarvelCtl"; status=1; }

function=_Annalyx
program=$annalyx
expect "--csv" --c
expect "--since --status" --s
expect "completed" --status c
expect "" --user ""
expect "--json" --j
expect "--until --user" --u
exit $status
