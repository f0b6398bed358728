"""Reads a zip from a stranger for verify.sh: judges every entry before any
is read, and reads one member no further than its declared size.

  zip_reader.py list ZIP         prints the top folder, then every file's
                                 path below it, one a line; or refuses
  zip_reader.py read ZIP PATH OUT [MAX]
                                 writes member PATH to OUT, refusing one of
                                 more than MAX bytes; or refuses
  zip_reader.py program EXE      prints a program's PE machine type (four
                                 hexadecimal digits) once its certificate
                                 table holds at most one entry that ends
                                 the file; or refuses
  zip_reader.py shown TEXT       prints TEXT as verify.sh shows a stranger's
                                 text; "-": each line of standard input

A refusal is one line on standard output, "refused: <reason>", with every
byte of the zip's own shown escaped, and exit status 1. Whatever goes wrong
while reading is a refusal with its reason, never a traceback.
"""
import os
import re
import stat
import sys
import zipfile
import zlib

MAX_ENTRIES = 1000
MAX_SIZE = 64 * 1024 * 1024
SEGMENT = re.compile(r"[A-Za-z0-9_+-][A-Za-z0-9._+-]*")


class Refused(Exception):
    pass


SHOWN = 80


def shown(raw):
    """A stranger's bytes as text that cannot steer a terminal: printable
    ASCII but the backslash as it is, every other byte escaped (\\x1b), at
    most SHOWN bytes, then how many more there are. One pass."""
    if isinstance(raw, str):
        raw = raw.encode("utf-8", "surrogateescape")
    text = "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x5C else "\\x%02x" % b for b in raw[:SHOWN])
    if len(raw) > SHOWN:
        text += "... (%d more bytes)" % (len(raw) - SHOWN)
    return text


def raw_name(info):
    return info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437", "surrogateescape")


def judge(info):
    raw = raw_name(info)
    name = "'%s'" % shown(raw)
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError:
        raise Refused("entry %s has a character outside A-Z a-z 0-9 . _ + - /" % name)
    if text.startswith("/"):
        raise Refused("entry %s is absolute" % name)
    is_dir = text.endswith("/")
    segments = text[:-1].split("/") if is_dir else text.split("/")
    for segment in segments:
        if segment in (".", ".."):
            raise Refused("entry %s has a . or .. component" % name)
        if not SEGMENT.fullmatch(segment):
            raise Refused("entry %s has a character outside A-Z a-z 0-9 . _ + - /, or an empty or dot-led component" % name)
    if info.flag_bits & 0x1:
        raise Refused("entry %s is encrypted" % name)
    if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        raise Refused("entry %s is compressed by a method other than store or deflate" % name)
    if info.file_size > MAX_SIZE or info.compress_size > MAX_SIZE:
        raise Refused("entry %s is larger than 64 MiB" % name)
    mode = info.external_attr >> 16 if info.create_system == 3 else 0
    if mode:
        if stat.S_ISLNK(mode):
            raise Refused("entry %s is a symlink" % name)
        if is_dir and not stat.S_ISDIR(mode):
            raise Refused("entry %s is named as a folder but is not one" % name)
        if not is_dir and not stat.S_ISREG(mode):
            raise Refused("entry %s is neither a regular file nor a folder" % name)
    elif info.external_attr & 0x10 and not is_dir:
        raise Refused("entry %s is a file named as a folder" % name)
    return text, is_dir


def open_zip(path):
    try:
        archive = zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError, ValueError, EOFError) as error:
        raise Refused("not a zip that can be read (%s)" % shown(str(error)))
    return archive


def listing(path):
    archive = open_zip(path)
    infos = archive.infolist()
    if not infos:
        raise Refused("the zip is empty")
    if len(infos) > MAX_ENTRIES:
        raise Refused("the zip holds more than %d entries" % MAX_ENTRIES)
    top, seen, files = None, set(), []
    for info in infos:
        text, is_dir = judge(info)
        first = text.split("/", 1)[0]
        top = top or first
        if first != top:
            raise Refused("entry '%s' lies outside the top folder %s/" % (text, top))
        key = text.rstrip("/").lower()
        if key in seen:
            raise Refused("entry '%s' appears twice (case does not count)" % text)
        seen.add(key)
        if not is_dir:
            if "/" not in text:
                raise Refused("entry '%s' lies outside the top folder %s/" % (text, top))
            files.append(text.split("/", 1)[1])
    print(top)
    for name in sorted(files):
        print(name)


def read(path, member, out, limit=MAX_SIZE):
    """Member PATH through zipfile, which checks its local header, its
    sizes and its CRC, read no further than its declared size."""
    archive = open_zip(path)
    matches = [info for info in archive.infolist() if raw_name(info) == member.encode("ascii")]
    if len(matches) != 1:
        raise Refused("no single entry '%s'" % shown(member))
    info = matches[0]
    judge(info)
    if info.file_size > limit:
        raise Refused("entry '%s' is %d bytes, more than %d" % (member, info.file_size, limit))
    try:
        with archive.open(info) as stream:
            content = stream.read(info.file_size + 1)
    except (zipfile.BadZipFile, zlib.error, EOFError) as error:
        raise Refused("entry '%s' cannot be read (%s)" % (member, shown(str(error))))
    if len(content) != info.file_size:
        raise Refused("entry '%s' holds other than its declared %d bytes" % (member, info.file_size))
    with open(out, "wb") as target:
        target.write(content)


def program(path):
    """The machine type of a Windows program, once its certificate table is
    one that the signature tools can walk: none, or one entry whose length
    is the table's, a multiple of 8, and which ends the file. (A zero
    length would hold osslsigncode in a loop for ever.)"""
    with open(path, "rb") as stream:
        data = stream.read(MAX_SIZE + 1)
    def number(offset, size):
        if offset + size > len(data):
            raise Refused("it is cut short: not a program")
        return int.from_bytes(data[offset:offset + size], "little")
    pe = number(0x3C, 4)
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        raise Refused("it is not a Windows program")
    machine = number(pe + 4, 2)
    optional = pe + 24
    magic = number(optional, 2)
    if magic not in (0x10B, 0x20B):
        raise Refused("its optional header is neither PE32 nor PE32+")
    directories = optional + (96 if magic == 0x10B else 112)
    if number(directories - 4, 4) <= 4:
        return "%04x" % machine
    offset, size = number(directories + 32, 4), number(directories + 36, 4)
    if offset or size:
        if offset + size != len(data):
            raise Refused("its certificate table does not end the file")
        if size < 8 or size % 8 or number(offset, 4) != size:
            raise Refused("its certificate table is not one entry of its own length, a multiple of 8")
    return "%04x" % machine


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "list":
            listing(argv[2])
        elif len(argv) in (5, 6) and argv[1] == "read":
            read(argv[2], argv[3], argv[4], *(int(limit) for limit in argv[5:]))
        elif len(argv) == 3 and argv[1] == "program":
            print(program(argv[2]))
        elif argv[1:] == ["shown", "-"]:
            for line in sys.stdin.buffer:
                print(shown(line.rstrip(b"\n")))
        elif len(argv) == 3 and argv[1] == "shown":
            print(shown(os.fsencode(argv[2])))
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Refused as refusal:
        print("refused: %s" % refusal)
        return 1
    except Exception as error:  # a zip that trips the reader is refused all the same
        print("refused: the zip cannot be read (%s: %s)" % (type(error).__name__, shown(str(error))))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
