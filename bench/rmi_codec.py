"""The RMI codec alone: time and heap allocations per request encoded and per reply decoded.

Builds bench/rmi_codec.cpp with the library's codec sources (g++ -O2, as the module is built) and
runs it; no sockets, no threads, no Python, so the figures are the codec's own. Each case runs
`--repeat` times and the median per call is printed.

Run: python3 bench/rmi_codec.py [--repeat N] [--iterations N] [--src DIR]
     (--src: the source tree of another version, to compare against, e.g. a worktree of main)
"""

import argparse
import os
import statistics
import subprocess
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent


def build(src: Path, out: Path) -> Path:
    # The error table sits in rmi/ (older trees, which --src may name, keep it in rmi/proto/).
    sources = [*sorted((src / "rmi/proto").glob("*.cpp")), *sorted((src / "rmi").glob("errors.cpp")),
               *sorted((src / "json").glob("*.cpp")), src / "joints/joints.cpp", src / "base/io_error.cpp"]
    exe = out / "rmi_codec"
    objects = []
    jobs = []
    for i, unit in enumerate([HERE / "rmi_codec.cpp", *sources]):
        obj = out / f"{i}.o"
        objects.append(obj)
        jobs.append(subprocess.Popen(["g++", "-std=c++20", "-O2", f"-I{src}", "-c", str(unit), "-o", str(obj)]))
        if len(jobs) >= 4:
            assert jobs.pop(0).wait() == 0
    for job in jobs:
        assert job.wait() == 0
    subprocess.run(["g++", *map(str, objects), "-o", str(exe)], check=True)
    return exe


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--iterations", type=int, default=200000)
    parser.add_argument("--src", default=str(HERE.parent / "src"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        exe = build(Path(args.src), Path(tmp))
        runs: dict[str, list[tuple[float, float]]] = {}
        for _ in range(args.repeat):
            out = subprocess.run([str(exe), str(args.iterations)], check=True, capture_output=True, text=True).stdout
            for line in out.splitlines():
                name, figures = line[:32].strip(), line[32:].split()
                runs.setdefault(name, []).append((float(figures[0]), float(figures[2])))
    print(f"{'case':32} {'ns/call':>9} {'allocations':>12}   (median of {args.repeat})")
    for name, values in runs.items():
        print(f"{name:32} {statistics.median(v[0] for v in values):9.0f} {statistics.median(v[1] for v in values):12.1f}")


if __name__ == "__main__":
    main()
