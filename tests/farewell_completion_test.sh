#!/usr/bin/env bash
# farewell's bash completion, driven as bash drives it (completion_check.sh).
#
#   bash tests/farewell_completion_test.sh packaging/farewell.bash FAREWELL
#
# The options offered are those that farewell --help lists.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
completion=$1
program=$(realpath "$2")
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
compopt() { :; }
complete_function=_farewell
# shellcheck disable=SC1091
source "$here/completion_check.sh"

# Every option the help lists, with '=' after those that take a value.
options=$("$program" --help | grep -oE '^ +(-h, )?--[a-z0-9:-]+=?' | sed 's/^ *//; s/^-h, //' |
  sort -u | tr '\n' ' ')
options=${options% }
case " $options " in
  *" --fullscreen "*"--picture= "*) ;;
  *) echo "FAIL: the help lists no options: '$options'"; exit 1 ;;
esac
check "farewell " ""
check "farewell -" "$options"
check "farewell --" "$options"
check "farewell --w" "--window"
check "farewell --window --f" "--fullscreen"
check "farewell --p" "--picture="
check "farewell --picture " "blocks kitty sixel"
check "farewell --picture=s" "sixel"
check "farewell --help " ""

if [ "$failures" -gt 0 ]; then
  echo "$failures completions wrong"
  exit 1
fi
