# The driver of the bash completion tests, sourced by them: check "LINE"
# "EXPECTED" splits LINE into words as bash does (at blanks and at
# COMP_WORDBREAKS, '=' and ':' among them), calls the completion function
# $complete_function, and compares COMPREPLY, sorted and joined by spaces,
# with EXPECTED. $failures counts the completions that differ.
# shellcheck shell=bash
failures=0
# check "LINE" "EXPECTED": what completing at the end of LINE offers, sorted
# and joined by spaces.
check() {
  local line=$1 expected=$2
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=()
  local word="" c i
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [ "$c" = " " ]; then
      [ -n "$word" ] && COMP_WORDS+=("$word")
      word=""
    elif [[ $COMP_WORDBREAKS == *"$c"* ]]; then
      [ -n "$word" ] && COMP_WORDS+=("$word")
      COMP_WORDS+=("$c")
      word=""
    else
      word+=$c
    fi
  done
  # The word being completed, empty after a blank.
  COMP_WORDS+=("$word")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$complete_function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')
  got=${got% }
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line' offered '$got', expected '$expected'"
    failures=$((failures + 1))
  else
    echo "ok: '$line' -> '$got'"
  fi
}

