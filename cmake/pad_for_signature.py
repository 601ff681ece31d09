"""Pads a Windows executable with zeros to a multiple of 8 bytes and writes its PE checksum
afresh:

    pad_for_signature.py EXE

An Authenticode signature goes at the first 8-byte boundary after the file's end, and removing it
(osslsigncode remove-signature) cuts the file back to that boundary and writes the checksum anew.
An exe that already ends there, with that checksum, comes back from a removed signature byte for
byte, so anyone can check that a signed release is exactly the build of its sources. Stripped by
binutils, the exe ends 19 bytes past a 512-byte boundary: the COFF string table that holds the
name ".gnu_debuglink"."""

import struct
import sys

# The checksum's place: after the PE signature (4 bytes), the file header (20 bytes) and 64 bytes
# of the optional header, the same in PE32 and PE32+.
CHECKSUM_OFFSET_IN_HEADERS = 4 + 20 + 64


def pe_checksum(data, checksum_offset):
    """The sum of the file's 16-bit little-endian words, the checksum's own taken as 0, folded
    into 16 bits at every step, plus the file's length."""
    words = bytearray(data)
    words[checksum_offset:checksum_offset + 4] = bytes(4)
    if len(words) % 2:
        words.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", words):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        sys.exit(f"{path}: not a Windows executable")
    headers = struct.unpack_from("<I", data, 0x3C)[0]
    if data[headers:headers + 4] != b"PE\0\0":
        sys.exit(f"{path}: no PE header")
    data += bytes(-len(data) % 8)
    checksum_offset = headers + CHECKSUM_OFFSET_IN_HEADERS
    data = (data[:checksum_offset] + struct.pack("<I", pe_checksum(data, checksum_offset)) +
            data[checksum_offset + 4:])
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
