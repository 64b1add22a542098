# bash completion for ferry(1): subcommands, their options, and file names where one is expected.
# Installed as share/bash-completion/completions/ferry; it can also be sourced by hand.
# To add a subcommand: name it in _ferry_subcommands, give its options in _ferry_options_of, and
# its file arguments in _ferry_file_arguments; options that take a value go in the lists below,
# and the words an option takes in _ferry_values_of.

_ferry_subcommands="migrate archive status schedule login logout articles download info posts categories upload write"
_ferry_global_options="--help --version --blog-origin --community-origin --blog-site --ca-file --verbose --no-progress"
# What login and logout sign in to or out of.
_ferry_services="tistory wordpress"
# Options followed by a file name, a directory name, or another value (not completed).
_ferry_file_options="--ca-file --journal --browser --categories"
_ferry_directory_options="--out --from-archive"
_ferry_value_options="--blog-origin --community-origin --blog-site --user --format --to --limit --site --status --featured-image --at"

# The options of subcommand $1.
_ferry_options_of() {
  case "$1" in
    articles) echo "--help --user --password-stdin" ;;
    migrate)
      echo "--help --all --user --password-stdin --from-archive --to --journal --retry-pending" \
        "--again --dry-run --limit --notify --keep-missing-media --status --featured-image" \
        "--categories"
      ;;
    archive) echo "--help --all --user --password-stdin --out --format --dry-run" ;;
    status) echo "--help --journal --from-archive --json" ;;
    schedule)
      echo "--help --from-archive --to --limit --at --journal --categories --keep-missing-media" \
        "--status --featured-image --print --remove"
      ;;
    "login tistory") echo "--help --browser --cookie-stdin" ;;
    "login wordpress") echo "--help --site --user --password-stdin" ;;
    *) echo "--help" ;;
  esac
}

# The values option $1 takes, when it takes one of a few words.
_ferry_values_of() {
  case "$1" in
    --format) echo "html markdown" ;;
    --to) echo "tistory-web wordpress tistory-api" ;;
    --status) echo "publish draft private" ;;
    --featured-image) echo "first none" ;;
  esac
}

# The positions (1 = first argument after the subcommand) of subcommand $1 that name a file.
_ferry_file_arguments() {
  case "$1" in
    upload) echo 1 ;;
    download) echo 2 ;;
    write) echo 3 ;;
  esac
}

# True when word $1 is in the space-separated list $2.
_ferry_in() {
  [[ " $2 " == *" $1 "* ]]
}

_ferry_complete_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_ferry_complete_directories() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -d -- "$1")
}

_ferry() {
  local cur="${COMP_WORDS[COMP_CWORD]}"
  local option=""
  COMPREPLY=()
  # An option's value: `--journal FILE`, or `--journal=FILE` (bash splits the word at "=").
  if ((COMP_CWORD >= 2)) && [[ "${COMP_WORDS[COMP_CWORD - 1]}" == "=" ]]; then
    option="${COMP_WORDS[COMP_CWORD - 2]}"
  elif [[ "$cur" == "=" ]]; then
    option="${COMP_WORDS[COMP_CWORD - 1]}"
    cur=""
  elif ((COMP_CWORD >= 1)); then
    option="${COMP_WORDS[COMP_CWORD - 1]}"
  fi
  if _ferry_in "$option" "$_ferry_file_options"; then
    _ferry_complete_files "$cur"
    return
  fi
  if [[ -n "$_ferry_directory_options" ]] && _ferry_in "$option" "$_ferry_directory_options"; then
    _ferry_complete_directories "$cur"
    return
  fi
  local values
  values="$(_ferry_values_of "$option")"
  if [[ -n "$values" ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
    return
  fi
  if _ferry_in "$option" "$_ferry_value_options"; then
    return
  fi

  # The subcommand, and how many of its arguments come before the word being completed.
  local i word subcommand="" arguments=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    if [[ "$word" == -* ]]; then
      if _ferry_in "$word" "$_ferry_file_options $_ferry_directory_options $_ferry_value_options"; then
        if [[ "${COMP_WORDS[i + 1]}" == "=" ]]; then ((i += 2)); else ((i += 1)); fi
      fi
    elif [[ -z "$subcommand" ]]; then
      subcommand="$word"
    elif _ferry_in "$subcommand" "login logout"; then
      subcommand="$subcommand $word"  # the service: "login tistory"
    else
      ((arguments += 1))
    fi
  done

  if [[ "$cur" == -* ]]; then
    local options="$_ferry_global_options"
    if [[ -n "$subcommand" ]]; then options="$(_ferry_options_of "$subcommand")"; fi
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ -z "$subcommand" ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_ferry_subcommands" -- "$cur")
  elif _ferry_in "$subcommand" "login logout"; then
    mapfile -t COMPREPLY < <(compgen -W "$_ferry_services" -- "$cur")
  elif _ferry_in "$((arguments + 1))" "$(_ferry_file_arguments "$subcommand")"; then
    _ferry_complete_files "$cur"
  fi
}

complete -F _ferry ferry
