"""Trees shaped to defeat a directory walk: deep chains whose levels hold
side branches in every order, and seeded random mixtures of them.

Every shape is described level by level: each level is one directory whose
entries, in listing order, are side branches, files and the next level. The
entries are made so that the file system lists them in that order (tmpfs
lists the newest entry first, most others the oldest first); a file system
that orders entries by hash cannot be used.

    python3 hostile_shapes.py ROOT SHAPE DEPTH [SEED]

makes ROOT (which must not exist) and prints the number of directories and
regular files it holds, and the number of files in directories at most
LIMIT levels below ROOT (LIMIT: 4096, the walk's depth limit). SHAPE is one of SHAPES, or "flat": directories of
100 files each, as many entries as DEPTH levels of "comb".
"""

import os
import random
import sys

DIRECTORY = os.O_RDONLY | os.O_DIRECTORY
LIMIT = 4096


def touch(name, fd):
    os.close(os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))


class Maker:
    """Makes entries below an open directory in a given listing order."""

    def __init__(self, probe_fd):
        os.mkdir("probe-a", dir_fd=probe_fd)
        os.mkdir("probe-b", dir_fd=probe_fd)
        self.newest_first = os.listdir(probe_fd)[0] == "probe-b"
        os.rmdir("probe-a", dir_fd=probe_fd)
        os.rmdir("probe-b", dir_fd=probe_fd)
        self.directories = 0
        self.files = 0
        self.files_within = 0

    def file_made(self, depth):
        self.files += 1
        if depth <= LIMIT:
            self.files_within += 1

    def entries(self, fd, entries, depth):
        """Makes `entries`, (name, kind) pairs in listing order; kind is
        "f" (an empty file), "d" (an empty directory) or a list of entries
        (a directory holding them)."""
        order = reversed(entries) if self.newest_first else entries
        for name, kind in order:
            if kind == "f":
                touch(name, fd)
                self.file_made(depth)
                continue
            os.mkdir(name, dir_fd=fd)
            self.directories += 1
            if kind != "d":
                sub = os.open(name, DIRECTORY, dir_fd=fd)
                self.entries(sub, kind, depth + 1)
                os.close(sub)


def spine(levels, leaf_first):
    """A directory of `levels` nested directories, each with a second, empty
    subdirectory listed after the one that goes on, or before it."""
    inner = []
    for _ in range(levels):
        inner = [("a", inner or "d"), ("b", "d")]
        if leaf_first:
            inner.reverse()
    return inner


def comb(leaves):
    """`leaves` directories of one file each."""
    return [(f"l{i:02d}", [("f", "f")]) for i in range(leaves)]


# Each shape: a function of (level, rng) giving the entries of the level
# without the next level, and where the next level stands among them
# (None: last).
SHAPES = {
    # A directory of one file listed before the next level, and after it.
    "leaf-first": lambda level, rng: ([("l", [("f", "f")])], None),
    "leaf-last": lambda level, rng: ([("l", [("f", "f")])], 0),
    # The next level listed before a file, and after one.
    "dir-first": lambda level, rng: ([("f", "f")], 0),
    "file-first": lambda level, rng: ([("f", "f")], None),
    # Twenty directories of one file each listed before the next level, and
    # after it.
    "comb": lambda level, rng: (comb(20), None),
    "comb-last": lambda level, rng: (comb(20), 0),
    # A side branch of 33 nested directories of two subdirectories each
    # listed before the next level, the one that goes on listed first or
    # last in each.
    "spine": lambda level, rng: ([("x", spine(33, False))], None),
    "spine-leaf-first": lambda level, rng: ([("x", spine(33, True))], None),
}


def mixed(level, rng):
    """One level of a seeded random mixture of combs, spines and chains."""
    roll = rng.random()
    if roll < 0.35:
        side = []  # a chain: the next level alone
    elif roll < 0.6:
        side = comb(rng.randint(1, 6))
    elif roll < 0.8:
        side = [("x", spine(rng.randint(1, 40), rng.random() < 0.5))]
    elif roll < 0.9:
        side = [("f", "f")] + comb(rng.randint(0, 2))
    else:
        side = [("x", spine(rng.randint(30, 36), True)), ("y", comb(rng.randint(1, 3)))]
    return side, rng.randint(0, len(side))


SHAPES["mixed"] = mixed


def make_levels(maker, root_fd, shape, depth, rng):
    fd = root_fd
    for level in range(depth):
        side, at = shape(level, rng)
        if at is None:
            at = len(side)
        entries = side[:at] + [("d", "d")] + side[at:]
        maker.entries(fd, entries, level)
        next_fd = os.open("d", DIRECTORY, dir_fd=fd)
        if fd != root_fd:
            os.close(fd)
        fd = next_fd
    touch("bottom", fd)
    maker.file_made(depth)
    if fd != root_fd:
        os.close(fd)


def make_flat(maker, root_fd, entries):
    for d in range(entries // 101 + 1):
        maker.entries(root_fd, [(f"d{d}", [(f"f{f}", "f") for f in range(100)])], 0)


def main():
    root, shape, depth = sys.argv[1], sys.argv[2], int(sys.argv[3])
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    os.mkdir(root)
    root_fd = os.open(root, DIRECTORY)
    maker = Maker(root_fd)
    if shape == "flat":
        make_flat(maker, root_fd, 41 * depth)
    else:
        make_levels(maker, root_fd, SHAPES[shape], depth, random.Random(seed))
    os.close(root_fd)
    print(maker.directories, maker.files, maker.files_within)


if __name__ == "__main__":
    main()
