# Sourced by the screen scripts once they are in their work folder: the fifo
# "in" that will feed the program's input (out.txt and err.txt take its
# output), and wait_for.

rm -f in out.txt err.txt shot.png
mkfifo in

# Waits until the program has written TEXT to out.txt (10 s at most).
wait_for() {
  for _ in $(seq 1 200); do
    grep -q -- "$1" out.txt 2>/dev/null && return 0
    sleep 0.05
  done
  echo "timed out waiting for: $1" >&2
  return 1
}
