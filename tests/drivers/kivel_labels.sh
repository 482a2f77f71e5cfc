#!/bin/bash
# Runs kivel in an X window (start it under xvfb-run) and places a cursor
# label as a user would, with the pointer and the keyboard.
#
#   kivel_labels.sh KIVEL WORKDIR
#
# WORKDIR holds RUTILE.EXP with a stored drawing whose titanium atom lies at
# the centre of the plot.  The run: screen option A, hardcopy B, cursor labels
# of 0.3 cm, P.  Then: a click on the titanium atom, a click at plot (5, 15)
# where its label goes, a click at (20, 4) off every atom, a click at (20, 15),
# the key x; shot.png is taken before the hardcopy question is answered.
# The program's terminal output goes to out.txt, its exit status to kivel.rc.
set -u
trap "" PIPE
kivel=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
cd "$work" || exit 2
rm -f kivel.rc shot0.png
. "$here/screen_run.sh"

( "$kivel" RUTILE < in > out.txt 2> err.txt; echo $? > kivel.rc ) &
runner=$!
exec 3> in
printf 'A\nY\nB\n\nT\nC 0.3 N\nX\nP\n' >&3

status=0
wait_for "Plot number 1 is current" || status=1
sleep 1
# The frame of the plot (blue, dashed) on the screen gives the plot's place:
# the bounding box of its pixels.
import -window root shot0.png || status=1
read -r W H X Y < <(convert shot0.png -fuzz 25% -fill black +opaque '#0000ff' -trim \
  -format '%w %h %X %Y' info: | tr -d '+')
# Plot (cm) to screen pixels.
pixel() {
  awk -v x="$1" -v y="$2" -v X="$X" -v Y="$Y" -v W="$W" -v H="$H" 'BEGIN {
    printf "%d %d\n", X + x / 25 * (W - 1) + 0.5, Y + (H - 1) - y / 19 * (H - 1) + 0.5 }'
}
click() {
  xdotool mousemove $(pixel "$1" "$2")
  sleep 0.3
  xdotool click 1
  sleep 0.5
}
click 12.5 9.5
click 5 15
click 20 4
click 20 15
xdotool key x
wait_for "Do you want hardcopy of this plot" || status=1
sleep 0.5
import -window root shot.png || status=1
printf 'Y\nQ\n' >&3
exec 3>&-
wait "$runner"
exit $status
