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

# The conversion both programs make, as `zv_cmd` and `ff_cmd` (arrays), writing into
# $work/zv/ and $work/ff.mp4: 720 x 480, libx264 at 1500 kbit/s without B-frames, one key frame
# a second, AAC at 128 kbit/s stereo 44.1 kHz, MP4, every core; with SECONDS, only the title's
# first SECONDS. Needs title_settings first. disc zovidado [SECONDS]
conversion_commands() {
  local zv_trim=() ff_trim=()
  if [[ -n ${3:-} ]]; then zv_trim=(--trim "0+$3") ff_trim=(-t "$3"); fi
  zv_cmd=("$2" convert "$1" --titles 1 --profile "H.264/MPEG-4 AVC Video"
          --size 720x480 --video-bitrate 1500k --frame-rate "$rate"
          --audio-bitrate 128k --sample-rate 44100 --channels 2 --threads 0
          "${zv_trim[@]}" -o "$work/zv" --overwrite -q)
  ff_cmd=(ffmpeg -hide_banner -loglevel error -nostdin -y -i "concat:$vobs" "${ff_trim[@]}"
          -map 0:v:0 -map 0:a:0 -s 720x480 -r "$fps"
          -c:v libx264 -b:v 1500k -bf 0 -g "$gop" -threads 0
          -c:a aac -b:a 128k -ac 2 -ar 44100 "$work/ff.mp4")
}
