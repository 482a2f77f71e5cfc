#!/usr/bin/python3
"""Writes the space-group table of gemmi as plain text for spacegroup_test.

For every entry of the table: the group number, the setting's extension
("-" for none), whether it is the reference setting, the expected lattice
type, centric flag, Laue class and unique axis in the numbering of the
interpreter, the Hermann-Mauguin symbol as a user types it (fields separated
by blanks, " R" appended for rhombohedral axes) with a flag that tells
whether it is written in Hermann-Mauguin notation at all (a few entries
carry names of their own such as "C 2 2 2a"), and every operation of the
group (centring included) as a rotation and a translation in 24ths.

    GROUP number ext reference hm LATT centric LAUE IAXIS count
    SYMBOL text
    OP r11 r12 r13 r21 r22 r23 r31 r32 r33 t1 t2 t3
    ...
Exit status 3 when gemmi cannot be imported.
"""
import re
import sys

try:
    import gemmi
except ImportError:
    sys.exit(3)

LATT = {"P": 1, "A": 2, "B": 3, "C": 4, "I": 5, "F": 6, "R": 7}
LAUE = {"-1": 1, "2/m": 2, "mmm": 3, "4/m": 4, "4/mmm": 5, "-3": 8, "6/m": 11, "6/mmm": 12,
        "m-3": 13, "m-3m": 14}


def has_rotation(ops, rot):
    """True when +rot or -rot is the rotation part of an operation."""
    neg = [[-v for v in row] for row in rot]
    for op in ops.sym_ops:
        r = [[v // gemmi.Op.DEN for v in row] for row in op.rot]
        if r == rot or r == neg:
            return True
    return False


# One operator field of a Hermann-Mauguin symbol: a rotation (possibly
# inverted or screw) with an optional plane after "/", or a plane alone.
FIELD = re.compile(r"^(-?[1-6][1-5]?(/[abcmnd])?|[abcmnd])$")


def is_hermann_mauguin(hm):
    fields = hm.split()
    return fields[0] in LATT and all(FIELD.match(f) for f in fields[1:])


def unique_axis(ops):
    """The axis (1, 2, 3) of the twofold rotation or mirror: the one diagonal
    element whose sign differs from the other two."""
    for op in ops.sym_ops:
        d = [op.rot[i][i] // gemmi.Op.DEN for i in range(3)]
        if d != [1, 1, 1]:
            for i in range(3):
                if d.count(d[i]) == 1:
                    return i + 1
    return 0


def laue_class(sg, ops):
    laue = sg.laue_str()
    rhombohedral_axes = sg.ext == "R"
    if laue == "-3":
        return 6 if rhombohedral_axes else 8
    if laue == "-3m":
        if rhombohedral_axes:
            return 7
        # -3m1 holds the twofold axis y,x,-z (or the mirror -y,-x,z); -31m
        # holds y,x,z or -y,-x,-z instead.
        return 9 if has_rotation(ops, [[0, 1, 0], [1, 0, 0], [0, 0, -1]]) else 10
    return LAUE[laue]


def main():
    out = open(sys.argv[1], "w") if len(sys.argv) > 1 else sys.stdout
    for sg in gemmi.spacegroup_table():
        ops = sg.operations()
        ext = sg.ext if sg.ext not in ("\x00", "") else "-"
        symbol = sg.hm + (" R" if ext == "R" else "")
        latt = LATT[sg.centring_type()]
        axis = 0
        if sg.crystal_system_str() == "monoclinic":
            axis = unique_axis(ops)
        if latt == 7:
            axis = -1
        all_ops = list(ops)
        out.write("GROUP %d %s %d %d %d %d %d %d %d\n" % (
            sg.number, ext, 1 if sg.is_reference_setting() else 0,
            1 if is_hermann_mauguin(sg.hm) else 0, latt,
            1 if sg.is_centrosymmetric() else 0, laue_class(sg, ops), axis, len(all_ops)))
        out.write("SYMBOL %s\n" % symbol)
        for op in all_ops:
            rot = [v // gemmi.Op.DEN for row in op.rot for v in row]
            tran = [(v * 24 // gemmi.Op.DEN) % 24 for v in op.tran]
            out.write("OP %s\n" % " ".join(str(v) for v in rot + tran))
    out.close()


main()
