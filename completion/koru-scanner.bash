# bash completion for koru-scanner(1): subcommands, the options of each,
# the values of --mode, --lang and --format, file names where a file is read
# or written, and directories for the path that browse walks.

_koru_scanner() {
  local cur prev words cword split
  _init_completion -s || return

  local subcommand="" word
  for word in "${words[@]:1:cword-1}"; do
    case $word in
      scan | report | diff | reclaim | browse)
        subcommand=$word
        break
        ;;
    esac
  done

  case $prev in
    --mode)
      COMPREPLY=($(compgen -W 'full immutable' -- "$cur"))
      return
      ;;
    --lang)
      COMPREPLY=($(compgen -W 'en zh' -- "$cur"))
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W 'text html' -- "$cur"))
      return
      ;;
    -i | --input | -o | --output | -f | --file | --export)
      _filedir
      return
      ;;
    --top | --workers | --threshold-mib | --tree-min-mib | --depth | --exclude)
      return
      ;;
  esac
  $split && return

  local options
  case $subcommand in
    "")
      COMPREPLY=($(compgen -W 'scan report diff reclaim browse -h --help' -- "$cur"))
      return
      ;;
    scan) options='--pretty --top --workers --threshold-mib --mode --progress --tree --tree-min-mib --export --explain-gap' ;;
    report) options='-i --input -o --output --lang --format --depth' ;;
    diff) options='--json --lang -o --output' ;;
    reclaim) options='--json --lang -o --output' ;;
    browse) options='-f --file --lang --mode --workers -x --one-file-system --exclude-caches --export --no-browse --no-color --exclude' ;;
  esac
  if [[ $subcommand == diff && $cur != -* ]]; then
    # The two scan documents; "-" stands for standard input.
    _filedir
    return
  fi
  if [[ $subcommand == browse && $cur != -* ]]; then
    # The directory to walk.
    _filedir -d
    return
  fi

  # An option may be given once: offer only those not given yet.
  local option offered=()
  for option in $options -h --help; do
    [[ " ${words[*]:1:cword-1} " == *" $option "* ]] || offered+=("$option")
  done
  COMPREPLY=($(compgen -W '${offered[*]}' -- "$cur"))
}
complete -F _koru_scanner koru-scanner
