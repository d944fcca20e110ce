#!/usr/bin/env python3
"""Prepares the baseline of the author rename: each book's package document with the author replaced.

    newpackage.py OLD NEW BOOK...

For every BOOK the package document (the entry whose name contains content.opf, or else the
one that META-INF/container.xml names) is written with OLD replaced by NEW below the folder
BOOK.opf, at its path inside the archive, so that `zip BOOK PATH` run in that folder replaces
the entry. Prints that path, one line per book.
"""

import os
import sys
import zipfile

from pyreader import package_name


def main():
    old, new = sys.argv[1].encode(), sys.argv[2].encode()
    for book in sys.argv[3:]:
        with zipfile.ZipFile(book) as archive:
            name = package_name(archive)
            document = archive.read(name)
        target = os.path.join(book + ".opf", name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as file:
            file.write(document.replace(old, new))
        print(name)


if __name__ == "__main__":
    main()
