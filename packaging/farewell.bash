# bash completion for farewell                             -*- shell-script -*-
#
# Its options, and the pictures after --picture.

_farewell() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    --picture)
      COMPREPLY=($(compgen -W 'kitty sixel blocks' -- "$cur"))
      return
      ;;
    --help | -h | --version)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--window --terminal --fullscreen --picture= --help --version' \
      -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
  fi
} &&
  complete -F _farewell farewell

# ex: filetype=sh
