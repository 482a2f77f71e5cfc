#!/usr/bin/python3
"""Compares grid files of the whole cell with CCP4 maps of part of it.

    torv2map_ccp4_cell.py MAP GRID TOLERANCE [MAP GRID TOLERANCE ...]

gemmi reads each MAP and fills the whole cell from the part the map holds
through the space group in its header; GRID is the ASCII grid file (title,
cell, the grid divisions, then one density a line, z fastest, then y, then
x).  Prints for each map

    map MAP
    spacegroup NUMBER     the header's space-group number
    grid MX MY MZ
    unfilled COUNT        points of the cell gemmi could not fill
    values COUNT MISMATCHES

where a mismatch differs by more than TOLERANCE.  Exit status 3 when gemmi
cannot be imported.
"""
import math
import sys

try:
    import gemmi
except ImportError:
    sys.exit(3)


def compare(map_path, grid_path, tolerance):
    print("map", map_path)
    m = gemmi.read_ccp4_map(map_path)
    print("spacegroup", m.header_i32(23))
    m.setup(float("nan"), gemmi.MapSetup.Full)
    g = m.grid
    with open(grid_path) as f:
        lines = f.read().split("\n")
    nx, ny, nz = (int(lines[2][4 * i:4 * i + 4]) for i in range(3))
    print("grid", nx, ny, nz)
    if (g.nu, g.nv, g.nw) != (nx, ny, nz):
        print("gemmi grid", g.nu, g.nv, g.nw)
        return
    unfilled = count = mismatches = 0
    n = 3
    for i in range(nx):
        for j in range(ny):
            for k in range(nz):
                want = g.get_value(i, j, k)
                got = float(lines[n])
                n += 1
                count += 1
                if math.isnan(want):
                    unfilled += 1
                elif abs(got - want) > tolerance:
                    mismatches += 1
    print("unfilled", unfilled)
    print("values", count, mismatches)


def main():
    args = sys.argv[1:]
    for at in range(0, len(args) - 2, 3):
        compare(args[at], args[at + 1], float(args[at + 2]))


if __name__ == "__main__":
    main()
