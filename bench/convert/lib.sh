# Helpers shared by the conversion benches; sourced, with `work` (a scratch folder) and `me`
# (the script's name, for messages) set first.

# command... -> "wall cpu maxrss_kB" on stdout, from /usr/bin/time; a failed command ends the
# bench with its error output.
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { echo "$me: failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
  awk '{ printf "%.2f %.2f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Title 1 of the disc's first title set as the ffmpeg command line reads it, and its rate:
# sets `vobs` (VTS_01_1.VOB|VTS_01_2.VOB|..., VTS_01_0.VOB being the menu), `fps`, `rate` (for
# zovidado's --frame-rate) and `gop` (ZoVidado's key frame interval: the whole part of the
# frame rate). disc zovidado
title_settings() {
  vobs=$(ls "$1"/VIDEO_TS/VTS_01_[1-9].VOB | paste -sd '|')
  fps=29.97 rate=29970 gop=29
  if "$2" info "$1" | grep -q ' PAL '; then fps=25 rate=25000 gop=25; fi
}
