#!/usr/bin/env bash
# Runs the programs on the bundled example experiment (examples/RUTILE.EXP),
# without questions: the answers are piped in.  Builds the three programs
# first (only them: the tests and benchmarks are built by scripts/test.sh).
# Works in out/demo/, a copy of the example, so that the example itself stays
# as it is; lists the files each program wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
fi
cmake --build "$BUILD_DIR" --target kivel torv2map torv2pdb

DEMO=out/demo
rm -rf "$DEMO"
mkdir -p "$DEMO"
EXAMPLE=RUTILE
cp examples/$EXAMPLE.EXP examples/$EXAMPLE.FCL examples/$EXAMPLE.CMT "$DEMO"/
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

# torv2map: list the settings, the density at a titanium atom (0,0,0), at an oxygen
# atom (x,x,0) and at an oxygen atom that only the symmetry of P 42/m n m
# brings onto the map, which covers 0 to 1/2 along each axis; then the three
# exports.  The CCP4 export finds the group's CCP4 number (136) itself, says it
# and stores it in the experiment for later runs.
echo "=== torv2map $EXAMPLE"
printf '%s\n' L "T 0 0 0" "T 0.30478 0.30478 0" "T 0.80478 0.19522 0.5" E O M Q |
  "$ROOT/$BUILD_DIR/torv2map/torv2map" $EXAMPLE
echo
list_written

# torv2pdb: the PDB file of the rutile phase.  With the covariance file
# RUTILE.CMT beside the experiment (invented for the demonstration, see
# examples/README.md) the program lists the least-squares controls and asks
# whether to write standard deviations: Y puts a SIGATM record under each
# atom.  python3-gemmi, when it is installed, reads the file back and shows
# the cell, space group, scale matrix and atoms.
echo
echo "=== torv2pdb $EXAMPLE"
printf '%s\n' Y | "$ROOT/$BUILD_DIR/torv2pdb/torv2pdb" $EXAMPLE
echo
echo "$EXAMPLE.ENT:"
cat $EXAMPLE.ENT
if /usr/bin/python3 -c 'import gemmi' 2> /dev/null; then
  echo
  echo "$EXAMPLE.ENT as gemmi reads it:"
  /usr/bin/python3 "$ROOT/tests/oracle/pdb_read.py" $EXAMPLE.ENT
fi
list_written

# kivel: the structure drawing, headless (no screen), into the PostScript
# printer file RUTILE.PS.  The model: every atom within 2.1 A of the titanium
# atoms at the eight cell corners (a sphere of enclosure), the Ti-O bonds of
# 1.8 to 2.1 A, standard atom labels and the experiment title.  Both are
# stored in the experiment, so the next run draws them at once.  Ghostscript,
# when it is installed, renders the page to RUTILE.png.
echo
echo "=== kivel $EXAMPLE"
printf '%s\n' Z B "" "S 155501 -166601 1 2 2.1" X B "I 1 1 2 2 1 1.8 2.1 0.03" X \
  T "A 0.25 0.15 0.15" "T 0.5 T" / X P Q |
  TORV_PLOT_DEVICE=/null "$ROOT/$BUILD_DIR/kivel/kivel" $EXAMPLE
echo
if command -v gs > /dev/null; then
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r60 -sOutputFile=$EXAMPLE.png $EXAMPLE.PS
fi
list_written
