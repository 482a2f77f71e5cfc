#!/usr/bin/python3
"""Reads a CCP4 map with gemmi and checks that every number in it is finite.

    torv2map_ccp4_values.py MAP EXPECTED

EXPECTED holds the densities as 32-bit reals, x fastest, then y, then z.
Prints

    size NC NR NS
    statistics NONFINITE      of the header's minimum, maximum, mean and rms
    values COUNT NONFINITE MISMATCHES

A density is a mismatch unless it lies within a float rounding step of the
value expected (a NaN never does).  Exit status 3 when gemmi cannot be
imported.
"""
import math
import struct
import sys

try:
    import gemmi
except ImportError:
    sys.exit(3)


def main():
    path, expected_path = sys.argv[1], sys.argv[2]
    m = gemmi.read_ccp4_map(path)
    h = m.header_i32
    nc, nr, ns = h(1), h(2), h(3)
    print("size", nc, nr, ns)
    stats = [m.header_float(w) for w in (20, 21, 22, 55)]
    print("statistics", sum(1 for v in stats if not math.isfinite(v)))

    raw = open(expected_path, "rb").read()
    expected = struct.unpack("<%df" % (len(raw) // 4), raw)
    grid = m.grid
    count = nonfinite = mismatches = 0
    for s in range(ns):
        for r in range(nr):
            for c in range(nc):
                want = expected[c + nc * (r + nr * s)]
                got = grid.get_value(c, r, s)
                if not math.isfinite(got):
                    nonfinite += 1
                if not abs(got - want) <= 1e-6 * max(1.0, abs(want)):
                    mismatches += 1
                count += 1
    print("values", count, nonfinite, mismatches)


if __name__ == "__main__":
    main()
