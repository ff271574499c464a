"""Builds a small C++ probe program from the library's sources and talks to it line by line.

Some codec paths cannot be reached from Python (a reply no decoder takes shows only as "data did
not match any variant"; some members have no Python attribute). A probe is compiled with the
system's C++ compiler from the given sources, fed one case per line (fields separated by tabs) and
answers with lines ending in one holding only "\\x1e"."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parent.parent / "src"
FLAGS = ["-std=c++20", "-O0", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-Wno-missing-field-initializers",
         f"-I{SRC}"]
# The compiler is not under test: under tools/sanitize it would run with the preloaded sanitizer
# runtime, whose allocator makes it about half as slow again, and a probe build then outlasts the
# test's timeout on two cores.
COMPILER_ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


def start_probe(work: Path, main: Path, sources):
    """Compiles `main` with `sources` (paths) in parallel into `work` and yields the ask function."""
    cxx = shutil.which("g++") or shutil.which("c++")
    if cxx is None:
        pytest.skip("no C++ compiler")
    exe = work / "probe"
    units = [main, *sources]
    objects = [work / f"{i}.o" for i in range(len(units))]
    jobs = [subprocess.Popen([cxx, *FLAGS, "-c", str(u), "-o", str(o)], stderr=subprocess.PIPE, text=True,
                             env=COMPILER_ENV)
            for u, o in zip(units, objects)]
    for job in jobs:
        _, err = job.communicate(timeout=600)
        assert job.returncode == 0, err
    subprocess.run([cxx, *map(str, objects), "-o", str(exe)], check=True, timeout=600, env=COMPILER_ENV)
    proc = subprocess.Popen([str(exe)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(*fields):
        proc.stdin.write("\t".join(fields) + "\n")
        proc.stdin.flush()
        out = []
        while (line := proc.stdout.readline()) != "\x1e\n":
            assert line, "probe ended"
            out.append(line)
        return "".join(out).rstrip("\n")

    yield ask
    proc.stdin.close()
    proc.wait(10)
