#!/usr/bin/env python3
"""The baseline for the preview: title and creator of every book, reading as little as zipfile can.

    pyreader.py ROOT LIST

LIST names one book per line, relative to ROOT. For each book only the central directory and
the package document are read: the entry whose name contains content.opf, or else the one
that META-INF/container.xml names. Prints how many books were read and how many failed.
"""

import sys
import xml.etree.ElementTree as ElementTree
import zipfile


def package_name(archive):
    for name in archive.namelist():
        if "content.opf" in name.lower():
            return name
    container = ElementTree.fromstring(archive.read("META-INF/container.xml"))
    for element in container.iter():
        if element.tag.rpartition("}")[2] == "rootfile":
            return element.get("full-path")
    raise KeyError("no package document")


def first_text(package, name):
    for element in package.iter():
        if element.tag.rpartition("}")[2] == name and element.text:
            return element.text
    return ""


def main():
    root, listing = sys.argv[1], sys.argv[2]
    with open(listing, encoding="utf-8") as file:
        books = file.read().splitlines()
    read = failed = 0
    for book in books:
        try:
            with zipfile.ZipFile(f"{root}/{book}") as archive:
                package = ElementTree.fromstring(archive.read(package_name(archive)))
            first_text(package, "title")
            first_text(package, "creator")
            read += 1
        except (OSError, KeyError, zipfile.BadZipFile, ElementTree.ParseError, EOFError):
            failed += 1
    print(f"read {read} failed {failed}")


if __name__ == "__main__":
    main()
