#!/usr/bin/python3
"""Reads a PDB file with gemmi and prints each atom as a PDB reader sees it,
one line per atom, for the atom-name tests:

  ATOM <name>|<element>|<alternate location, "-" for none>|<residue>|<chain>|<residue number>
"""
import sys

import gemmi

st = gemmi.read_structure(sys.argv[1])
for model in st:
    for ch in model:
        for res in ch:
            for a in res:
                alt = a.altloc if a.altloc != "\0" else "-"
                num = res.seqid.num if res.seqid.num is not None else 0
                print("ATOM " + "|".join(str(v) for v in (a.name, a.element.name, alt, res.name, ch.name, num)))
    break
