#!/usr/bin/python3
"""Reads a CCP4 map with gemmi and compares it with the values expected.

    torv2map_ccp4.py MAP EXPECTED

EXPECTED holds the densities as 32-bit reals, x fastest, then y, then z
("-": the densities are not compared, and the values line is left out).
Prints one "name values..." line per header item and a summary of the data:

    cell a b c alpha beta gamma
    grid MX MY MZ
    axes MAPC MAPR MAPS
    start NCSTART NRSTART NSSTART
    size NC NR NS
    mode MODE
    spacegroup NUMBER
    symops COUNT
    label TEXT
    values COUNT MISMATCHES MAXDIFF
    statistics NONFINITE      of the header's minimum, maximum, mean and rms
    header MIN MAX MEAN RMS   the header's minimum, maximum, mean and rms
    data MIN MAX MEAN RMS     the same as gemmi computes them from the densities

A density counts as a mismatch unless it lies within a float rounding step of
the expected value (a NaN never does).  Exit status 3 when gemmi cannot be
imported.
"""
import math
import struct
import sys

try:
    import gemmi
    import numpy
except ImportError:
    sys.exit(3)


def main():
    path, expected_path = sys.argv[1], sys.argv[2]
    m = gemmi.read_ccp4_map(path)
    h = m.header_i32
    print("cell", *["%.5f" % m.header_float(w) for w in range(11, 17)])
    print("grid", h(8), h(9), h(10))
    print("axes", h(17), h(18), h(19))
    print("start", h(5), h(6), h(7))
    print("size", h(1), h(2), h(3))
    print("mode", h(4))
    print("spacegroup", h(23))
    print("symops", h(24) // 80)
    print("label", m.header_str(57, 80).rstrip())

    nc, nr, ns = h(1), h(2), h(3)
    if expected_path != "-":
        compare_values(m, nc, nr, ns, expected_path)
    stats = [m.header_float(w) for w in (20, 21, 22, 55)]
    print("statistics", sum(1 for v in stats if not math.isfinite(v)))
    print("header", *["%.9g" % v for v in stats])
    # gemmi computes the statistics of the grid of a map: the densities as
    # the file stores them, taken as a grid of their own (a map whose part
    # of the cell is more than the cell would lose points when it is set up).
    data = gemmi.Ccp4Map()
    data.grid = gemmi.FloatGrid(numpy.array(m.grid, dtype=numpy.float32), gemmi.UnitCell(1, 1, 1, 90, 90, 90),
                                gemmi.SpaceGroup("P 1"))
    data.update_ccp4_header(2, True)
    print("data", *["%.9g" % data.header_float(w) for w in (20, 21, 22, 55)])


def compare_values(m, nc, nr, ns, expected_path):
    raw = open(expected_path, "rb").read()
    expected = struct.unpack("<%df" % (len(raw) // 4), raw)
    grid = m.grid
    count = mismatches = 0
    maxdiff = 0.0
    for s in range(ns):
        for r in range(nr):
            for c in range(nc):
                want = expected[c + nc * (r + nr * s)]
                got = grid.get_value(c, r, s)
                diff = abs(got - want)
                maxdiff = max(maxdiff, diff)
                if not diff <= 1e-6 * max(1.0, abs(want)):
                    mismatches += 1
                count += 1
    print("values", count, mismatches, "%.3g" % maxdiff)


if __name__ == "__main__":
    main()
