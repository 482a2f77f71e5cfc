#!/usr/bin/env python3
"""Builds the example experiment RUTILE.EXP, its Fourier map RUTILE.FCL and
its covariance file RUTILE.CMT.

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

The covariance file is INVENTED for the demonstration: no refinement made it.
It holds plausible standard deviations and correlations for the parameters a
refinement of rutile would vary (the oxygen x, the anisotropic displacement
parameters of both atoms and, as in a study of oxygen deficiency, the oxygen
site fraction), so that TORV2PDB has standard deviations to show.  The
experiment gains the records such a refinement leaves with it: the
least-squares controls and the run record with the cycle count that the
covariance file must match.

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

# The invented refinement behind RUTILE.CMT: cycles done and reduced chi^2,
# stored alike in the experiment's run record so that the file is current.
CYCLES = 6
FIT = 1.42
# Least-squares controls: items of 4-character keyword and 4-character value
# (at most 10 cycles, convergence 10^-2, Marquardt factor 1.00).
LS_ITEMS = ["MXCY  10", "CVRG-200", "MARQ1.00"]

# Variables of the invented refinement: (name, standard deviation), the
# parameters each one stands for (atom number, code) and the correlations.
# The names follow the covariance file's parameter names: phase digit, atom
# number in three columns, a 4-character code.
VARIABLES = [
    ("O x", 0.00040, [(2, "X"), (2, "Y")]),          # x = y on 4f
    ("Ti U11", 0.00030, [(1, "U11"), (1, "U22")]),   # U11 = U22 on 2a
    ("Ti U33", 0.00040, [(1, "U33")]),
    ("O U11", 0.00050, [(2, "U11"), (2, "U22")]),    # U11 = U22 on 4f
    ("O U33", 0.00060, [(2, "U33")]),
    ("O U12", 0.00040, [(2, "U12")]),
    ("O frac", 0.0080, [(2, "FRAC")]),
]
CORRELATIONS = {       # (variable, variable) from 1: correlation coefficient
    (2, 4): 0.30, (3, 5): 0.30,            # the displacements of the two atoms
    (4, 7): 0.55, (5, 7): 0.45,            # site fraction against displacement
    (1, 6): 0.10,
}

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
        ("  GNLS CDAT1", "  " + "".join(LS_ITEMS)),
        # Cycle count in value columns 44-47, reduced chi^2 in 50-64.
        ("  GNLS  RUN ", " " * 43 + "%4d" % CYCLES + "  " + "%15.4f" % FIT),
        ("  FOUR CDAT1", MAPTYPE.ljust(11) + "%2d" % 1),
        (" EXPR " + MAPTYPE + "RL", "%10d" % nwords),
        (" EXPR NPHAS ", "".join("%5d" % v for v in (1, 0, 0, 0, 0, 0, 0, 0, 0))),
        ("CRS1   NATOM", "%5d" % len(ATOMS)),
        ("CRS1    PNAM", "  " + PHASE_NAME),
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


def covariance_bytes():
    """RUTILE.CMT: three unformatted sequential records, each framed by its
    length as a 4-byte little-endian integer before and after the data."""
    def name8(text):
        assert len(text) <= 8, text
        return text.ljust(8).encode("ascii")

    def frame(data):
        return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))

    sigma = np.array([s for _, s, _ in VARIABLES])
    corr = np.eye(len(VARIABLES))
    for (i, j), r in CORRELATIONS.items():
        corr[i - 1, j - 1] = corr[j - 1, i - 1] = r
    assert np.all(np.linalg.eigvalsh(corr) > 0), "correlations must make a covariance matrix"
    cov = corr * np.outer(sigma, sigma)

    # Parameters, in atom order, each tied with coefficient 1 to its variable.
    params = sorted((atom, code, v) for v, (_, _, ps) in enumerate(VARIABLES, start=1) for atom, code in ps)
    pname = [("%1d%3d" % (1, atom)) + code.ljust(4) for atom, code, _ in params]
    vname = [pname[[v for _, _, v in params].index(v)] for v in range(1, len(VARIABLES) + 1)]

    n = len(VARIABLES)
    r1 = struct.pack("<ii", CYCLES, len(pname)) + b"".join(name8(p) for p in pname)
    r1 += struct.pack("<i", n) + b"".join(name8(v) for v in vname) + struct.pack("<f", FIT)
    # A full matrix (band width 0) in n(n+1) values: the refinement's working
    # space first, then the upper triangle row by row.
    upper = [cov[i, j] for i in range(n) for j in range(i, n)]
    values = [0.0] * (n * (n + 1) // 2) + upper
    r2 = struct.pack("<ii", len(values), 0) + struct.pack("<%df" % len(values), *values)
    # Coefficients: the code is parameter * 46340 + variable, sorted by parameter.
    r3 = struct.pack("<i", len(params))
    for p, (_, _, v) in enumerate(params, start=1):
        r3 += struct.pack("<if", p * 46340 + v, 1.0)
    return frame(r1) + frame(r2) + frame(r3)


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
    (folder / (NAME + ".CMT")).write_bytes(covariance_bytes())
    print("wrote %s.EXP, %s.%s (density %.3f to %.3f e/A^3) and %s.CMT (invented)"
          % (NAME, NAME, MAPTYPE[:3], rho.min(), rho.max(), NAME))


if __name__ == "__main__":
    main()
