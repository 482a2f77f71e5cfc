#!/usr/bin/python3
"""Reads a DSN6 map with PyMOL's brick reader and writes out what it holds.

    torv2map_dsn6.py MAP OUT

Loads MAP with normalize_o_maps off (so PyMOL keeps the densities the file
encodes) and writes OUT: the first line "shape NX NY NZ", the second the
density range PyMOL found, then every density of the map as 32-bit reals, x
fastest, then y, then z.  Exit status 3 when PyMOL cannot be imported.
"""
import sys

try:
    from pymol import cmd
    import numpy as np
except ImportError:
    sys.exit(3)


def main():
    path, out = sys.argv[1], sys.argv[2]
    cmd.set("normalize_o_maps", 0)
    cmd.load(path, "m", format="brix")
    field = cmd.get_volume_field("m", copy=1)   # indexed [x][y][z]
    nx, ny, nz = field.shape
    with open(out, "wb") as f:
        f.write(("shape %d %d %d\n" % (nx, ny, nz)).encode())
        f.write(("range %.7g %.7g\n" % (field.min(), field.max())).encode())
        f.write(np.ascontiguousarray(field.transpose(2, 1, 0), dtype="<f4").tobytes())


if __name__ == "__main__":
    main()
