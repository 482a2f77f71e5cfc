#!/usr/bin/python3
"""Writes a PDB file of N atoms with gemmi and prints the seconds it took: the
reference figure beside the PDB export benchmark.

  pdb_write.py N OUTPUT
"""
import sys
import time

import gemmi

n = int(sys.argv[1])
start = time.perf_counter()
st = gemmi.Structure()
st.cell = gemmi.UnitCell(60.0, 70.0, 80.0, 90.0, 95.0, 90.0)
st.spacegroup_hm = "P 1 21 1"
model = gemmi.Model("1")
chain = gemmi.Chain("A")
names = ("N", "CA", "C", "O", "CB")
for k in range(n):
    if k % 5 == 0:
        res = gemmi.Residue()
        res.name = "ALA"
        res.seqid = gemmi.SeqId(k // 5 + 1, " ")
    atom = gemmi.Atom()
    atom.name = names[k % 5]
    atom.element = gemmi.Element(atom.name[0])
    frac = gemmi.Fractional((k * 0.37) % 1.0, (k * 0.61) % 1.0, (k * 0.83) % 1.0)
    atom.pos = st.cell.orthogonalize(frac)
    atom.occ = 1.0
    atom.b_iso = 20.0
    atom.serial = k + 1
    res.add_atom(atom)
    if k % 5 == 4 or k == n - 1:
        chain.add_residue(res)
model.add_chain(chain)
st.add_model(model)
st.setup_entities()
st.write_pdb(sys.argv[2])
print("%.6f" % (time.perf_counter() - start))
