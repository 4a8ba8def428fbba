#!/usr/bin/python3
"""Runs clang-tidy over the units of app/ whose inputs changed since they were last found clean.

A unit's fingerprint is a hash of everything clang-tidy reads or is told for it: the tools'
versions, .clang-tidy, the clang-tidy arguments, the unit's compile command (with the source and
build folders written as placeholders, so that the fingerprint holds on another clone), and the
path and content of every file the compiler reads for it (the source and each header, system
headers included, as `clang++ -M` lists them now: a header that appears or moves is seen). The
record (one "fingerprint unit" line per clean unit) is committed, so a clean clone checks only the
units that changed since the commit's own run. A unit with findings is never recorded; a line
that does not match (an older record, a merge) only means that the unit is checked again.

Usage: tidy_changed.py ROOT BUILD RECORD -- CLANG-TIDY ARGUMENTS...
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
import tempfile

HEADER = ("# Units of app/ that clang-tidy found clean, by the hash of all they read "
          "(scripts/lib/tidy_changed.py).\n"
          "# Written by the clang_tidy test; commit it with the change. A stale line only means "
          "that the unit is checked again.\n")


def digest(*parts):
    h = hashlib.sha256()
    for part in parts:
        h.update(part if isinstance(part, bytes) else part.encode())
        h.update(b"\0")
    return h.hexdigest()


class Hasher:
    """Content hashes of files, each file read once per pass."""

    def __init__(self):
        self.known = {}

    def file(self, path):
        if path not in self.known:
            try:
                with open(path, "rb") as f:
                    self.known[path] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                self.known[path] = "missing"
        return self.known[path]


class Units:
    def __init__(self, root, build, tidy):
        self.root = root.rstrip("/") + "/"
        self.build = build.rstrip("/") + "/"
        self.tidy = tidy
        entries = json.load(open(os.path.join(build, "compile_commands.json")))
        app = self.root + "app/"
        self.entries = sorted((e for e in entries if e["file"].startswith(app)),
                              key=lambda e: e["file"])
        # One entry per source (a source built twice is checked with its first command).
        seen = set()
        self.entries = [e for e in self.entries if not (e["file"] in seen or seen.add(e["file"]))]
        self.common = digest(self.version("clang-tidy"), self.version("clang++"),
                             open(os.path.join(root, ".clang-tidy"), "rb").read(),
                             open(__file__, "rb").read(), self.placeholders(" ".join(tidy)))

    @staticmethod
    def version(program):
        return subprocess.run([program, "--version"], capture_output=True, check=True).stdout

    def placeholders(self, text):
        # The build folder usually lies inside the source folder: replace it first.
        return text.replace(self.build, "@BUILD@/").replace(self.root, "@SOURCE@/")

    def relative(self, path):
        return path[len(self.root):] if path.startswith(self.root) else path

    @staticmethod
    def arguments(entry):
        return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])

    def dependencies(self, entry):
        """Every file the compiler reads for the unit, as absolute paths; None when it fails."""
        args = self.arguments(entry)
        command = ["clang++"]
        skip = False
        for arg in args[1:]:
            if skip:
                skip = False
                continue
            if arg in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if arg in ("-c", "-MD", "-MMD"):
                continue
            command.append(arg)
        command += ["-M", "-MF", "-", "-w", "-Wno-unknown-warning-option"]
        done = subprocess.run(command, cwd=entry["directory"], capture_output=True)
        if done.returncode != 0:
            return None
        text = done.stdout.decode(errors="surrogateescape").replace("\\\n", " ")
        _, _, listed = text.partition(": ")
        paths, word = [], ""
        i = 0
        while i < len(listed):
            c = listed[i]
            if c == "\\" and i + 1 < len(listed) and listed[i + 1] == " ":
                word += " "
                i += 2
                continue
            if c.isspace():
                if word:
                    paths.append(word)
                word = ""
            else:
                word += c
            i += 1
        if word:
            paths.append(word)
        return sorted({os.path.normpath(os.path.join(entry["directory"], p)) for p in paths})

    def fingerprint(self, entry, deps, hasher):
        parts = [self.common, self.placeholders(shlex.join(self.arguments(entry)))]
        for path in deps:
            parts += [self.placeholders(path), hasher.file(path)]
        return digest(*parts)


def read_record(path):
    clean = {}
    try:
        for line in open(path, encoding="utf-8"):
            fields = line.split()
            if len(fields) == 2 and len(fields[0]) == 64:
                clean[fields[1]] = fields[0]
    except OSError:
        pass
    return clean


def write_record(path, clean):
    text = HEADER + "".join(f"{clean[unit]} {unit}\n" for unit in sorted(clean))
    try:
        if open(path, encoding="utf-8").read() == text:
            return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)


def main():
    root, build, record = (os.path.abspath(a) for a in sys.argv[1:4])
    if sys.argv[4] != "--":
        sys.exit(__doc__)
    tidy = sys.argv[5:]
    units = Units(root, build, tidy)
    if not units.entries:
        sys.exit(f"no unit of app/ in {build}/compile_commands.json")
    jobs = os.cpu_count() or 2
    # VELORIN2_TIDY_ALL=1 checks every unit whatever the record says (and records them again).
    recorded = {} if os.environ.get("VELORIN2_TIDY_ALL") == "1" else read_record(record)
    hasher = Hasher()

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        deps = list(pool.map(units.dependencies, units.entries))
    prints = [units.fingerprint(e, d, hasher) if d is not None else None
              for e, d in zip(units.entries, deps)]
    clean = {}
    to_check = []
    for entry, fingerprint, unit_deps in zip(units.entries, prints, deps):
        name = units.relative(entry["file"])
        if fingerprint is not None and recorded.get(name) == fingerprint:
            clean[name] = fingerprint
        else:
            to_check.append((entry, fingerprint, unit_deps))

    def check(item):
        entry = item[0]
        done = subprocess.run(tidy + ["-p", build, entry["file"]], capture_output=True)
        noise = [l for l in done.stderr.decode(errors="replace").splitlines()
                 if not l.rstrip().endswith(("warning generated.", "warnings generated."))]
        return done.returncode, done.stdout.decode(errors="replace"), "\n".join(noise)

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(check, to_check))
    fresh = Hasher()  # files read again: an edit during the run is not recorded as clean
    for (entry, fingerprint, deps_then), (status, out, err) in zip(to_check, results):
        if out.strip():
            print(out, end="" if out.endswith("\n") else "\n")
        if err.strip():
            print(err, file=sys.stderr)
        name = units.relative(entry["file"])
        if status != 0:
            failed += 1
            continue
        if fingerprint is not None and units.fingerprint(entry, deps_then, fresh) == fingerprint:
            clean[name] = fingerprint
    write_record(record, clean)
    print(f"clang-tidy: {len(units.entries)} units of app/, {len(to_check)} checked "
          f"({len(units.entries) - len(to_check)} unchanged since found clean), "
          f"{failed} with findings")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
