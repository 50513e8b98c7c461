#!/usr/bin/env python3
"""Checks that the built library exports exactly the functions its public
headers declare, under their plain names, and nothing else; and that every
export is one of the catalogue's names or an extension of this library
(VexlorPort_, VexlorSim_, VexlorExt_). Catalogue names that are not exported yet are
listed with the work that adds them; they do not fail the check.

The C program that calls every declared function (CALLS_C) must name each
Vexlor_ function the headers declare.

usage: check_exports.py nm|objdump-pe LIBRARY HEADER_DIR CATALOGUE CALLS_C
"""
import pathlib
import re
import subprocess
import sys


def declared(header_dir):
    names = set()
    for header in pathlib.Path(header_dir).glob("*.h"):
        text = header.read_text()
        names.update(re.findall(r"VEXLOR_API\b[^;(]*?\b(Vexlor\w*)\s*\(", text, re.S))
    return names


EXTENSION_PREFIXES = ("VexlorPort_", "VexlorSim_", "VexlorExt_")


def catalogue(path):
    """name -> owner ("" for this library's own) from the catalogue file."""
    names = {}
    for line in pathlib.Path(path).read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        fields = line.split()
        names[fields[0]] = fields[1] if len(fields) > 1 else ""
    return names


def exported_elf(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] in ("T", "W", "i"):
            names.add(parts[2])
        elif len(parts) >= 3:
            names.add(parts[2])
    return names


def exported_pe(library):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", library], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    in_table = False
    for line in out.splitlines():
        if "[Ordinal/Name Pointer] Table" in line:
            in_table = True
            continue
        if in_table:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if m:
                names.add(m.group(1))
            elif line.strip() == "":
                in_table = False
    return names


def main():
    tool, library, header_dir, catalogue_file, calls_c = sys.argv[1:6]
    listed = catalogue(catalogue_file)
    want = declared(header_dir)
    have = exported_elf(library) if tool == "nm" else exported_pe(library)
    missing = sorted(want - have)
    extra = sorted(have - want)
    if tool == "objdump-pe":
        # Port functions exist on Linux only.
        missing = [n for n in missing if not n.startswith("VexlorPort_")]
    ok = True
    if missing:
        print("declared but not exported:", " ".join(missing))
        ok = False
    if extra:
        print("exported but not declared:", " ".join(extra))
        ok = False
    unlisted = sorted(n for n in have if n not in listed and not n.startswith(EXTENSION_PREFIXES))
    if unlisted:
        print("exported but not in the catalogue:", " ".join(unlisted))
        ok = False
    called = set(re.findall(r"\b(Vexlor_\w+)\s*\(", pathlib.Path(calls_c).read_text()))
    uncalled = sorted(n for n in want if n.startswith("Vexlor_") and n not in called)
    if uncalled:
        print(f"declared but not called by {pathlib.Path(calls_c).name}:", " ".join(uncalled))
        ok = False
    absent = sorted(n for n in listed if n not in have)
    if absent:
        print(f"{len(absent)} of the {len(listed)} catalogue names are not exported yet:")
        for name in absent:
            print(f"  {name}  ({listed[name] or 'no owner given'})")
    print(f"{len(have)} exports checked against {len(want)} declarations")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
