#!/usr/bin/env bash
# The bash completion of twinfold, under bash-completion's own framework:
# options from the program's --help, the values of those that take one, and
# file names for operands. Skips (77) where bash-completion is not installed.
# usage: completion_test.sh COMPLETION_FILE TWINFOLD_BINARY
completion=$1
binary=$2
framework=
for f in "$(pkg-config --variable=prefix bash-completion 2>/dev/null)/share/bash-completion/bash_completion" \
  /usr/share/bash-completion/bash_completion; do
  [ -f "$f" ] && framework=$f && break
done
[ -n "$framework" ] || { echo "bash-completion is not installed"; exit 77; }
# shellcheck source=/dev/null
. "$framework"
# shellcheck source=/dev/null
. "$completion" || { echo "FAIL: $completion does not load"; exit 1; }
[ "$(complete -p twinfold 2>/dev/null)" = "complete -F _twinfold twinfold" ] ||
  { echo "FAIL: the file does not register _twinfold for twinfold"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub
: >pairs.txt
: >other.txt
: >./-odd.txt
failures=0

# Completes line as bash would with the cursor at its end, the program's
# name given as the built binary: COMP_WORDS split at blanks and at '=' as
# COMP_WORDBREAKS does. The candidates in COMPREPLY, sorted, one a line.
complete_line() {
  local line=$1 word
  local -a split=()
  for word in $line; do
    while [[ $word == *=* ]]; do
      [[ -n ${word%%=*} ]] && split+=("${word%%=*}")
      split+=("=")
      word=${word#*=}
    done
    [[ -n $word ]] && split+=("$word")
  done
  [[ $line == *' ' ]] && split+=("")
  split[0]=$binary
  COMP_WORDS=("${split[@]}")
  COMP_CWORD=$((${#split[@]} - 1))
  COMP_LINE="$binary ${line#* }"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _twinfold "$binary" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# line, then how the candidates must be: "= a b" exactly these, "+ a b" at
# least these, "- a b" none of these.
cases=(
  "twinfold --d|= --directory= --dry-run"
  "twinfold -|+ -C --directory= -n --dry-run -y --yes -v --verbose -h --help -V --version --"
  "twinfold -|- DIR --directory -x"
  "twinfold --prefer=|= a b newer older"
  "twinfold --prefer=o|= older"
  "twinfold --prefer |= a b newer older"
  "twinfold --max-delete=|= 0 1 2 3 4 5 6 7 8 9"
  "twinfold --max-delete=1|= 1 10 11 12 13 14 15 16 17 18 19"
  "twinfold --max-delete=x|="
  "twinfold --log=|+ pairs.txt other.txt sub"
  "twinfold --require=p|= pairs.txt"
  "twinfold -C |= sub"
  "twinfold --directory=|= sub"
  "twinfold --exclude=|="
  "twinfold p|= pairs.txt"
  "twinfold --yes |+ pairs.txt other.txt sub"
  "twinfold -- -|= -odd.txt"
  "twinfold -C sub -- --|="
)
for c in "${cases[@]}"; do
  line=${c%%|*}
  want=${c#*|}
  kind=${want%% *}
  read -r -a words <<<"${want#?}"
  got=$(complete_line "$line")
  case $kind in
    =) expected=$(printf '%s\n' "${words[@]}" | sort)
       [ "$got" = "$expected" ] || { echo "FAIL: '$line': got [${got//$'\n'/ }], want [${expected//$'\n'/ }]"; failures=$((failures + 1)); } ;;
    +) for w in "${words[@]}"; do
         grep -qxF -- "$w" <<<"$got" || { echo "FAIL: '$line': no '$w' in [${got//$'\n'/ }]"; failures=$((failures + 1)); }
       done ;;
    -) for w in "${words[@]}"; do
         grep -qxF -- "$w" <<<"$got" && { echo "FAIL: '$line': '$w' in [${got//$'\n'/ }]"; failures=$((failures + 1)); }
       done ;;
  esac
done
[ "$failures" -eq 0 ] && echo "completion: all ${#cases[@]} cases passed"
exit $((failures > 0))
