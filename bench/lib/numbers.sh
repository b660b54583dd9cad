# shellcheck shell=bash
# Figures: medians and extremes of the runs, arithmetic, and the units the table prints.

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
maximum() { printf '%s\n' "$@" | sort -n | tail -n 1; }
minimum() { printf '%s\n' "$@" | sort -n | head -n 1; }
calc() { awk "BEGIN {print ($*)}"; }
ms() { awk -v x="$1" 'BEGIN {printf "%.1f ms", x / 1e6}'; }
us_per() { awk -v x="$1" -v n="$2" 'BEGIN {printf "%.2f µs", x / n / 1e3}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.2f MiB", k / 1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f×", a / b}'; }
ms_per_call() { awk -v us="$1" 'BEGIN {printf "%g ms", us / 1000}'; }
faster() { awk -v a="$1" -v b="$2" 'BEGIN {printf (a < b) ? "%.2f× (%.2f× faster)" : "%.2f× (not faster)", a / b, b / a}'; }
rate() { awk -v ns="$1" -v m="$BIG_MIB" 'BEGIN {printf "%.0f MiB/s", m / (ns / 1e9)}'; }
grouped() { printf '%s' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\| \)/\1 \2\3/' -e 'ta'; }
yes_no() { if [ "$(calc "($1) ? 1 : 0")" = 1 ]; then echo yes; else echo "**no**"; fi; }

# rotated R WORD...: the words from the (R mod count)-th on, then those before it.
rotated() {
  local r=$1
  shift
  local n=$#
  local words=("$@") i
  for ((i = 0; i < n; i++)); do printf '%s ' "${words[(i + r) % n]}"; done
}
