#!/usr/bin/env python3
"""Writes two releases shaped like installers, for the delta benchmark.

    release_pair.py OLD NEW [SIZE_MIB]

OLD is SIZE_MIB (64) MiB of files as an installer packs them: mostly
compressed data (random bytes) with some compressible resources between.
NEW is the next release: about 2 MiB rewritten in 32 scattered places, three
blocks inserted and three removed, so that everything after them shifts.
The same arguments always give the same bytes.
"""
import random
import sys

MIB = 1024 * 1024


def installer(size, rng):
    parts, total = [], 0
    while total < size:
        length = min(rng.randint(64 * 1024, 2 * MIB), size - total)
        if rng.random() < 0.2:  # a resource: text-like, compressible
            words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9))) for _ in range(64)]
            chunk = b" ".join(rng.choice(words) for _ in range(length // 4 + 1))[:length]
        else:  # compressed data
            chunk = rng.randbytes(length)
        parts.append(chunk)
        total += length
    return b"".join(parts)


def next_release(old, rng):
    new = bytearray(old)
    for _ in range(32):  # 32 x 64 KiB rewritten: 2 MiB
        at = rng.randrange(0, len(new) - 64 * 1024)
        new[at:at + 64 * 1024] = rng.randbytes(64 * 1024)
    for _ in range(3):
        at = rng.randrange(0, len(new))
        new[at:at] = rng.randbytes(256 * 1024)
        at = rng.randrange(0, len(new) - 256 * 1024)
        del new[at:at + 128 * 1024]
    return bytes(new)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    size = int(sys.argv[3]) * MIB if len(sys.argv) == 4 else 64 * MIB
    rng = random.Random(20261213)
    old = installer(size, rng)
    new = next_release(old, rng)
    with open(sys.argv[1], "wb") as out:
        out.write(old)
    with open(sys.argv[2], "wb") as out:
        out.write(new)


if __name__ == "__main__":
    main()
