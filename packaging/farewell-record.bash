# bash completion for farewell-record                      -*- shell-script -*-
#
# Its options; file names after the options that name a file (after the
# "MS:" of --png and --png-4:3; videos by their extensions after --video);
# the display codes after --display.

_farewell_record() {
  local cur prev words cword split
  _init_completion -s -n : || return

  case $prev in
    --display)
      # VGA colour (08) and monochrome (07), MDA, CGA, EGA, PGA, the MCGA
      # codes, no display (00), and a BIOS without the service.
      COMPREPLY=($(compgen -W '08 07 01 02 04 05 06 0a 0b 0c 00 none' -- "$cur"))
      return
      ;;
    --trace | --gif | --cast)
      _filedir
      return
      ;;
    --video)
      # The formats it writes, by their extension.
      _filedir '@(mkv|mp4|webm)'
      return
      ;;
    --png | --png-4:3)
      if [[ $cur == *:* ]]; then
        # MS:FILE: the file name after the colon.
        local ms=${cur%%:*}
        cur=${cur#*:}
        _filedir
        COMPREPLY=("${COMPREPLY[@]/#/$ms:}")
        __ltrim_colon_completions "$ms:$cur"
      fi
      return
      ;;
    --cast-size)
      # The usual terminals.
      COMPREPLY=($(compgen -W '80x25 80x24 100x38 132x43' -- "$cur"))
      return
      ;;
    --key | --break | --fail-output)
      return
      ;;
    --help | -h | --version | --gif-loop | --stdout-redirected)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--display= --key= --break= --fail-output= --png= --png-4:3=
      --stdout-redirected --trace= --gif= --gif-loop --video= --cast=
      --cast-size= --help --version' -- "$cur"))
    __ltrim_colon_completions "$cur"
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
  fi
} &&
  complete -F _farewell_record farewell-record

# ex: filetype=sh
