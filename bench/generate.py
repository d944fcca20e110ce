#!/usr/bin/env python3
"""Writes a library of EPUB books for the benchmark, the same bytes on every run.

    generate.py FOLDER BOOKS [--jobs N]

The books go into FOLDER.partial first, which becomes FOLDER once every book is written, so a
library that was cut short is never taken for a finished one. A summary is written to
FOLDER.txt.

What the library looks like (what users' libraries look like):
- Author/Title.epub for most books, Author/Series/Title.epub and Collections/Genre/Author/
  Title.epub for the rest, a few with the extension in capitals;
- one author for every five books; the first author has exactly 50 books (the rename);
- EPUB 2 and EPUB 3 books: a stored mimetype first, META-INF/container.xml, the package
  document (mostly OEBPS/content.opf, some elsewhere or named package.opf), 5-30 chapters,
  a third with 50-500 KB images of incompressible bytes;
- median size about 300 KB, some of 2-5 MB;
- about 1% broken: not a ZIP, no package document, truncated, empty;
- about a quarter with an apostrophe and a quarter with non-ASCII text in author or path.
"""

import argparse
import multiprocessing
import os
import random
import shutil
import statistics
import struct
import sys
import uuid
import zipfile
import zlib

SEED = "tarnwick-bench-1"
ZIP_TIME = (2024, 1, 1, 12, 0, 0)
FILE_TIME = 1704110400  # 2024-01-01 12:00 UTC
RENAMED_AUTHOR = "Agatha Marlowe"
RENAMED_AUTHOR_BOOKS = 50

FIRST = ["Anna", "Ben", "Clara", "David", "Emma", "Frank", "Grace", "Henry", "Iris", "Jack",
         "Kate", "Liam", "Mia", "Noah", "Olive", "Paul", "Quinn", "Rose", "Sam", "Tess",
         "Uma", "Victor", "Wendy", "Xavier", "Yara", "Zoe", "Arthur", "Beatrix", "Conrad",
         "Delia", "Edgar", "Fiona", "Gideon", "Helena", "Ivan", "Judith", "Kenneth", "Lydia"]
LAST = ["Smith", "Jones", "Taylor", "Brown", "Wilson", "Evans", "Thomas", "Roberts", "Walker",
        "Wright", "Hughes", "Green", "Hall", "Wood", "Harris", "Martin", "Clarke", "Turner",
        "Hill", "Moore", "Cooper", "Ward", "Morris", "King", "Baker", "Harper", "Fletcher",
        "Lambert", "Sutton", "Ashdown", "Penrose", "Whitlock", "Carver", "Linden", "Mercer"]
APOSTROPHE_LAST = ["O'Brien", "O'Connor", "D'Arcy", "O'Neill", "L'Engle", "O'Hara",
                   "D'Angelo", "O'Sullivan", "M'Gregor", "D'Souza", "O'Keeffe", "L'Estrange"]
NON_ASCII_AUTHORS = ["Jürgen Müller", "Søren Kierkegård", "Łucja Wiśniewska", "Antonín Dvořák",
                     "Åsa Ångström", "José Ibáñez", "Zoë Brontë", "François Lefèvre",
                     "Ольга Смирнова", "Дмитрий Орлов", "村上 春樹", "吉本 ばなな", "Γιώργος Σεφέρης",
                     "Özlem Çelik", "Niamh Ó Súilleabháin", "Renée Dubé", "Björn Nyström",
                     "Halldór Laxness", "Małgorzata Kowalczyk", "Ngũgĩ Wa Thiong"]
ADJECTIVES = ["Silent", "Hidden", "Last", "Broken", "Golden", "Distant", "Burning", "Quiet",
              "Winter", "Lost", "Crimson", "Hollow", "Final", "Secret", "Wandering", "Pale"]
NOUNS = ["River", "Garden", "Empire", "Letter", "Harbour", "Mirror", "Forest", "Station",
         "Orchard", "Bridge", "Lantern", "Island", "Archive", "Winter", "Promise", "Shadow",
         "Country", "Kingdom", "Journey", "Daughter", "Voyage", "Signal", "Memory", "Tower"]
APOSTROPHE_TITLES = ["{n}'s Daughter", "The {n}maker's Tale", "Don't Look Back, {a} {n}",
                     "A Stranger's {n}", "The Devil's {n}", "Children's {n} Stories",
                     "We Won't Forget the {n}", "The King's {a} {n}"]
NON_ASCII_TITLES = ["Café du {n}", "Über den {n}", "L'Été du {n}", "El Niño and the {n}",
                    "Smörgåsbord of the {n}", "Crème Brûlée at the {n}", "Война и {n}",
                    "雪国 {n}", "Naïve {a} {n}", "Ἀρχή of the {n}", "Señora {n}"]
GENRES = ["Science Fiction", "Mystery", "History", "Poetry", "Travel", "Philosophy"]

# Share of books, counted per book.
BROKEN_SHARE = 0.01
IMAGE_SHARE = 1 / 3
LARGE_SHARE = 0.03
APOSTROPHE_AUTHOR_SHARE = 0.17
NON_ASCII_AUTHOR_SHARE = 0.17
APOSTROPHE_TITLE_SHARE = 0.10
NON_ASCII_TITLE_SHARE = 0.10


def plan_authors(rng, count):
    """count distinct author names; the first one is the author of the rename."""
    names = [RENAMED_AUTHOR]
    seen = set(names)
    while len(names) < count:
        roll = rng.random()
        if roll < APOSTROPHE_AUTHOR_SHARE:
            name = f"{rng.choice(FIRST)} {rng.choice(APOSTROPHE_LAST)}"
        elif roll < APOSTROPHE_AUTHOR_SHARE + NON_ASCII_AUTHOR_SHARE:
            name = rng.choice(NON_ASCII_AUTHORS)
        else:
            name = f"{rng.choice(FIRST)} {rng.choice(LAST)}"
        if name in seen:
            name = f"{name} {rng.choice(FIRST)[0]}."
        if name not in seen:
            seen.add(name)
            names.append(name)
    return names


def plan_book_authors(rng, books, authors):
    """Author index of every book: 50 for the first author, at least one for every other."""
    first = min(RENAMED_AUTHOR_BOOKS, books - (authors - 1))
    owners = [0] * first + list(range(1, authors))
    # Some authors are prolific, most have a few books.
    weights = [1 / (rank + 1) ** 0.6 for rank in range(authors - 1)]
    owners += rng.choices(range(1, authors), weights=weights, k=books - len(owners))
    rng.shuffle(owners)
    return owners


def make_title(rng):
    roll = rng.random()
    a, n = rng.choice(ADJECTIVES), rng.choice(NOUNS)
    if roll < APOSTROPHE_TITLE_SHARE:
        return rng.choice(APOSTROPHE_TITLES).format(a=a, n=n)
    if roll < APOSTROPHE_TITLE_SHARE + NON_ASCII_TITLE_SHARE:
        return rng.choice(NON_ASCII_TITLES).format(a=a, n=n)
    return rng.choice(["The {a} {n}", "{n} of the {a} {m}", "A {a} {n}", "{n} and {m}"]).format(
        a=a, n=n, m=rng.choice(NOUNS))


def target_size(rng):
    if rng.random() < LARGE_SHARE:
        return rng.randint(2_000_000, 5_000_000)
    return int(min(max(rng.lognormvariate(0, 0.5) * 270_000, 60_000), 1_800_000))


def plan_books(books):
    rng = random.Random(f"{SEED}-{books}")
    authors = plan_authors(rng, max(2, books // 5))
    owners = plan_book_authors(rng, books, len(authors))
    series = {}
    used = set()
    plans = []
    broken_kinds = ["not a zip", "no package document", "truncated", "empty"]
    broken_every = round(1 / BROKEN_SHARE)
    others = 0
    for index, owner in enumerate(owners):
        # The renamed author's books are all whole, so the rename always covers 50 books.
        broken = None
        if owner != 0:
            if others % broken_every == broken_every // 2:
                broken = broken_kinds[(others // broken_every) % 4]
            others += 1
        author = authors[owner]
        title = make_title(rng)
        roll = rng.random()
        if roll < 0.75:
            folder = author
        elif roll < 0.90:
            folder = f"{author}/{series.setdefault(owner, rng.choice(NOUNS) + ' Cycle')}"
        else:
            folder = f"Collections/{rng.choice(GENRES)}/{author}"
        extension = ".EPUB" if rng.random() < 0.02 else ".epub"
        path = f"{folder}/{title}{extension}"
        copy = 2
        while path.lower() in used:
            path = f"{folder}/{title} ({copy}){extension}"
            copy += 1
        used.add(path.lower())
        size = target_size(rng)
        plans.append({
            "index": index,
            "path": path,
            "title": title,
            "author": author,
            "size": size,
            "images": size > 1_900_000 or rng.random() < IMAGE_SHARE * 0.95,
            "epub3": rng.random() < 0.5,
            "package": rng.choices(["OEBPS/content.opf", "OPS/content.opf", "content.opf",
                                    "OEBPS/package.opf"], weights=[85, 5, 5, 5])[0],
            "broken": broken,
            "seed": f"{SEED}-{books}-{index}",
        })
    return plans


def book_identifier(plan):
    return "urn:uuid:" + str(uuid.UUID(bytes=random.Random(plan["seed"] + "-id").randbytes(16), version=4))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def noise_image(rng, noise, size):
    """A valid grey PNG of about size bytes whose pixels are noise: it cannot be compressed."""
    width = 1000
    height = max(1, size // (width + 1))
    start = rng.randrange(len(noise) - height * width)
    rows = b"".join(b"\0" + noise[start + row * width:start + (row + 1) * width] for row in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(rows, 0))
            + png_chunk(b"IEND", b""))


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


class Text:
    """Prose-like text to cut chapters from: made once, compressing about as novels do."""

    def __init__(self):
        rng = random.Random(SEED + "-text")
        syllables = ["ka", "lo", "ren", "ta", "mi", "sol", "an", "ve", "dor", "is", "ul", "the",
                     "wen", "ar", "ly", "no", "pe", "rin", "ga", "est", "or", "bri", "se", "tum"]
        vocabulary = list({"".join(rng.choices(syllables, k=rng.randint(1, 4)))
                           for _ in range(6000)})
        vocabulary.sort()
        weights = [1 / (rank + 1) for rank in range(len(vocabulary))]
        words = rng.choices(vocabulary, weights=weights, k=700_000)
        paragraphs = []
        for start in range(0, len(words), 90):
            paragraph = " ".join(words[start:start + rng.randint(40, 90)])
            paragraphs.append(f"<p>{paragraph.capitalize()}.</p>\n")
        self.paragraphs = paragraphs
        sample = "".join(paragraphs[:600]).encode()
        self.ratio = len(sample) / len(zlib.compress(sample, 1))

    def chapter(self, rng, raw_size):
        start = rng.randrange(len(self.paragraphs))
        parts, size = [], 0
        while size < raw_size:
            paragraph = self.paragraphs[(start + len(parts)) % len(self.paragraphs)]
            parts.append(paragraph)
            size += len(paragraph)
        return "".join(parts)


def container_xml(package):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">\n'
            '  <rootfiles>\n'
            f'    <rootfile full-path="{package}" media-type="application/oebps-package+xml"/>\n'
            '  </rootfiles>\n</container>\n')


def package_xml(plan, chapters, images):
    title, author = escape(plan["title"]), escape(plan["author"])
    identifier = book_identifier(plan)
    items = ['<item id="css" href="Styles/style.css" media-type="text/css"/>']
    items += [f'<item id="c{i:02d}" href="Text/chapter{i:02d}.xhtml" media-type="application/xhtml+xml"/>'
              for i in range(1, chapters + 1)]
    cover = ' properties="cover-image"' if plan["epub3"] else ""
    items += [f'<item id="img{i:02d}" href="Images/image{i:02d}.png" media-type="image/png"'
              f'{cover if i == 1 else ""}/>' for i in range(1, images + 1)]
    spine = "\n    ".join(f'<itemref idref="c{i:02d}"/>' for i in range(1, chapters + 1))
    if plan["epub3"]:
        items.append('<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>')
        head = '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="bookid">'
        metadata = (f'<dc:identifier id="bookid">{identifier}</dc:identifier>\n'
                    f'    <dc:title>{title}</dc:title>\n'
                    f'    <dc:creator id="creator">{author}</dc:creator>\n'
                    '    <meta refines="#creator" property="role" scheme="marc:relators">aut</meta>\n'
                    '    <dc:language>en</dc:language>\n'
                    '    <meta property="dcterms:modified">2024-01-01T12:00:00Z</meta>')
        spine_open = "<spine>"
    else:
        items.append('<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>')
        head = '<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="bookid">'
        metadata = (f'<dc:title>{title}</dc:title>\n'
                    f'    <dc:creator opf:role="aut" opf:file-as="{author}">{author}</dc:creator>\n'
                    '    <dc:language>en</dc:language>\n'
                    f'    <dc:identifier id="bookid" opf:scheme="UUID">{identifier}</dc:identifier>\n'
                    '    <dc:publisher>Tarnwick Bench Press</dc:publisher>\n'
                    '    <dc:date>2024-01-01</dc:date>' +
                    ('\n    <meta name="cover" content="img01"/>' if images else ""))
        spine_open = '<spine toc="ncx">'
    manifest = "\n    ".join(items)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            f'{head}\n'
            '  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">\n'
            f'    {metadata}\n  </metadata>\n'
            f'  <manifest>\n    {manifest}\n  </manifest>\n'
            f'  {spine_open}\n    {spine}\n  </spine>\n</package>\n')


def navigation(plan, chapters):
    title = escape(plan["title"])
    if plan["epub3"]:
        links = "\n".join(f'<li><a href="Text/chapter{i:02d}.xhtml">Chapter {i}</a></li>'
                          for i in range(1, chapters + 1))
        return "nav.xhtml", ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
                             '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">\n'
                             f'<head><title>{title}</title></head>\n<body>\n<nav epub:type="toc"><ol>\n'
                             f'{links}\n</ol></nav>\n</body>\n</html>\n')
    points = "\n".join(f'<navPoint id="n{i}" playOrder="{i}"><navLabel><text>Chapter {i}</text></navLabel>'
                       f'<content src="Text/chapter{i:02d}.xhtml"/></navPoint>'
                       for i in range(1, chapters + 1))
    return "toc.ncx", ('<?xml version="1.0" encoding="UTF-8"?>\n'
                       '<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">\n'
                       f'<head><meta name="dtb:uid" content="{book_identifier(plan)}"/></head>\n'
                       f'<docTitle><text>{title}</text></docTitle>\n<navMap>\n{points}\n</navMap>\n</ncx>\n')


def chapter_xhtml(number, body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<html xmlns="http://www.w3.org/1999/xhtml">\n'
            f'<head><title>Chapter {number}</title>'
            '<link rel="stylesheet" type="text/css" href="../Styles/style.css"/></head>\n'
            f'<body>\n<h1>Chapter {number}</h1>\n{body}</body>\n</html>\n')


def image_sizes(rng, plan):
    if not plan["images"]:
        return []
    # Images take about half of an ordinary book and nearly all of a large one.
    budget = plan["size"] * (0.9 if plan["size"] > 1_900_000 else 0.5)
    sizes = []
    while not sizes or sum(sizes) < budget - 250_000:
        sizes.append(rng.randint(50_000, 500_000))
    return sizes


def write_book(archive, plan, rng, text, noise):
    def add(name, data, stored=False):
        info = zipfile.ZipInfo(name, ZIP_TIME)
        info.external_attr = 0o644 << 16
        info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
        archive.writestr(info, data, compresslevel=1)

    chapters = rng.randint(5, 30)
    images = image_sizes(rng, plan)
    text_bytes = max(plan["size"] - sum(images), 20_000) * text.ratio
    add("mimetype", "application/epub+zip", stored=True)
    add("META-INF/container.xml", container_xml(plan["package"]))
    if plan["broken"] != "no package document":
        add(plan["package"], package_xml(plan, chapters, len(images)))
    folder = plan["package"].rpartition("/")[0]
    prefix = folder + "/" if folder else ""
    name, document = navigation(plan, chapters)
    add(prefix + name, document)
    add(prefix + "Styles/style.css", "body { margin: 1em; }\nh1 { text-align: center; }\n")
    for number in range(1, chapters + 1):
        add(f"{prefix}Text/chapter{number:02d}.xhtml",
            chapter_xhtml(number, text.chapter(rng, text_bytes / chapters)))
    for number, size in enumerate(images, 1):
        add(f"{prefix}Images/image{number:02d}.png", noise_image(rng, noise, size), stored=True)


TEXT = None
NOISE = None


def init_worker():
    global TEXT, NOISE
    TEXT = Text()
    NOISE = random.Random(SEED + "-noise").randbytes(8 * 1024 * 1024)


def make_book(job):
    folder, plan = job
    path = os.path.join(folder, plan["path"])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    rng = random.Random(plan["seed"])
    broken = plan["broken"]
    if broken == "empty":
        open(path, "wb").close()
    elif broken == "not a zip":
        with open(path, "w", encoding="utf-8") as file:
            file.write(f"<html><body>{escape(plan['title'])}: saved from a web page</body></html>\n")
    else:
        with zipfile.ZipFile(path, "w") as archive:
            write_book(archive, plan, rng, TEXT, NOISE)
        if broken == "truncated":
            os.truncate(path, os.path.getsize(path) * 6 // 10)
    os.utime(path, (FILE_TIME + plan["index"] * 60,) * 2)
    return plan, os.path.getsize(path)


def summary(plans, sizes):
    def share(test):
        return sum(1 for plan in plans if test(plan)) / len(plans)

    def has(plan, test):
        return test(plan["author"]) or test(plan["path"])

    sorted_sizes = sorted(sizes)
    authors = {plan["author"] for plan in plans}
    return (f"books {len(plans)}\n"
            f"authors {len(authors)}\n"
            f"bytes {sum(sizes)}\n"
            f"median size {statistics.median(sorted_sizes):.0f}\n"
            f"books of 2 MB or more {sum(1 for size in sizes if size >= 2_000_000)}\n"
            f"books with images {share(lambda p: p['images'] and not p['broken']):.3f}\n"
            f"broken books {sum(1 for plan in plans if plan['broken'])}\n"
            f"apostrophe in author or path {share(lambda p: has(p, lambda t: chr(39) in t)):.3f}\n"
            f"non-ASCII in author or path {share(lambda p: has(p, lambda t: not t.isascii())):.3f}\n"
            f"renamed author {RENAMED_AUTHOR!r} with "
            f"{sum(1 for plan in plans if plan['author'] == RENAMED_AUTHOR)} books\n")


def main():
    parser = argparse.ArgumentParser(description="Writes a benchmark library of EPUB books.")
    parser.add_argument("folder")
    parser.add_argument("books", type=int)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()
    if args.books < 10:
        sys.exit("generate.py: a library needs at least 10 books")
    folder = os.path.abspath(args.folder)
    partial = folder + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    plans = plan_books(args.books)
    jobs = [(partial, plan) for plan in plans]
    done = []
    with multiprocessing.Pool(args.jobs, initializer=init_worker) as pool:
        for count, result in enumerate(pool.imap_unordered(make_book, jobs, chunksize=8), 1):
            done.append(result)
            if count % 1000 == 0:
                print(f"  {count} of {args.books} books written", flush=True)
    done.sort(key=lambda result: result[0]["index"])
    text = summary([plan for plan, _ in done], [size for _, size in done])
    with open(folder + ".txt", "w", encoding="utf-8") as file:
        file.write(text)
    os.rename(partial, folder)
    print(text, end="")


if __name__ == "__main__":
    main()
