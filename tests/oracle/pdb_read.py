#!/usr/bin/python3
"""Reads a PDB file with gemmi and prints what a PDB reader finds in it, one
item per line, for the PDB export tests:

  CELL a b c alpha beta gamma
  SG <Hermann-Mauguin symbol as read> <space-group number, 0 when unknown>
  Z <Z from CRYST1>
  FRAC <the fractionalisation matrix from SCALE, row by row>
  ATOM <serial>|<name>|<residue>|<chain>|<residue number>|<element>|<x>|<y>|<z>|<occupancy>|<B>
  SEQ <entity name> <residue names of its SEQRES sequence>
"""
import sys

import gemmi

st = gemmi.read_structure(sys.argv[1])
c = st.cell
print("CELL", c.a, c.b, c.c, c.alpha, c.beta, c.gamma)
sg = gemmi.find_spacegroup_by_name(st.spacegroup_hm) if st.spacegroup_hm.strip() else None
print("SG", st.spacegroup_hm.replace(" ", "_"), sg.number if sg else 0)
z = [v for k, v in st.info.items() if k == "_cell.Z_PDB"]
print("Z", z[0] if z else "")
m = c.frac.mat.tolist()
print("FRAC", " ".join(repr(m[i][j]) for i in range(3) for j in range(3)))
for model in st:
    for ch in model:
        for res in ch:
            for a in res:
                num = res.seqid.num if res.seqid.num is not None else 0
                print("ATOM " + "|".join(str(v) for v in (
                    a.serial, a.name, res.name, ch.name, num, a.element.name,
                    a.pos.x, a.pos.y, a.pos.z, a.occ, a.b_iso)))
    break
for e in st.entities:
    if len(e.full_sequence):
        print("SEQ", e.name, " ".join(e.full_sequence))
