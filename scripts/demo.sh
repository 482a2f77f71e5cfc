#!/usr/bin/env bash
# Runs the programs on the bundled example experiment (examples/SILICON.EXP),
# without questions: the answers are piped in.  Builds the project first when
# it has not been built.  Works in out/demo/, a copy of the example, so that
# the example itself stays as it is; lists the files each program wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}

if [ ! -x "$BUILD_DIR/torv2map/torv2map" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja
  cmake --build "$BUILD_DIR"
else
  cmake --build "$BUILD_DIR" --target torv2map >/dev/null  # bring it up to date
fi

DEMO=out/demo
rm -rf "$DEMO"
mkdir -p "$DEMO"
cp examples/SILICON.EXP examples/SILICON.FCL "$DEMO"/
cd "$DEMO"

# Lists the files of the demo folder that changed since the marker file.
list_written() {
  echo
  echo "Files written:"
  find . -maxdepth 1 -type f -newer .marker ! -name .marker -printf '%f\n' | sort | while read -r f; do
    printf '  %-24s %10d bytes\n' "$f" "$(stat -c %s "$f")"
  done
  touch .marker
}

touch .marker
sleep 1

# torv2map: list the map, the density at a silicon atom (1/8,1/8,1/8) and at
# the middle of the Si-Si bond to its neighbour (0,0,0), then the three
# exports.  The space group F d -3 m with its origin at the centre of symmetry
# (origin choice 2) has no CCP4 number; the map covers the whole cell, so it
# is written as P 1 (number 1), which the program stores in the experiment for
# later runs.
echo "=== torv2map SILICON"
printf '%s\n' L "T 0.125 0.125 0.125" "T 0 0 0" E O M 1 Q |
  "$ROOT/$BUILD_DIR/torv2map/torv2map" SILICON
echo
list_written

# torv2pdb: the PDB file of the silicon phase.  The example has no covariance
# file, so the program asks nothing; python3-gemmi, when it is installed,
# reads the file back and shows the cell, space group, scale matrix and atoms.
if [ ! -x "$ROOT/$BUILD_DIR/torv2pdb/torv2pdb" ]; then
  cmake --build "$ROOT/$BUILD_DIR" --target torv2pdb
fi
echo
echo "=== torv2pdb SILICON"
"$ROOT/$BUILD_DIR/torv2pdb/torv2pdb" SILICON < /dev/null
echo
echo "SILICON.ENT:"
cat SILICON.ENT
if /usr/bin/python3 -c 'import gemmi' 2> /dev/null; then
  echo
  echo "SILICON.ENT as gemmi reads it:"
  /usr/bin/python3 "$ROOT/tests/oracle/pdb_read.py" SILICON.ENT
fi
list_written
