#!/usr/bin/python3
"""Fills the whole cell from a CCP4 map with gemmi.

    torv2map_ccp4_expand.py MAP OUT

gemmi reads MAP and fills the whole cell from the part the map holds through
the space group in its header; OUT receives the cell's densities as 32-bit
reals (NaN where gemmi could not fill a point), z fastest, then y, then x, as
the grid file runs.  Prints

    spacegroup NUMBER     the header's space-group number
    grid MX MY MZ

Exit status 3 when gemmi cannot be imported.
"""
import sys

try:
    import gemmi
    import numpy
except ImportError:
    sys.exit(3)


def main():
    m = gemmi.read_ccp4_map(sys.argv[1])
    print("spacegroup", m.header_i32(23))
    m.setup(float("nan"), gemmi.MapSetup.Full)
    g = m.grid
    print("grid", g.nu, g.nv, g.nw)
    numpy.array(g, copy=False).astype("<f4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
