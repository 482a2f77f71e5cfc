#!/usr/bin/env python3
"""Builds the example experiment RUTILE.EXP and its Fourier map RUTILE.FCL.

The structure is rutile, TiO2, at room temperature as refined with anisotropic
displacement parameters by C. J. Howard, T. M. Sabine and F. Dickson, Acta
Cryst. B47 (1991) 462-468 (see README.md for the values and how they were
taken): P 42/m n m (No. 136), Ti on 2a (0,0,0), O on 4f (x,x,0).

The map is a model density, not a Fourier synthesis of measured data: every
atom of the cell (and of the neighbouring cells) is a Gaussian holding its
atomic number in electrons, whose covariance is the atom's displacement
tensor U, turned by the operator that made the atom, plus an atomic width of
SIGMA_ATOM^2 on each axis.  It is written as the suite's Fourier program
writes its maps: one z-section after the other, the first file axis fastest.
Like a Fourier map of the asymmetric part of the cell it covers only
0 <= x, y, z <= 1/2 (the asymmetric unit of P 42/m n m lies inside that
box); the programs find the rest of the cell through the space group.

Run with /usr/bin/python3 (needs numpy): python3 make_example.py [folder]
"""
import struct
import sys
from pathlib import Path

import numpy as np

NAME = "RUTILE"
MAPTYPE = "FCLC"
TITLE = "Rutile TiO2 (Howard et al. 1991), model density"
PHASE_NAME = "Rutile"

A, C = 4.5937, 2.9587            # Angstrom
SYMBOL = "P 42/m n m"
X_O = 0.30478

# type, label, position, site multiplicity, electrons,
# U11 U22 U33 U12 U13 U23 (A^2; for this orthogonal cell also Cartesian)
ATOMS = [
    ("TI", "Ti1", (0.0, 0.0, 0.0), 2, 22.0, (0.0066, 0.0066, 0.0044, 0.0000, 0.0, 0.0)),
    ("O", "O1", (X_O, X_O, 0.0), 4, 8.0, (0.0053, 0.0053, 0.0038, -0.0020, 0.0, 0.0)),
]

SIGMA_ATOM = 0.25                # Angstrom: width given to the atom itself
GRID = (48, 48, 32)              # grid divisions of the cell along x, y, z
START = (0, 0, 0)
STEPS = (25, 25, 17)             # 0 to 1/2 along each axis, both ends included

# The operators of P 42/m n m (origin at the centre mmm), as rotation rows
# and translation; the other eight are their inversions.
_HALF = 0.5
OPERATORS = [
    (((1, 0, 0), (0, 1, 0), (0, 0, 1)), (0, 0, 0)),
    (((-1, 0, 0), (0, -1, 0), (0, 0, 1)), (0, 0, 0)),
    (((0, -1, 0), (1, 0, 0), (0, 0, 1)), (_HALF, _HALF, _HALF)),
    (((0, 1, 0), (-1, 0, 0), (0, 0, 1)), (_HALF, _HALF, _HALF)),
    (((-1, 0, 0), (0, 1, 0), (0, 0, -1)), (_HALF, _HALF, _HALF)),
    (((1, 0, 0), (0, -1, 0), (0, 0, -1)), (_HALF, _HALF, _HALF)),
    (((0, 1, 0), (1, 0, 0), (0, 0, -1)), (0, 0, 0)),
    (((0, -1, 0), (-1, 0, 0), (0, 0, -1)), (0, 0, 0)),
]
OPERATORS += [((tuple(tuple(-v for v in row) for row in r)), tuple(-v for v in t)) for r, t in OPERATORS]


def u_matrix(u):
    return np.array([[u[0], u[3], u[4]], [u[3], u[1], u[5]], [u[4], u[5], u[2]]])


def cell_atoms():
    """Every atom of the cell: (position, electrons, U as a 3 x 3 matrix)."""
    out = []
    for _type, _label, site, mult, electrons, u in ATOMS:
        found = []
        for rot, trn in OPERATORS:
            r = np.array(rot, dtype=float)
            p = (r @ np.array(site) + np.array(trn)) % 1.0
            if any(np.allclose((p - q + 0.5) % 1.0 - 0.5, 0.0, atol=1e-6) for q, _ in found):
                continue
            # The tetragonal operators turn x and y into each other, and a = b:
            # the fractional rotation is also the Cartesian one.
            found.append((p, r @ u_matrix(u) @ r.T))
        assert len(found) == mult, (_label, len(found))
        out += [(p, electrons, uc) for p, uc in found]
    return out


def density():
    """The model density on the map's grid, indexed [z, y, x] (electrons/A^3)."""
    axes = [(START[i] + np.arange(STEPS[i])) / GRID[i] for i in range(3)]
    z, y, x = np.meshgrid(axes[2], axes[1], axes[0], indexing="ij")
    edge = np.array([A, A, C])
    rho = np.zeros_like(x)
    for p, electrons, u in cell_atoms():
        cov = u + SIGMA_ATOM ** 2 * np.eye(3)
        inv = np.linalg.inv(cov)
        norm = electrons / ((2 * np.pi) ** 1.5 * np.sqrt(np.linalg.det(cov)))
        for sx in (-1, 0, 1):
            for sy in (-1, 0, 1):
                for sz in (-1, 0, 1):
                    d = np.stack([(x - p[0] - sx) * edge[0], (y - p[1] - sy) * edge[1], (z - p[2] - sz) * edge[2]])
                    q = np.einsum("i...,ij,j...->...", d, inv, d)
                    rho += norm * np.exp(-0.5 * q)
    return rho


def write_map(path, rho):
    """Writes the Fourier map file: fixed records of NWORDS 4-byte words."""
    nx, ny, nz = STEPS
    npts = nx * ny
    nwords = max(min(npts, 8191) + 2, 35)
    recl = 4 * nwords

    def record(data):
        return data + b"\0" * (recl - len(data))

    out = bytearray()
    out += record(PHASE_NAME.ljust(66).encode() + b" " * 66 + MAPTYPE.encode() + b"\0" * 4)
    out += record(struct.pack("<11i3f", *GRID, *START, *STEPS, 3, npts, float(rho.max()), float(rho.min()), 0.0))
    for k in range(nz):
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
    records = [
        ("     VERSION", "    6"),
        ("      DESCR ", "  " + TITLE),
        ("  FOUR CDAT1", MAPTYPE.ljust(11) + "%2d" % 1),
        (" EXPR " + MAPTYPE + "RL", "%10d" % nwords),
        (" EXPR NPHAS ", "".join("%5d" % v for v in (1, 0, 0, 0, 0, 0, 0, 0, 0))),
        ("CRS1   NATOM", "%5d" % len(ATOMS)),
        ("CRS1  ABC   ", f10(A) + f10(A) + f10(C)),
        ("CRS1  ANGLES", f10(90.0) * 3),
        ("CRS1  SG SYM", "  " + SYMBOL),
        ("ZZZZZZZZZZZZ", "  Last EXP file record"),
    ]
    for n, (atype, label, site, mult, _electrons, u) in enumerate(ATOMS, start=1):
        # (2X,A8,4F10.0,A8,F4.0,1X,3A1) and, anisotropic, (6F10.0) with the
        # flag "A" in column 63.
        atom_a = "  " + atype.ljust(8) + "".join(f10(v) for v in site) + f10(1.0) + label.ljust(8) + "%3d." % mult + " "
        atom_b = "".join(f10(v) for v in u).ljust(62) + "A   "
        records.append(("CRS1  AT%3dA" % n, atom_a))
        records.append(("CRS1  AT%3dB" % n, atom_b))
    return records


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
