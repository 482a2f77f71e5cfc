#!/usr/bin/python3
"""Prints a space group's operations and those of its Patterson group, as
gemmi gives them, for the map symmetry tests:

    map_symmetry.py SYMBOL

    CCP4 number               CCP4 number of the group (0 when none)
    PATTCCP4 number           CCP4 number of the Patterson group
    OP r11 r12 ... r33 t1 t2 t3     every operation, centring included,
    PATT r11 ... t3                 translations in 24ths

The Patterson group is the group's operations without their translations
(the centring kept) and with the inversion added.  Exit status 3 when gemmi
cannot be imported.
"""
import sys

try:
    import gemmi
except ImportError:
    sys.exit(3)


def main():
    sg = gemmi.SpaceGroup(sys.argv[1])
    ops = sg.operations()
    patt = ops.derive_symmorphic()
    patt.add_inversion()
    found = gemmi.find_spacegroup_by_ops(patt)
    print("CCP4", sg.ccp4)
    print("PATTCCP4", found.ccp4 if found else 0)
    for tag, group in (("OP", ops), ("PATT", patt)):
        for op in group:
            rot = [v // gemmi.Op.DEN for row in op.rot for v in row]
            tran = [(v * 24 // gemmi.Op.DEN) % 24 for v in op.tran]
            print(tag, *(rot + tran))


main()
