#!/bin/bash
# Runs plot_driver on an X display (start it under xvfb-run) and works it from
# outside as a user would: screenshots, raising a window, pointer and keys.
#
#   plot_screen.sh DRIVER WORKDIR SCENARIO
#
#   draw-A, draw-B  one page with screen option A or B; shot.png
#   nine            nine pages; windows.txt lists the giza windows; the first
#                   window opened (the lowest identifier) is raised and
#                   shot.png taken of it
#   cursor          one page, shot.png, then two cursor reads: key "k" at
#                   (400, 300) and key "a" at (600, 500) of the screen
#
# The driver's terminal output goes to out.txt, its exit status to driver.rc.
set -u
trap "" PIPE
driver=$1
work=$2
scenario=$3
here=$(cd "$(dirname "$0")" && pwd)
cd "$work" || exit 2
rm -f driver.rc windows.txt
. "$here/screen_run.sh"

case $scenario in
  draw-A) option=A pages=1 mode=page ;;
  draw-B) option=B pages=1 mode=page ;;
  nine) option=A pages=9 mode=page ;;
  cursor) option=A pages=1 mode=cursor ;;
  *) echo "unknown scenario $scenario" >&2; exit 2 ;;
esac

( "$driver" W "$pages" "$mode" < in > out.txt 2> err.txt; echo $? > driver.rc ) &
runner=$!
exec 3> in
printf '%s\nN\n' "$option" >&3

status=0
case $scenario in
  draw-*)
    wait_for "DRAWN 1" && import -window root shot.png || status=1
    echo >&3
    ;;
  nine)
    for n in 1 2 3 4 5 6 7 8 9; do
      wait_for "DRAWN $n" || { status=1; break; }
      [ "$n" = 9 ] || echo >&3
    done
    xdotool search --name '^giza$' | sort -n > windows.txt
    first=$(head -1 windows.txt)
    xdotool windowraise "$first"
    echo R >&3
    wait_for REFRESHED && sleep 0.3 && import -window root shot.png || status=1
    echo >&3
    ;;
  cursor)
    wait_for "DRAWN 1" && import -window root shot.png || status=1
    echo >&3
    wait_for "CURSOR READ 1" || status=1
    sleep 0.5
    xdotool mousemove 400 300
    sleep 0.2
    xdotool key k
    wait_for "CURSOR READ 2" || status=1
    sleep 0.5
    xdotool mousemove 600 500
    sleep 0.2
    xdotool key a
    ;;
esac
exec 3>&-
wait "$runner"
exit $status
