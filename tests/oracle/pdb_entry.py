#!/usr/bin/python3
"""Reads a PDB file with gemmi and with PyMOL and prints what each finds in
it, one item per line, for the PDB export tests:

  ENTRY <the entry ID the file gives, "-" when it gives none>
  TITLE <the title>
  ENTITY <entity name>
  GEMMI <serial>|<name>|<residue>|<chain>|<residue number>|<element>|<charge>|<polymer>
  PYMOL <ID>|<name>|<residue>|<chain>|<residue number>|<element>|<formal charge>

<polymer> is 1 for a residue that gemmi reads as part of a polymer chain
(one closed by a TER record), else 0.  The PYMOL lines come in PyMOL's order.
Exit status 3 when gemmi or PyMOL cannot be imported.
"""
import sys

try:
    import gemmi
    from pymol import cmd, stored
except ImportError:
    sys.exit(3)

st = gemmi.read_structure(sys.argv[1])
info = {k: v for k, v in st.info.items()}
print("ENTRY", info.get("_entry.id", "-"))
print("TITLE", info.get("_struct.title", ""))
for e in st.entities:
    print("ENTITY", e.name)
for ch in st[0]:
    for res in ch:
        polymer = 1 if res.entity_type == gemmi.EntityType.Polymer else 0
        for a in res:
            print("GEMMI " + "|".join(str(v) for v in (
                a.serial, a.name, res.name, ch.name, res.seqid.num, a.element.name, a.charge, polymer)))

cmd.load(sys.argv[1], "entry")
stored.atoms = []
cmd.iterate("entry", "stored.atoms.append((ID, name, resn, chain, resi, elem, formal_charge))")
for a in stored.atoms:
    print("PYMOL " + "|".join(str(v) for v in a))
