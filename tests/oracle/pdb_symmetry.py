#!/usr/bin/python3
"""Expands the CRYST1 space group of PDB files with gemmi and with PyMOL and
compares what each gives with the operations expected.

    pdb_symmetry.py CASES

CASES lists, for each PDB file, a line "FILE path" and then the file's
expected operations, one line each: "OP r11 r12 ... r33 t1 t2 t3" with the
translation in twelfths.  Each file holds one atom at a general position.
Prints one line per file:

    path gemmi=RESULT pymol=RESULT

RESULT is "same" when the reader's operations are the expected ones, at the
same origin; "unknown" when it has no group of that symbol; "other" when it
expands the symbol with other operations.  gemmi's are those of the group it
finds for the symbol and cell (gemmi.read_structure, find_spacegroup).
PyMOL's are the positions that symexp generates around the atom, compared with
the atom's equivalent positions under the expected operations.  Exit status 3
when gemmi or PyMOL cannot be imported.
"""
import itertools
import sys

try:
    import gemmi
    from pymol import cmd
except ImportError:
    sys.exit(3)


def read_cases(path):
    cases = []
    for line in open(path):
        words = line.split()
        if words and words[0] == "FILE":
            cases.append((words[1], set()))
        elif words and words[0] == "OP":
            v = [int(w) for w in words[1:]]
            cases[-1][1].add(tuple(v[:9]) + tuple(t % 12 for t in v[9:]))
    return cases


def gemmi_result(path, expected):
    st = gemmi.read_structure(path)
    sg = st.find_spacegroup()
    if sg is None:
        return "unknown"
    got = set()
    for op in sg.operations():
        rot = [v // gemmi.Op.DEN for row in op.rot for v in row]
        tran = [(v * 12 // gemmi.Op.DEN) % 12 for v in op.tran]
        got.add(tuple(rot) + tuple(tran))
    return "same" if got == expected else "other"


def near(a, b):
    """Fractional positions equal up to lattice translations."""
    return all(abs(d - round(d)) < 2e-3 for d in (x - y for x, y in zip(a, b)))


def pymol_result(path, expected):
    cmd.reinitialize()
    cmd.feedback("disable", "all", "everything")
    cmd.load(path, "m")
    sym = cmd.get_symmetry("m")
    cell = gemmi.UnitCell(*sym[:6])
    # Every equivalent of the atom lies within the largest half body
    # diagonal of some lattice translate of it.
    reach = max(cell.orthogonalize(gemmi.Fractional(*d)).length()
                for d in ((1, 1, 1), (1, 1, -1), (1, -1, 1), (-1, 1, 1))) / 2 + 1
    cmd.symexp("s", "m", "m", reach)
    atom = cell.fractionalize(gemmi.Position(*cmd.get_coords("m")[0]))
    x = (atom.x, atom.y, atom.z)
    want = []
    for op in expected:
        p = [sum(op[3 * i + j] * x[j] for j in range(3)) + op[9 + i] / 12 for i in range(3)]
        if not any(near(p, q) for q in want):
            want.append(p)
    got = []
    objects = cmd.get_object_list("s*")
    if not objects:
        return "unknown"
    for name in itertools.chain(["m"], objects):
        for xyz in cmd.get_coords(name):
            f = cell.fractionalize(gemmi.Position(*xyz))
            p = (f.x, f.y, f.z)
            if not any(near(p, q) for q in got):
                got.append(p)
    same = len(got) == len(want) and all(any(near(p, q) for q in want) for p in got)
    return "same" if same else "other"


def main():
    for path, expected in read_cases(sys.argv[1]):
        print(path, "gemmi=" + gemmi_result(path, expected), "pymol=" + pymol_result(path, expected))


main()
