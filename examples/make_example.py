#!/usr/bin/env python3
"""Builds the example experiment SILICON.EXP and its Fourier map SILICON.FCL.

The structure is silicon as refined by A. D. Elliot, Acta Cryst. B66 (2010)
271-279 (the silicon standard of that powder refinement): a = 5.43096 A,
F d -3 m, Si on 8a with U11 = U22 = U33 = 0.00228 A^2, U12 = U13 = U23 = 0.
The paper uses origin choice 1 (Si at 0,0,0); the suite's space-group
interpreter puts the origin at the centre of symmetry (origin choice 2), where
8a is 1/8,1/8,1/8.

The map is a model density, not a Fourier synthesis of measured data: every
atom of the cell (and of the neighbouring cells) is a Gaussian of 14 electrons
whose covariance is its displacement tensor U plus an atomic width of
SIGMA_ATOM^2 on each axis.  It is written as the suite's Fourier program
writes its maps: one z-section after the other, 40 x 40 x 40 grid points
covering the cell once.

Run with /usr/bin/python3 (needs numpy): python3 make_example.py [folder]
"""
import struct
import sys
from pathlib import Path

import numpy as np

NAME = "SILICON"
MAPTYPE = "FCLC"
TITLE = "Silicon (Elliot 2010), model density"
PHASE_NAME = "Silicon"

A = 5.43096                      # Angstrom
SYMBOL = "F d -3 m"
SITE = (0.125, 0.125, 0.125)     # 8a, origin choice 2
U = (0.00228, 0.00228, 0.00228, 0.0, 0.0, 0.0)  # U11 U22 U33 U12 U13 U23
ELECTRONS = 14.0
SIGMA_ATOM = 0.30                # Angstrom: width given to the atom itself
GRID = 40                        # grid divisions along each axis

# The 8 positions of 8a in origin choice 2: the site and its image through
# the centre, plus the face-centring translations.
CENTRING = [(0, 0, 0), (0, 0.5, 0.5), (0.5, 0, 0.5), (0.5, 0.5, 0)]


def positions():
    sites = [SITE, tuple(-c for c in SITE)]
    out = []
    for s in sites:
        for t in CENTRING:
            out.append(tuple((s[i] + t[i]) % 1.0 for i in range(3)))
    return out


def density():
    """The model density on the grid, indexed [z, y, x] (electrons/A^3)."""
    u = np.array([[U[0], U[3], U[4]], [U[3], U[1], U[5]], [U[4], U[5], U[2]]])
    cov = u + SIGMA_ATOM ** 2 * np.eye(3)   # cubic cell: fractional * A is Cartesian
    inv = np.linalg.inv(cov)
    norm = ELECTRONS / ((2 * np.pi) ** 1.5 * np.sqrt(np.linalg.det(cov)))
    g = np.arange(GRID) / GRID
    z, y, x = np.meshgrid(g, g, g, indexing="ij")
    rho = np.zeros_like(x)
    for p in positions():
        for sx in (-1, 0, 1):
            for sy in (-1, 0, 1):
                for sz in (-1, 0, 1):
                    d = np.stack([(x - p[0] - sx) * A, (y - p[1] - sy) * A, (z - p[2] - sz) * A])
                    q = np.einsum("i...,ij,j...->...", d, inv, d)
                    rho += norm * np.exp(-0.5 * q)
    return rho


def write_map(path, rho):
    """Writes the Fourier map file: fixed records of NWORDS 4-byte words."""
    npts = GRID * GRID
    nwords = max(min(npts, 8191) + 2, 35)
    recl = 4 * nwords

    def record(data):
        return data + b"\0" * (recl - len(data))

    out = bytearray()
    out += record(PHASE_NAME.ljust(66).encode() + b" " * 66 + MAPTYPE.encode() + b"\0" * 4)
    out += record(struct.pack("<11i3f", GRID, GRID, GRID, 0, 0, 0, GRID, GRID, GRID, 3, npts,
                              float(rho.max()), float(rho.min()), 0.0))
    for k in range(GRID):
        section = rho[k].astype("<f4").ravel()          # x fastest, then y
        for first in range(0, npts, 8191):
            part = section[first:first + 8191]
            tail = b"\0" * 8 if first + 8191 >= npts else b""
            out += record(part.tobytes() + tail)
    Path(path).write_bytes(bytes(out))
    return nwords


def experiment_records(nwords):
    """(key, text) records of the experiment, as the suite's programs write them."""
    f10 = lambda v: "%10.6f" % v
    u_text = "".join(f10(v) for v in U).ljust(62) + "A   "
    atom_a = "  " + "Si".ljust(8) + "".join(f10(v) for v in SITE) + f10(1.0) + "Si1".ljust(8) + "%3d." % 8 + " " + "   "
    return [
        ("     VERSION", "    6"),
        ("      DESCR ", "  " + TITLE),
        ("  FOUR CDAT1", MAPTYPE.ljust(11) + "%2d" % 1),
        (" EXPR " + MAPTYPE + "RL", "%10d" % nwords),
        (" EXPR NPHAS ", "".join("%5d" % v for v in (1, 0, 0, 0, 0, 0, 0, 0, 0))),
        ("CRS1   NATOM", "%5d" % 1),
        ("CRS1  ABC   ", f10(A) * 3),
        ("CRS1  ANGLES", f10(90.0) * 3),
        ("CRS1  AT  1A", atom_a),
        ("CRS1  AT  1B", u_text),
        ("CRS1  SG SYM", "  " + SYMBOL),
        ("ZZZZZZZZZZZZ", "  Last EXP file record"),
    ]


def write_experiment(path, records):
    data = b""
    for key, text in records:
        assert len(key) == 12 and len(text) <= 68, (key, text)
        data += (key + text.ljust(68)).encode("ascii") + b"\r\n"
    Path(path).write_bytes(data)


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    rho = density()
    nwords = write_map(folder / (NAME + "." + MAPTYPE[:3]), rho)
    # Records sorted by key after the version record, as in a compacted file.
    records = experiment_records(nwords)
    records = records[:1] + sorted(records[1:])
    write_experiment(folder / (NAME + ".EXP"), records)
    print("wrote %s.EXP and %s.%s (density %.3f to %.3f e/A^3)"
          % (NAME, NAME, MAPTYPE[:3], rho.min(), rho.max()))


if __name__ == "__main__":
    main()
