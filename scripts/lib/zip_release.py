"""Writes a zip archive that depends on nothing but its files' names and contents and one time
given to it, so that the same files always give the same bytes:

    zip_release.py ARCHIVE SECONDS FILE...

The entries come in the order given, named after the files, each with the time SECONDS (a Unix
time, read in UTC, so the run's time zone makes no difference), marked as made on FAT with no
attribute but "archive" (as Windows' own zip writer marks files; nothing of the maker's owner or
permissions), with no extra fields and no comment, and compressed at zlib's best level."""

import os
import sys
import time
import zipfile


def main():
    archive, seconds, *files = sys.argv[1:]
    stamp = time.gmtime(int(seconds))[:6]
    with zipfile.ZipFile(archive, "w") as zip_file:
        for path in files:
            entry = zipfile.ZipInfo(os.path.basename(path), date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 0
            # Not 0: zipfile would put its own permissions there.
            entry.external_attr = 0x20
            with open(path, "rb") as f:
                zip_file.writestr(entry, f.read(), compresslevel=9)


if __name__ == "__main__":
    main()
