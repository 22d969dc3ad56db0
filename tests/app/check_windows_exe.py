#!/usr/bin/env python3
"""Reads kalvero-konverter.exe back as Windows reads it: the program must stay a console program
(so that cmd, PowerShell and scripts wait for it and get its exit status), and the manifest in its
resources must ask Windows 11 24H2 and later for no console on a start from Explorer, beside the
UTF-8 code page and long paths.   check_windows_exe.py EXE"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_MANIFEST = 24
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
SETTINGS = {
    ("http://schemas.microsoft.com/SMI/2024/WindowsSettings", "consoleAllocationPolicy"): "detached",
    ("http://schemas.microsoft.com/SMI/2019/WindowsSettings", "activeCodePage"): "UTF-8",
    ("http://schemas.microsoft.com/SMI/2016/WindowsSettings", "longPathAware"): "true",
}


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("keine Windows-Programmdatei (MZ fehlt)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("keine PE-Datei")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("kein 64-Bit-Programm (PE32+)")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        # The third data directory: the resources.
        self.resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
        self.sections = []
        for index in range(sections):
            header = optional + optional_size + 40 * index
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, header + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"Adresse {rva:#x} liegt in keinem Abschnitt")

    def entries(self, directory):
        """(id, offset of the entry's target, whether it is a directory) of a resource directory."""
        base = self.offset(self.resource_rva)
        named, numbered = struct.unpack_from("<12xHH", self.data, base + directory)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * index)
            yield name, target & 0x7FFFFFFF, bool(target & 0x80000000)

    def resource(self, kind, number):
        base = self.offset(self.resource_rva)
        for name, target, is_directory in self.entries(0):
            if name != kind or not is_directory:
                continue
            for inner_name, inner_target, inner_is_directory in self.entries(target):
                if inner_name != number or not inner_is_directory:
                    continue
                for _, leaf, leaf_is_directory in self.entries(inner_target):
                    if leaf_is_directory:
                        continue
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(rva)
                    return self.data[start:start + size]
        return None


def main(path):
    with open(path, "rb") as file:
        image = PeImage(file.read())
    problems = []
    if image.subsystem != IMAGE_SUBSYSTEM_WINDOWS_CUI:
        problems.append(f"Subsystem {image.subsystem} statt {IMAGE_SUBSYSTEM_WINDOWS_CUI} (Konsolenprogramm)")
    manifest = image.resource(RT_MANIFEST, 1)
    if manifest is None:
        problems.append("kein Manifest (Ressource 24/1)")
    else:
        root = ElementTree.fromstring(manifest)
        settings = root.find(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings")
        for (namespace, name), value in SETTINGS.items():
            found = None if settings is None else settings.find(f"{{{namespace}}}{name}")
            shown = None if found is None else (found.text or "").strip()
            if shown != value:
                problems.append(f"windowsSettings/{name} ({namespace}) ist {shown!r} statt {value!r}")
    for problem in problems:
        print(f"FEHLER: {path}: {problem}", file=sys.stderr)
    if not problems:
        print(f"{path}: Konsolenprogramm; Manifest: " +
              ", ".join(f"{name}={value}" for (_, name), value in SETTINGS.items()))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
