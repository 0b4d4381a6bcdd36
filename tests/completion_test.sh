#!/usr/bin/env bash
# farewell-record's bash completion, driven as bash drives it: the line
# split into words at blanks and at COMP_WORDBREAKS ('=' and ':' among
# them), the function called, COMPREPLY compared with what it should offer.
#
#   bash tests/completion_test.sh packaging/farewell-record.bash FAREWELL_RECORD
#
# The options offered are those that farewell-record --help lists.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
completion=$1
recorder=$(realpath "$2")
helpers=/usr/share/bash-completion/bash_completion
if [ ! -r "$helpers" ]; then
  echo "SKIP: $helpers not installed (Debian package bash-completion)"
  [ "${CI:-}" = true ] && { echo "in CI a skipped test is a failure (CI=true)"; exit 1; }
  exit 77
fi
# shellcheck disable=SC1090
source "$helpers"
# shellcheck disable=SC1090
source "$completion"
# compopt works only while bash itself runs a completion; here the options
# it would set (no space after '--key=') do not change what is offered.
compopt() { :; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch run.gif run.txt panel.png clip.mkv clip.webm
mkdir shots

complete_function=_farewell_record
# shellcheck disable=SC1091
source "$here/completion_check.sh"

# Every option the help lists, with '=' after those that take a value.
options=$("$recorder" --help | grep -oE '^ +(-h, )?--[a-z0-9:-]+=?' | sed 's/^ *//; s/^-h, //' |
  sort -u | tr '\n' ' ')
options=${options% }
case " $options " in
  *" --png= "*"--trace= "*) ;;
  *) echo "FAIL: the help lists no options: '$options'"; exit 1 ;;
esac
check "farewell-record " ""
check "farewell-record -" "$options"
check "farewell-record --" "$options"
check "farewell-record --di" "--display="
check "farewell-record --ver" "--version"
check "farewell-record --key=100:01 --t" "--trace="
# Display codes, after the option as the next word or after '='.
check "farewell-record --display " "00 01 02 04 05 06 07 08 0a 0b 0c none"
check "farewell-record --display=0" "00 01 02 04 05 06 07 08 0a 0b 0c"
check "farewell-record --display=n" "none"
# File names after the options that name a file.
check "farewell-record --trace " "clip.mkv clip.webm panel.png run.gif run.txt shots"
# A video's name: the formats it writes, and folders.
check "farewell-record --video " "clip.mkv clip.webm shots"
check "farewell-record --video=clip.m" "clip.mkv"
check "farewell-record --gif=run" "run.gif run.txt"
check "farewell-record --trace=sh" "shots"
# --png's file name comes after its time: only the name after the colon is
# replaced.
check "farewell-record --png 1000:" "clip.mkv clip.webm panel.png run.gif run.txt shots"
check "farewell-record --png=1000:p" "panel.png"
check "farewell-record --png-4:3 2000:r" "run.gif run.txt"
check "farewell-record --png-4:3=2000:sh" "shots"
check "farewell-record --png-" "--png-4:3="
check "farewell-record --png " ""
# Values that are no file and no fixed list: nothing to offer.
check "farewell-record --key " ""
check "farewell-record --break=" ""
check "farewell-record --fail-output " ""
check "farewell-record --help " ""
check "farewell-record --gif-loop " ""
check "farewell-record --cast=run" "run.gif run.txt"
check "farewell-record --cast-size 1" "100x38 132x43"

if [ "$failures" -gt 0 ]; then
  echo "$failures completions wrong"
  exit 1
fi
