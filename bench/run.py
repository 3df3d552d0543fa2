#!/usr/bin/env python3
"""Benchmarks longdup against the tools a user would pick instead of it.

Measures, on each corpus and side by side in one run, `longdup e` / `longdup d`
and the long-window compressors (zstd --long, xz, lrzip), alone and in the
pipelines a user would build (longdup, then an ordinary compressor). Every
repetition runs every tool in turn, so that a slow patch of a shared machine
hurts all tools alike; the table shows medians with min-max, and memory both
as GNU time's peak RSS and as the peak anonymous and shared memory of all a
step's processes (decoding to a file and to a pipe keep longdup's history
apart).

Knobs, as options or environment variables (options win):
  --size MB        BENCH_SIZE=400       synthetic corpus size, in 10^6 bytes
  --reps N         BENCH_REPS=3         repetitions
  --seed N         BENCH_SEED=1         synthetic corpus seed
  --quick          BENCH_QUICK=1        50 MB, one repetition
  --real           BENCH_REAL=1         also fetch and measure the real corpora
  --far            BENCH_FAR=1          also the far-backup corpus: two nights of one
                                        tree, repeats about 2.3 GB back, through the
                                        tar front ends (also as tar -I extracts),
                                        and longdup alone (long: see bench/README.md)
  --far-size MB    BENCH_FAR_SIZE=4800  its size, in 10^6 bytes
  --usrlib-mb MB   BENCH_USRLIB_MB=400  cap on the /usr/lib tar (0: no cap)
  --file PATH      BENCH_FILES=a:b      also measure these files as they are
  --no-synth       BENCH_NO_SYNTH=1     skip the synthetic corpus
  --no-tree        BENCH_NO_TREE=1      skip the header tree (/usr/include, /usr/lib/gcc
                                        and an edited copy of /usr/include)
  --steps REGEX    BENCH_STEPS          only the steps whose key matches (and those they read)
  --no-stages      BENCH_NO_STAGES=1    skip each corpus's table of stages on one core
  --no-longdup     BENCH_NO_LONGDUP=1   peers only (while longdup is unfinished)
  --skip TOOLS     BENCH_SKIP=lrzip,xz  leave out tool families (longdup, zstd, xz, lrzip,
                                        and level19: the zstd -19 rows)
  --longdup-args   BENCH_LONGDUP_ARGS   extra arguments: avglen index-MiB window-MiB
  --longdup PATH   BENCH_LONGDUP        measure this binary instead of building
                                        build/release/longdup (e.g. an older build)
  --cache DIR      BENCH_CACHE          corpora, scratch files and results
                                        (default ~/.cache/longdup-bench)
  --timeout S      BENCH_TIMEOUT=3600   seconds one command may take
Run it as `make bench` (after a release build) or `python3 bench/run.py`.
"""

import argparse
import datetime
import hashlib
import io
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
RELEASE_BINARY = REPO / "build" / "release" / "longdup"
# One script, installed under both names: its name picks the compressor.
FRONT_END = REPO / "tools" / "front_end.sh"
FRONT_END_NAMES = ["longdup-zstd", "longdup-xz"]
GEN_SRC = REPO / "bench" / "gen_corpus.cpp"
MB = 1_000_000
MIB = 1 << 20

# Consecutive releases of a large npm package: a release tree that changes a
# little from one version to the next. Pinned by the registry's sha1, so the
# corpus is the same bytes wherever it is fetched.
NPM_PACKAGE = "typescript"
NPM_VERSIONS = {
    "5.4.2": "0ae9cebcfae970718474fe0da2c090cad6577372",
    "5.4.3": "5c6fedd4c87bee01cd7a528a30145521f8e0feff",
    "5.4.4": "eb2471e7b0a5f1377523700a21669dce30c2d952",
    "5.4.5": "42ccef2c571fdbd0f6718b1d1f5e6e5ef006f611",
    "5.5.2": "c26f023cb0054e657ce04f72583ea2d85f8d0507",
    "5.5.3": "e1b0a3c394190838a0b168e771b0ad56a0af0faa",
    "5.5.4": "d9852d6c82bad2d2eda4fd74a5762a8f5909e9ba",
    "5.6.2": "d1de67b6bef77c41823f822df8f0b3bcff60a5a0",
    "5.6.3": "5f3449e31c9d94febb17de03cc081dd56d81db5b",
    "5.7.2": "3169cf8c4c8a828cde53ba9ecb3d2b1d5dd67be6",
    "5.7.3": "919b44a7dbb8583a9b856d162be24a54bf80073e",
}


def front_end_params():
    """longdup's parameters for backups (avglen, index MiB, window MiB), as
    the front end of tools/ holds them."""
    m = re.search(r'^default_params="([^"]*)"$', FRONT_END.read_text(), re.M)
    if not m:
        sys.exit(f"bench: FAILED: {FRONT_END}: no default_params line")
    return m.group(1)


# LONGDUP_PARAMS overrides them in the front end, and so here.
FAR_PARAMS = os.environ.get("LONGDUP_PARAMS")
if FAR_PARAMS is None:
    FAR_PARAMS = front_end_params()

# command -> Debian package that provides it
PEER_PACKAGES = {"zstd": "zstd", "xz": "xz-utils", "lrzip": "lrzip", "/usr/bin/time": "time"}


def say(msg):
    print(f"bench: {msg}", file=sys.stderr, flush=True)


def die(msg):
    print(f"bench: FAILED: {msg}", file=sys.stderr, flush=True)
    sys.exit(1)


# ---------------------------------------------------------------- settings


def env_flag(name):
    return os.environ.get(name, "") not in ("", "0", "no", "false")


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
                                 usage="%(prog)s [options]")
    ap.add_argument("--size", type=int, default=int(os.environ.get("BENCH_SIZE", 0) or 0))
    ap.add_argument("--reps", type=int, default=int(os.environ.get("BENCH_REPS", 0) or 0))
    ap.add_argument("--seed", type=int, default=int(os.environ.get("BENCH_SEED", 1)))
    ap.add_argument("--quick", action="store_true", default=env_flag("BENCH_QUICK"))
    ap.add_argument("--real", action="store_true", default=env_flag("BENCH_REAL"))
    ap.add_argument("--far", action="store_true", default=env_flag("BENCH_FAR"))
    ap.add_argument("--far-size", type=int, default=int(os.environ.get("BENCH_FAR_SIZE", 4800)))
    ap.add_argument("--usrlib-mb", type=int, default=int(os.environ.get("BENCH_USRLIB_MB", 400)))
    ap.add_argument("--file", action="append", default=[f for f in os.environ.get("BENCH_FILES", "").split(":") if f])
    ap.add_argument("--no-synth", action="store_true", default=env_flag("BENCH_NO_SYNTH"))
    ap.add_argument("--no-tree", action="store_true", default=env_flag("BENCH_NO_TREE"))
    ap.add_argument("--steps", default=os.environ.get("BENCH_STEPS", ""))
    ap.add_argument("--no-stages", action="store_true", default=env_flag("BENCH_NO_STAGES"))
    ap.add_argument("--no-longdup", action="store_true", default=env_flag("BENCH_NO_LONGDUP"))
    ap.add_argument("--skip", default=os.environ.get("BENCH_SKIP", ""), help="comma-separated: longdup,zstd,xz,lrzip,level19")
    ap.add_argument("--longdup-args", default=os.environ.get("BENCH_LONGDUP_ARGS", ""))
    ap.add_argument("--longdup", default=os.environ.get("BENCH_LONGDUP", ""))
    ap.add_argument("--cache", default=os.environ.get("BENCH_CACHE", ""))
    ap.add_argument("--timeout", type=int, default=int(os.environ.get("BENCH_TIMEOUT", 3600)),
                    help="seconds one command may take")
    a = ap.parse_args()
    a.size = a.size or (50 if a.quick else 400)
    a.reps = a.reps or (1 if a.quick else 3)
    a.skip = {s.strip() for s in a.skip.split(",") if s.strip()}
    a.longdup = Path(a.longdup).expanduser().resolve() if a.longdup else RELEASE_BINARY
    if a.no_longdup:
        a.skip.add("longdup")
    unknown = a.skip - {"longdup", "zstd", "xz", "lrzip", "level19"}
    if unknown:
        die(f"--skip: unknown tool {', '.join(sorted(unknown))}")
    xdg = os.environ.get("XDG_CACHE_HOME") or str(Path.home() / ".cache")
    a.cache = Path(a.cache or Path(xdg) / "longdup-bench").expanduser().resolve()
    if REPO in a.cache.parents or a.cache == REPO:
        die(f"{a.cache}: the cache must live outside the repository")
    if a.size <= 0 or a.reps <= 0 or a.far_size <= 0:
        die("sizes and reps must be positive")
    return a


def invocation(args):
    """The command that reproduces this run, environment included."""
    env = " ".join(f"{k}={shlex.quote(v)}" for k, v in sorted(os.environ.items()) if k.startswith("BENCH_"))
    cmd = " ".join(shlex.quote(x) for x in ["bench/run.py"] + sys.argv[1:])
    return (env + " " if env else "") + cmd


# ---------------------------------------------------------------- set-up


def run_quiet(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, **kw)


def probe(cmd, d, **kw):
    """One probe run of longdup; a hang counts as a failure."""
    kw.setdefault("stdin", subprocess.DEVNULL)
    try:
        return subprocess.run(cmd, cwd=d, capture_output=True, timeout=60, **kw)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(cmd, -1, b"", b"")


def ensure_peers(skip):
    wanted = {c: p for c, p in PEER_PACKAGES.items() if c.split("/")[-1] not in skip}
    missing = {c: p for c, p in wanted.items() if not shutil.which(c)}
    if not missing:
        return
    pkgs = sorted(set(missing.values()))
    say(f"installing {' '.join(pkgs)} from Debian's archive")
    install = ["apt-get", "install", "-y", "--no-install-recommends"] + pkgs
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    if run_quiet(install, env=env).returncode != 0:
        run_quiet(["apt-get", "update"], env=env)
        r = run_quiet(install, env=env)
        if r.returncode != 0:
            say(r.stderr.strip()[-400:])
    for c, p in missing.items():
        if shutil.which(c):
            continue
        if c == "lrzip":
            say("lrzip could not be installed; leaving it out")
            skip.add("lrzip")
        else:
            die(f"{c} is missing and `apt-get install {p}` did not bring it")


def build_longdup():
    say("building the release binary")
    for cmd in (["cmake", "--preset", "release"], ["cmake", "--build", "--preset", "release"],
                ["cmake", "--build", "--preset", "release", "--target", "stage_bench"]):
        r = run_quiet(cmd, cwd=REPO)
        if r.returncode != 0:
            die(f"{' '.join(cmd)} failed:\n{r.stderr[-2000:]}")


def compile_generator(cache):
    digest = hashlib.sha256(GEN_SRC.read_bytes()).hexdigest()[:12]
    exe = cache / f"gen_corpus-{digest}"
    if not exe.exists():
        say("compiling the corpus generator")
        tmp = exe.with_suffix(".tmp")
        r = run_quiet(["g++", "-O2", "-std=c++20", "-Wall", "-Wextra", "-Werror", "-o", str(tmp), str(GEN_SRC)])
        if r.returncode != 0:
            die(f"compiling {GEN_SRC} failed:\n{r.stderr[-2000:]}")
        tmp.rename(exe)
    return exe, digest


@dataclass
class pipe_support:
    """Whether longdup takes `-` for stdout (encoding and decoding) and stdin
    (decoding)."""
    out: bool = False
    inp: bool = False
    dec_out: bool = False


def probe_longdup(gen, args):
    """Refuses to measure a longdup that does not round-trip, and finds out
    whether it can sit in a shell pipe or needs a FIFO."""
    exe = str(args.longdup)
    if not args.longdup.exists():
        die(f"{exe} does not exist")
    hint = "measure the peers alone with --no-longdup (BENCH_NO_LONGDUP=1) until it does"
    with tempfile.TemporaryDirectory(dir=args.cache) as d:
        d = Path(d)
        plain = d / "plain"
        r = run_quiet([str(gen), str(plain), "2", "7", "3"])
        if r.returncode != 0:
            die(f"corpus generator failed: {r.stderr}")
        extra = args.longdup_args.split()
        r = probe([exe, "e", str(plain), str(d / "enc")] + extra, d)
        r2 = probe([exe, "d", str(d / "enc"), str(d / "dec")], d)
        if r.returncode or r2.returncode or not (d / "dec").exists() or not same_file(plain, d / "dec"):
            die(f"longdup does not restore a 2 MB test file yet; {hint}")
        enc = (d / "enc").read_bytes()
        support = pipe_support()
        r = probe([exe, "e", str(plain), "-"] + extra, d)
        support.out = r.returncode == 0 and r.stdout == enc and not (d / "-").exists()
        # A longdup that takes "-" for a file name has just written one; it
        # must not be there for the stdin probe to find.
        (d / "-").unlink(missing_ok=True)
        with open(d / "enc", "rb") as f:
            r = probe([exe, "d", "-", str(d / "dec2")], d, stdin=f)
        support.inp = r.returncode == 0 and (d / "dec2").exists() and same_file(plain, d / "dec2")
        r = probe([exe, "d", str(d / "enc"), "-"], d)
        support.dec_out = r.returncode == 0 and r.stdout == plain.read_bytes() and not (d / "-").exists()
    fallback = "no, using a FIFO"
    say(f"longdup round-trips; stdout `-`: encoding {'yes' if support.out else fallback}, "
        f"decoding {'yes' if support.dec_out else fallback}; stdin `-`: {'yes' if support.inp else fallback}")
    return support


def same_file(a, b):
    return subprocess.run(["cmp", "-s", str(a), str(b)]).returncode == 0


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 22):
            h.update(chunk)
    return h.hexdigest()


# ---------------------------------------------------------------- corpora


@dataclass
class corpus:
    name: str
    path: Path
    about: str
    far: bool = False  # measured through the tar front ends, against the peers' longest windows


def synth_corpus(args, gen, digest):
    path = args.cache / f"synth-{args.size}MB-seed{args.seed}-{digest}.tar"
    if not path.exists():
        say(f"generating {path.name}")
        tmp = path.with_suffix(".tmp")
        r = run_quiet([str(gen), str(tmp), str(args.size), str(args.seed)])
        if r.returncode != 0:
            die(f"corpus generator failed: {r.stderr}")
        tmp.rename(path)
    return corpus(f"synth-{args.size}MB-seed{args.seed}", path,
                  "generated backup stream: a file tree, then edited versions of it")


def far_corpus(args, gen, digest):
    """Two nights of one tree: the second repeats the first about far-size / 2
    back, beyond zstd's 2 GiB, with edits that shift the offsets."""
    path = args.cache / f"far-{args.far_size}MB-seed{args.seed}-{digest}.tar"
    # The corpus, one restored copy at a time beside the output it restores
    # from (longdup's own, about half the corpus, is the largest), with a
    # margin.
    need = args.far_size * MB * (1 if path.exists() else 2) + args.far_size * MB * 3 // 2
    free = shutil.disk_usage(args.cache).free
    if free < need:
        die(f"{args.cache}: {free / 1e9:.1f} GB free, the far-backup corpus of {args.far_size} MB needs about"
            f" {need / 1e9:.1f} GB; free some or lower BENCH_FAR_SIZE (repeats lie about half of it back)")
    if not path.exists():
        say(f"generating {path.name}")
        tmp = path.with_suffix(".tmp")
        r = run_quiet([str(gen), "--nights", str(tmp), str(args.far_size), str(args.seed), "2"])
        if r.returncode != 0:
            tmp.unlink(missing_ok=True)
            die(f"corpus generator failed: {r.stderr}")
        tmp.rename(path)
    return corpus(f"far-{args.far_size}MB-seed{args.seed}", path,
                  f"far backup: two nights of one tree, the second with edits, about {args.far_size / 2000:.1f} GB"
                  " apart", far=True)


def npm_corpus(args):
    path = args.cache / f"npm-{NPM_PACKAGE}-{len(NPM_VERSIONS)}-versions.tar"
    about = f"{NPM_PACKAGE} {min(NPM_VERSIONS)} to {max(NPM_VERSIONS)} ({len(NPM_VERSIONS)} releases) unpacked in one tar"
    if path.exists():
        return corpus(path.stem, path, about)
    dl = args.cache / "npm"
    dl.mkdir(exist_ok=True)
    for v, sha1 in NPM_VERSIONS.items():
        tgz = dl / f"{NPM_PACKAGE}-{v}.tgz"
        if not tgz.exists():
            say(f"fetching {NPM_PACKAGE}@{v}")
            r = run_quiet(["npm", "pack", "--silent", "--pack-destination", str(dl), f"{NPM_PACKAGE}@{v}"],
                          cwd=dl)
            if r.returncode != 0 or not tgz.exists():
                die(f"npm pack {NPM_PACKAGE}@{v} failed:\n{r.stderr[-1000:]}")
        if hashlib.sha1(tgz.read_bytes()).hexdigest() != sha1:
            tgz.unlink()
            die(f"{tgz.name}: sha1 differs from the pinned one; removed it, try again")
    # Rewritten entry by entry, not extracted, so that owners, times and
    # order come from the tarballs alone and the corpus is the same bytes
    # on every machine.
    tmp = path.with_suffix(".tmp")
    with tarfile.open(tmp, "w", format=tarfile.GNU_FORMAT) as out:
        for v in NPM_VERSIONS:
            with tarfile.open(dl / f"{NPM_PACKAGE}-{v}.tgz", "r:gz") as src:
                for m in src.getmembers():
                    data = src.extractfile(m) if m.isfile() else None
                    m.name = f"{NPM_PACKAGE}-{v}/" + m.name.split("/", 1)[-1]
                    m.uid = m.gid = 0
                    m.uname = m.gname = "root"
                    out.addfile(m, data)
    tmp.rename(path)
    return corpus(path.stem, path, about)


def usrlib_corpus(args):
    cap = args.usrlib_mb
    path = args.cache / (f"usr-lib-first-{cap}MB.tar" if cap else "usr-lib.tar")
    if not path.exists():
        say(f"packing /usr/lib into {path.name}")
        tmp = path.with_suffix(".tmp")
        tar = "tar -C / -cf - --sort=name --numeric-owner usr/lib 2>/dev/null"
        cmd = f"{tar} | head -c {cap * MB}" if cap else tar
        with open(tmp, "wb") as f:
            subprocess.run(["bash", "-c", cmd], stdout=f)
        if tmp.stat().st_size == 0:
            die("tar of /usr/lib came out empty")
        tmp.rename(path)
    return corpus(path.stem, path, "this machine's installed /usr/lib as a tar (machine-specific: compare by sha256)"
                  + (f", first {cap} MB" if cap else ""))


TREE_DIRS = ["usr/include", "usr/lib/gcc"]
TREE_EDIT_EVERY = 40


def tree_corpus(args):
    """/usr/include and /usr/lib/gcc, then a copy of /usr/include with one
    header in 40 edited: a release tree beside its next version, some
    hundred MB back, where a compressor's own long window still reaches.
    Written in name order with numeric owners; it depends on what the
    machine has installed, so compare results by its sha256."""
    path = args.cache / "tree-include-gcc-include.tar"
    about = ("this machine's /usr/include and /usr/lib/gcc, then /usr/include again with one header in"
             f" {TREE_EDIT_EVERY} edited (machine-specific: compare by sha256)")
    if path.exists():
        return corpus(path.stem, path, about)
    say(f"packing {path.name}")
    tmp = path.with_suffix(".tmp")

    def members(top):
        for root, dirs, files in os.walk("/" + top):
            dirs.sort()
            for name in sorted(dirs + files):
                yield os.path.join(root, name)

    with tarfile.open(tmp, "w", format=tarfile.GNU_FORMAT) as out:
        for top in TREE_DIRS:
            for full in members(top):
                add_member(out, full, full[1:], None)
        headers = 0
        for full in members("usr/include"):
            edit = None
            if os.path.isfile(full) and not os.path.islink(full) and full.endswith(".h"):
                headers += 1
                if headers % TREE_EDIT_EVERY == 0:
                    edit = headers
            add_member(out, full, "usr/include-next" + full[len("/usr/include"):], edit)
    tmp.rename(path)
    return corpus(path.stem, path, about)


def add_member(out, full, name, edit):
    """One file of the tree as a tar member; an edited header gets a line
    inserted in its middle, so that the copy's offsets shift from there."""
    m = out.gettarinfo(full, name)
    if m is None:  # a socket or the like, which tar leaves out too
        return
    m.uid = m.gid = 0
    m.uname = m.gname = "root"
    if not m.isfile():
        out.addfile(m)
        return
    data = Path(full).read_bytes()
    if edit is not None:
        cut = data.find(b"\n", len(data) // 2) + 1
        data = data[:cut] + f"/* edited for the next release ({edit}) */\n".encode() + data[cut:]
        m.size = len(data)
    out.addfile(m, io.BytesIO(data))


# ---------------------------------------------------------------- the steps


@dataclass
class step:
    """One timed command. Its shell text has {in}, {out}, {tmp}, {fifo} and
    {longdup} slots, filled with real paths to run it and with short names to
    show it."""
    key: str
    family: set
    cmd: str
    src: str = "plain"       # "plain", or the key of the step whose output it reads
    restores: bool = False   # its output must equal the corpus
    uses_fifo: bool = False
    # Its {out} is a directory, made empty before each run, that the step
    # extracts the corpus (a tar) into; checked with tar --compare, then
    # removed.
    extracts: bool = False
    runs: list = field(default_factory=list)


def decode_to_pipe(key, src, pipes):
    """longdup d with a pipe for its output: the decoder cannot keep its
    history in the output file there, and keeps it in a file of its own (or,
    where it can make none, in memory that grows with the window). Set
    beside zstd's restore of the same shape, zstd_to_pipe."""
    if pipes.dec_out:
        return step(key, {"longdup"}, "set -o pipefail; {longdup} d {in} - | cat > {out}", src, True)
    return step(key, {"longdup"}, "{longdup} d {in} {fifo} > /dev/null & cat < {fifo} > {out}; "
                "s=$?; wait $! && exit $s", src, True, uses_fifo=True)


def zstd_to_pipe(key, src, window):
    """zstd -d into the same pipe and cat as decode_to_pipe, so that the two
    rows differ in the decoder alone."""
    return step(key, {"zstd"}, f"set -o pipefail; zstd -d -c --long={window} -q {{in}} | cat > {{out}}", src, True)


def make_steps(args, pipes):
    ld = "{longdup}"
    extra = " " + " ".join(shlex.quote(x) for x in args.longdup_args.split()) if args.longdup_args else ""
    s = [
        step("cat", set(), "cat {in} > /dev/null"),
        # Writing the corpus to a new file: what any restore must at least pay.
        step("cpw", set(), "cat {in} > {out}", "plain", True),
        step("ld.e", {"longdup"}, f"{ld} e {{in}} {{out}}{extra} > /dev/null"),
        step("ld.d", {"longdup"}, f"{ld} d {{in}} {{out}} > /dev/null", "ld.e", True),
        decode_to_pipe("ld.dp", "ld.e", pipes),
        # The option form, checked (its default) and plain, with the same
        # parameters: what the checksum and the end record cost.
        step("ldc.e", {"longdup"}, f"{ld} -e -q -c {{in}} > {{out}}"),
        step("ldp.e", {"longdup"}, f"{ld} -e -q --no-check -c {{in}} > {{out}}"),
        step("ldc.d", {"longdup"}, f"{ld} -d -q -f {{in}} -o {{out}}", "ldc.e", True),
        step("ldp.d", {"longdup"}, f"{ld} -d -q -f {{in}} -o {{out}}", "ldp.e", True),
        step("ldc.dp", {"longdup"}, f"set -o pipefail; {ld} -d -q -c {{in}} | cat > {{out}}", "ldc.e", True),
        step("ldp.dp", {"longdup"}, f"set -o pipefail; {ld} -d -q -c {{in}} | cat > {{out}}", "ldp.e", True),
        step("z1.c", {"zstd"}, "zstd -1 --long=30 -T1 -q -f {in} -o {out}"),
        step("z1.d", {"zstd"}, "zstd -d --long=30 -q -f {in} -o {out}", "z1.c", True),
        # The window the archive was made with decides zstd's memory, not this
        # limit: the row shows that.
        step("z1.d31", {"zstd"}, "zstd -d --long=31 -q -f {in} -o {out}", "z1.c", True),
        zstd_to_pipe("z1.dp", "z1.c", 30),
        step("z3.c", {"zstd"}, "zstd -3 --long=30 -T1 -q -f {in} -o {out}"),
        step("z3.d", {"zstd"}, "zstd -d --long=30 -q -f {in} -o {out}", "z3.c", True),
        step("xz.c", {"xz"}, "xz -6 -T1 -c {in} > {out}"),
        step("xz.d", {"xz"}, "xz -d -T1 -c {in} > {out}", "xz.c", True),
        step("lr.c", {"lrzip"}, "lrzip -n -q -f -o {out} {in} > /dev/null"),
        step("lr.d", {"lrzip"}, "lrzip -d -q -f -o {out} {in} > /dev/null", "lr.c", True),
    ]
    for key, comp, decomp in (("ldz", "zstd -3 -T1", "zstd -d"), ("ldz27", "zstd -3 --long=27 -T1", "zstd -d --long=27"),
                              ("ldx", "xz -6 -T1", "xz -d -T1")):
        fam = {"longdup", comp.split()[0]}
        if pipes.out:
            enc = step(f"{key}.c", fam, f"set -o pipefail; {ld} e {{in}} -{extra} | {comp} -q -c > {{out}}")
        else:
            enc = step(f"{key}.c", fam,
                       f"{ld} e {{in}} {{fifo}}{extra} > /dev/null & {comp} -q -c < {{fifo}} > {{out}}; "
                       f"s=$?; wait $! && exit $s", uses_fifo=True)
        if pipes.inp:
            dec = step(f"{key}.d", fam, f"set -o pipefail; {decomp} -q -c {{in}} | {ld} d - {{out}} > /dev/null",
                       f"{key}.c", True)
        else:
            dec = step(f"{key}.d", fam,
                       f"{decomp} -q -c {{in}} > {{fifo}} & {ld} d {{fifo}} {{out}} > /dev/null; "
                       f"s=$?; wait $! && exit $s", f"{key}.c", True, uses_fifo=True)
        s += [enc, dec]
    s += front_end_option_steps()
    s += [
        step("lrz.c", {"lrzip", "zstd"},
             "lrzip -n -q -f -o {tmp} {in} > /dev/null && zstd -3 -T1 -q -f --rm {tmp} -o {out}"),
        step("lrz.d", {"lrzip", "zstd"},
             "zstd -d -q -f {in} -o {tmp} && lrzip -d -q -f -o {out} {tmp} > /dev/null && rm -f {tmp}",
             "lrz.c", True),
    ]
    return [x for x in s if not (x.family & args.skip)]


def front_end_option_steps():
    """The front end longdup-zstd as it ships, and with the compressor
    options it could choose instead, against zstd's own longest window at
    the same levels: the table the front end's options are chosen from.
    Everything on one thread but the level-19 rows, on all cores at both
    ends, since they take minutes."""
    lz, ld = "{longdup_zstd}", "{longdup}"
    params = FAR_PARAMS.split() + ["", "", ""]
    opts = " ".join(x for x in (f"--avglen={params[0]}" if params[0] else "", f"--index={params[1]}" if params[1] else "",
                                f"--window={params[2]}" if params[2] else "") if x)
    fam, slow = {"longdup", "zstd"}, {"longdup", "zstd", "level19"}
    return [
        step("fe.c", fam, f"{lz} -T1 < {{in}} > {{out}}"),
        step("fe.d", fam, f"{lz} -d < {{in}} > {{out}}", "fe.c", True),
        step("fe3.c", fam, f"set -o pipefail; {ld} -e -q -c {opts} {{in}} | zstd -3 -T1 -q -c > {{out}}"),
        step("fe3.d", fam, f"set -o pipefail; zstd -d -q -c {{in}} | {ld} -d -q -c > {{out}}", "fe3.c", True),
        step("fe28.c", fam, f"{lz} -T1 --long=28 < {{in}} > {{out}}"),
        step("fe28.d", fam, f"{lz} -d --long=28 < {{in}} > {{out}}", "fe28.c", True),
        step("z331.c", {"zstd"}, "zstd -3 --long=31 -T1 -q -c {in} > {out}"),
        step("z331.d", {"zstd"}, "zstd -d --long=31 -q -c {in} > {out}", "z331.c", True),
        step("fe19.c", slow, f"{lz} -19 -T0 < {{in}} > {{out}}"),
        step("fe19.d", slow, f"{lz} -d < {{in}} > {{out}}", "fe19.c", True),
        step("z1931.c", {"zstd", "level19"}, "zstd -19 --long=31 -T0 -q -c {in} > {out}"),
        step("z1931.d", {"zstd", "level19"}, "zstd -d --long=31 -q -c {in} > {out}", "z1931.c", True),
    ]


def make_far_steps(args, pipes):
    """The far-backup corpus as a user would store it: the tar front ends
    (fed the tar as tar -I feeds them) against the peers at their longest
    windows, every compressor on both cores; tar -I extracting each archive
    into an empty directory, as a restore is run; and longdup alone with the
    same parameters, restoring to a file and to a pipe, the two ways its
    decoder keeps its history. Each output is deleted after the last step
    that reads it, hence the extractions right after the archive's other
    restores."""
    lz, lx = "{longdup_zstd}", "{longdup_xz}"
    # As the front ends choose them, so that longdup's own rows and theirs
    # describe the same stream.
    params = " ".join(shlex.quote(x) for x in FAR_PARAMS.split())
    s = [
        step("cat", set(), "cat {in} > /dev/null"),
        step("cpw", set(), "cat {in} > {out}", "plain", True),
        # What every extraction below pays at least: the files written.
        step("tx", set(), "tar -xf {in} -C {out}", "plain", extracts=True),
        step("ld.e", {"longdup"}, f"{{longdup}} e {{in}} {{out}} {params} > /dev/null"),
        step("ld.d", {"longdup"}, "{longdup} d {in} {out} > /dev/null", "ld.e", True),
        decode_to_pipe("ld.dp", "ld.e", pipes),
        step("fz.c", {"longdup", "zstd"}, f"{lz} -T0 < {{in}} > {{out}}"),
        step("fz.d", {"longdup", "zstd"}, f"{lz} -d < {{in}} > {{out}}", "fz.c", True),
        # Through a pipe, as tar reads it, and so under a cap on the memory
        # the restore may keep its history in.
        step("fz.dp", {"longdup", "zstd"}, f"set -o pipefail; {lz} -d < {{in}} | cat > {{out}}", "fz.c", True),
        step("fzm.dp", {"longdup", "zstd"}, f"set -o pipefail; {lz} -d --memory=128M < {{in}} | cat > {{out}}",
             "fz.c", True),
        step("fz.x", {"longdup", "zstd"}, f"tar -I {lz} -xf {{in}} -C {{out}}", "fz.c", extracts=True),
        # The same with a 128 MiB long-range window in zstd after longdup.
        step("fz27.c", {"longdup", "zstd"}, f"{lz} -T0 --long=27 < {{in}} > {{out}}"),
        step("fz27.d", {"longdup", "zstd"}, f"{lz} -d --long=27 < {{in}} > {{out}}", "fz27.c", True),
        step("z31.c", {"zstd"}, "zstd --long=31 -T0 -q -c {in} > {out}"),
        step("z31.d", {"zstd"}, "zstd -d --long=31 -q -c {in} > {out}", "z31.c", True),
        step("z31.df", {"zstd"}, "zstd -d --long=31 -q -f {in} -o {out}", "z31.c", True),
        zstd_to_pipe("z31.dp", "z31.c", 31),
        step("z31.x", {"zstd"}, "tar -I 'zstd --long=31' -xf {in} -C {out}", "z31.c", extracts=True),
        step("lrz.c", {"lrzip", "zstd"},
             "lrzip -n -q -f -o {tmp} {in} > /dev/null && zstd -3 -T0 -q -f --rm {tmp} -o {out}"),
        step("lrz.d", {"lrzip", "zstd"},
             "zstd -d -q -f {in} -o {tmp} && lrzip -d -q -f -o {out} {tmp} > /dev/null && rm -f {tmp}",
             "lrz.c", True),
        # The slow ones last, so that a run cut short has the rest.
        step("fx.c", {"longdup", "xz"}, f"{lx} -T0 < {{in}} > {{out}}"),
        step("fx.d", {"longdup", "xz"}, f"{lx} -d -T0 < {{in}} > {{out}}", "fx.c", True),
        step("xz.c", {"xz"}, "xz -T0 -c {in} > {out}"),
        step("xz.d", {"xz"}, "xz -d -T0 -c {in} > {out}", "xz.c", True),
    ]
    return [x for x in s if not (x.family & args.skip)]


def select_steps(steps, pattern):
    """The steps whose key matches pattern, with the steps whose outputs
    they read, in their order."""
    if not pattern:
        return steps
    by_key = {x.key: x for x in steps}
    want = set()
    for x in steps:
        if re.search(pattern, x.key):
            while x is not None and x.key not in want:
                want.add(x.key)
                x = by_key.get(x.src)
    return [x for x in steps if x.key in want]


# Table rows: (label, step key, key of the peer on the same row). The peer of
# each section is the tool a user would otherwise run for that job.
SECTIONS = [
    ("encode / compress (MB/s of input)", [
        ("cat > /dev/null (copy ceiling)", "cat", "z1.c"),
        ("longdup e", "ld.e", "z1.c"),
        ("zstd -1 --long=30 -T1 *", "z1.c", None),
        ("zstd -3 --long=30 -T1 *", "z3.c", "z1.c"),
        ("xz -6 -T1", "xz.c", "z1.c"),
        ("lrzip -n", "lr.c", "z1.c"),
    ]),
    ("decode / decompress (MB/s of restored output)", [
        ("cat > new file (write ceiling)", "cpw", "z1.d"),
        ("longdup d, to a new file", "ld.d", "z1.d"),
        ("longdup d - | cat > new file", "ld.dp", "z1.dp"),
        ("zstd -d -c --long=30 | cat > new file (of -1)", "z1.dp", "z1.d"),
        ("zstd -d --long=30 (of -1)", "z1.d", None),
        ("zstd -d --long=31 (of -1)", "z1.d31", "z1.d"),
        ("zstd -d --long=30 (of -3)", "z3.d", "z1.d"),
        ("xz -d -T1", "xz.d", "z1.d"),
        ("lrzip -d", "lr.d", "z1.d"),
    ]),
    ("checked streams against plain ones (longdup -e, its parameters for backups)", [
        ("longdup -e (checked)", "ldc.e", "ldp.e"),
        ("longdup -e --no-check *", "ldp.e", None),
        ("longdup -d -o new file, checked", "ldc.d", "ldp.d"),
        ("longdup -d -o new file, plain *", "ldp.d", None),
        ("longdup -dc | cat > new file, checked", "ldc.dp", "ldp.dp"),
        ("longdup -dc | cat > new file, plain *", "ldp.dp", None),
    ]),
    ("pipelines, compress: total time, final size", [
        ("longdup e | zstd -3 -T1", "ldz.c", "z3.c"),
        ("longdup e | zstd -3 --long=27 -T1", "ldz27.c", "ldz.c"),
        ("longdup e | xz -6 -T1", "ldx.c", "xz.c"),
        ("zstd -3 --long=30 -T1 *", "z3.c", None),
        ("xz -6 -T1", "xz.c", "z3.c"),
        ("lrzip -n, then zstd -3 -T1", "lrz.c", "z3.c"),
    ]),
    ("the front end's compressor options (longdup's parameters for backups, then zstd): size, time, memory", [
        ("longdup-zstd -T1 (as it ships)", "fe.c", "z331.c"),
        ("longdup -e | zstd -3 -T1 (no long window in zstd)", "fe3.c", "z331.c"),
        ("longdup-zstd -T1 --long=28", "fe28.c", "z331.c"),
        ("zstd -3 --long=31 -T1 *", "z331.c", None),
        ("longdup-zstd -19 -T0", "fe19.c", "z1931.c"),
        ("zstd -19 --long=31 -T0 *", "z1931.c", None),
    ]),
    ("the front end's restores", [
        ("longdup-zstd -d (as it ships)", "fe.d", "z331.d"),
        ("zstd -d | longdup -d (no long window in zstd)", "fe3.d", "z331.d"),
        ("longdup-zstd -d --long=28", "fe28.d", "z331.d"),
        ("zstd -d --long=31 (of -3) *", "z331.d", None),
        ("longdup-zstd -d (of -19)", "fe19.d", "z1931.d"),
        ("zstd -d --long=31 (of -19) *", "z1931.d", None),
    ]),
    ("pipelines, restore", [
        ("zstd -d | longdup d", "ldz.d", "z3.d"),
        ("zstd -d --long=27 | longdup d", "ldz27.d", "ldz.d"),
        ("xz -d | longdup d", "ldx.d", "xz.d"),
        ("zstd -d --long=30", "z3.d", None),
        ("xz -d -T1", "xz.d", "z3.d"),
        ("zstd -d, then lrzip -d", "lrz.d", "z3.d"),
    ]),
]

# The far-backup corpus: each step is one whole direction, as tar runs it.
FAR_SECTIONS = [
    ("create: total time, final size", [
        ("cat > /dev/null (read ceiling)", "cat", "z31.c"),
        (" ".join(["longdup e", *FAR_PARAMS.split(), "(no compressor)"]), "ld.e", "z31.c"),
        ("longdup-zstd -T0", "fz.c", "z31.c"),
        ("longdup-zstd -T0 --long=27", "fz27.c", "fz.c"),
        ("zstd --long=31 -T0", "z31.c", None),
        ("lrzip -n, then zstd -3 -T0", "lrz.c", "z31.c"),
        ("longdup-xz -T0", "fx.c", "xz.c"),
        ("xz -T0", "xz.c", "z31.c"),
    ]),
    ("restore (MB/s of restored output)", [
        ("cat > new file (write ceiling)", "cpw", "z31.d"),
        ("longdup d, to a new file", "ld.d", "z31.df"),
        ("longdup d - | cat > new file", "ld.dp", "z31.dp"),
        ("zstd -d -c --long=31 | cat > new file", "z31.dp", "z31.d"),
        ("longdup-zstd -d", "fz.d", "z31.d"),
        ("longdup-zstd -d | cat > new file", "fz.dp", "z31.dp"),
        ("longdup-zstd -d --memory=128M | cat > new file", "fzm.dp", "z31.dp"),
        ("longdup-zstd -d --long=27", "fz27.d", "fz.d"),
        ("zstd -d --long=31 -c > new file", "z31.d", None),
        ("zstd -d --long=31 -o new file", "z31.df", "z31.d"),
        ("zstd -d, then lrzip -d", "lrz.d", "z31.d"),
        ("longdup-xz -d -T0", "fx.d", "xz.d"),
        ("xz -d -T0", "xz.d", "z31.d"),
    ]),
    ("extract with tar into an empty directory (MB/s of the tar)", [
        ("tar -xf of the plain tar (write ceiling)", "tx", "z31.x"),
        ("tar -I longdup-zstd -xf", "fz.x", "z31.x"),
        ("tar -I 'zstd --long=31' -xf", "z31.x", None),
    ]),
]

FAR_NOTES = [
    "far-backup corpus: longdup-zstd and longdup-xz are this tree's tools/ scripts driving the longdup measured,"
    " with their parameters for backups (100 512 3072, or LONGDUP_PARAMS), fed the tar on standard input"
    " as tar -I feeds them; options after the name go to the compressor. The rows of longdup alone use the"
    " same parameters; its restore to a file is compared with zstd's restore to a named file (-o), its"
    " restore into a pipe with zstd's into the same pipe.",
    "tar -xf rows: each run extracts into a directory made empty before it, whose files are checked against"
    " the corpus with tar --compare and removed after it (neither timed); time and memory cover every process"
    " of the run: tar, the front end's shell, longdup and zstd.",
]

NOTES = [
    "MB = 10^6 bytes; MB/s counts the plain (uncompressed) bytes in both directions, over wall-clock time.",
    "cpu = user + system seconds. RSS MiB = peak RSS of the largest single process (GNU time -v), for a pipeline"
    " its largest stage; it counts the file pages a process has mapped as well as its anonymous memory.",
    "anon+shm MiB = peak of the summed RssAnon + RssShmem (/proc/PID/status) of all processes of the step, the"
    " shell and GNU time included (under 1 MiB together), sampled every 10 ms: a peak shorter than that can be"
    " missed. RssShmem is what a process has mapped of tmpfs files, memfds and shared anonymous memory, so a"
    " history kept there counts as memory, as it is; pages of such a file that no process maps are not seen.",
    "x = this row's figure divided by the same figure of the row named under 'vs' (both medians).",
    "* zstd -T1 still runs a separate I/O thread (its cpu can exceed its wall time);"
    " it is compared as users run it.",
    "longdup codes on one thread; beside it, threads read a regular input file ahead, write the output"
    " and commit fresh memory pages (cpu can exceed wall time).",
    "Every restore was checked byte for byte against the corpus (cmp; an extraction with tar --compare).",
]


# ---------------------------------------------------------------- running


@dataclass
class sample:
    wall: float
    cpu: float
    rss_kib: int
    mem_kib: int  # peak summed RssAnon + RssShmem
    out_bytes: int | None


class memory_sampler(threading.Thread):
    """Peak over a run of the summed RssAnon + RssShmem of every process in
    one session. GNU time's peak RSS counts the file pages a process maps,
    and the decoder that keeps its history in the output file (or in a file
    of its own on disk) maps that file; anonymous memory is what such a
    process takes from the machine. Shmem is counted with it because a
    history in a memfd or on a tmpfs is memory too, though the kernel files
    it as shared, not anonymous. Sums over the session, because a pipeline's
    stages hold their memory at the same time."""

    PERIOD = 0.01

    def __init__(self, sid):
        super().__init__(daemon=True)
        self.sid = sid
        self.peak_kib = 0
        self.done = threading.Event()
        # pid -> whether it belongs to the session. A process never changes
        # session here (nothing in a step calls setsid), so each pid is read
        # once: reading every process's stat each period took a sixth of a
        # core on the development VM, taken from the tools measured.
        self.member = {}

    def session_of(self, pid):
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                st = f.read()
        except OSError:
            return None
        # Fields after the command name, which may hold spaces and ")":
        # state, ppid, pgrp, session.
        return int(st[st.rindex(b")") + 2:].split(None, 4)[3])

    def sample(self):
        pids = [d for d in os.listdir("/proc") if d.isdigit()]
        alive = set(pids)
        for pid in [p for p in self.member if p not in alive]:
            del self.member[pid]
        total = 0
        for pid in pids:
            if pid not in self.member:
                sid = self.session_of(pid)
                if sid is None:
                    continue
                self.member[pid] = sid == self.sid
            if not self.member[pid]:
                continue
            try:
                with open(f"/proc/{pid}/status", "rb") as f:
                    for line in f:
                        if line.startswith(b"RssAnon:"):
                            total += int(line.split()[1])
                        elif line.startswith(b"RssShmem:"):
                            # Comes after RssAnon and RssFile: nothing
                            # further down is wanted.
                            total += int(line.split()[1])
                            break
            except OSError:
                pass  # exited between the listing and the read
        self.peak_kib = max(self.peak_kib, total)

    def run(self):
        while True:
            self.sample()
            if self.done.wait(self.PERIOD):
                return

    def stop(self):
        self.done.set()
        self.join()
        return self.peak_kib


def parse_gnu_time(text):
    vals = {}
    for line in text.splitlines():
        k, _, v = line.strip().rpartition(": ")
        vals[k] = v
    cpu = float(vals.get("User time (seconds)", 0)) + float(vals.get("System time (seconds)", 0))
    return cpu, int(vals.get("Maximum resident set size (kbytes)", 0))


class runner:
    def __init__(self, args, corp, steps):
        self.args = args
        self.longdup = args.longdup
        self.corp = corp
        self.steps = {s.key: s for s in steps}
        self.order = steps
        self.work = Path(tempfile.mkdtemp(prefix="work-", dir=args.cache))
        self.fifo = self.work / "fifo"
        os.mkfifo(self.fifo)
        # The front ends run the longdup beside them: copies of this tree's
        # scripts next to a link to the binary measured.
        self.bin = self.work / "bin"
        self.bin.mkdir()
        (self.bin / "longdup").symlink_to(self.longdup)
        for name in FRONT_END_NAMES:
            shutil.copy2(FRONT_END, self.bin / name)

    def output_of(self, key):
        return self.work / f"{key}.out"

    def extract_dir(self, key):
        return self.work / f"{key}.dir"

    def paths(self, s):
        return {
            "in": str(self.corp.path) if s.src == "plain" else str(self.output_of(s.src)),
            "out": str(self.extract_dir(s.key) if s.extracts else self.output_of(s.key)),
            "tmp": str(self.work / f"{s.key}.tmp"),
            "fifo": str(self.fifo),
            "longdup": str(self.longdup),
            "longdup_zstd": str(self.bin / "longdup-zstd"),
            "longdup_xz": str(self.bin / "longdup-xz"),
        }

    def fail(self, msg, keep=False):
        if not keep:
            shutil.rmtree(self.work, ignore_errors=True)
        die(f"{self.corp.name}: {msg}")

    def timed(self, cmd):
        """Runs cmd in its own process group, so that a time-out or ^C
        takes down every stage of a pipeline, not only the shell."""
        tfile = self.work / "time.txt"
        t0 = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-v", "-o", str(tfile), "bash", "-c", cmd],
                             stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             start_new_session=True)
        # The session's id is its leader's pid: GNU time's.
        mem = memory_sampler(p.pid)
        mem.start()
        try:
            _, err = p.communicate(timeout=self.args.timeout)
        except (subprocess.TimeoutExpired, KeyboardInterrupt) as e:
            os.killpg(p.pid, 9)
            p.wait()
            mem.stop()
            if isinstance(e, KeyboardInterrupt):
                raise
            self.fail(f"`{cmd}` ran past {self.args.timeout} s")
        wall = time.perf_counter() - t0
        mem_kib = mem.stop()
        if p.returncode != 0:
            self.fail(f"`{cmd}` exited with status {p.returncode}:\n{err[-2000:]}")
        return (wall,) + parse_gnu_time(tfile.read_text()) + (mem_kib,)

    def run_step(self, s):
        cmd = s.cmd.format(**{k: shlex.quote(v) for k, v in self.paths(s).items()})
        if s.extracts:
            return self.run_extract(s, cmd)
        wall, cpu, rss, mem = self.timed(cmd)
        out = self.output_of(s.key)
        size = out.stat().st_size if out.exists() else None
        if s.restores and not same_file(self.corp.path, out):
            self.fail(f"`{cmd}` did not restore the input exactly; kept {out} and its source for inspection",
                      keep=True)
        s.runs.append(sample(wall, cpu, rss, mem, size))

    def run_extract(self, s, cmd):
        d = self.extract_dir(s.key)
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir()
        wall, cpu, rss, mem = self.timed(cmd)
        # Contents, sizes, modes, owners and times of every member, read back
        # from the files written; a member missing or different is listed.
        r = subprocess.run(["tar", "--compare", "-f", str(self.corp.path), "-C", str(d)],
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.fail(f"`{cmd}` did not extract the corpus exactly; kept {d} for inspection:\n"
                      f"{(r.stdout + r.stderr)[-2000:]}", keep=True)
        shutil.rmtree(d)
        s.runs.append(sample(wall, cpu, rss, mem, None))

    def clean_rep(self):
        for p in self.work.iterdir():
            if p.is_dir() and not p.is_symlink():
                if p != self.bin:
                    shutil.rmtree(p)
            elif p != self.fifo:
                p.unlink()

    def run(self):
        # Read once untimed, so that every tool, the first one included, finds
        # the corpus in the page cache.
        subprocess.run(["cat", str(self.corp.path)], stdout=subprocess.DEVNULL, check=True)
        # An output is dropped after the last step that reads it: on the
        # far-backup corpus longdup's own output is about half the corpus,
        # and the restored copies are all of it.
        last_use = {s.key: i for i, s in enumerate(self.order)}
        for i, s in enumerate(self.order):
            if s.src != "plain":
                last_use[s.src] = i
        for rep in range(self.args.reps):
            for i, s in enumerate(self.order):
                say(f"{self.corp.name}: repetition {rep + 1}/{self.args.reps}: {s.key}")
                self.run_step(s)
                for key in {s.key, s.src} - {"plain"}:
                    if last_use[key] == i:
                        self.output_of(key).unlink(missing_ok=True)
                # Untimed: the kernel writes back what this step left dirty
                # now, not on the cores of a later step.
                os.sync()
            self.clean_rep()
        shutil.rmtree(self.work)


# ---------------------------------------------------------------- the table


def med(xs):
    return statistics.median(xs)


def fmt_num(x):
    """Three significant digits or more, never scientific notation."""
    if x is None:
        return "-"
    for limit, digits in ((1, 3), (10, 2), (100, 1)):
        if x < limit:
            return f"{x:.{digits}f}"
    return f"{x:.0f}"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "-"
    r = a / b
    return f"{r:.4f}" if r < 0.01 else f"{r:.3f}" if r < 0.1 else f"{r:.2f}"


def figures(s, plain_bytes):
    walls = [r.wall for r in s.runs]
    speeds = [plain_bytes / MB / w for w in walls]
    sizes = [r.out_bytes for r in s.runs]
    return {
        "s": med(walls),
        "mbs": med(speeds),
        "mbs_lo": min(speeds),
        "mbs_hi": max(speeds),
        "cpu": med([r.cpu for r in s.runs]),
        "rss": med([r.rss_kib for r in s.runs]) * 1024 / MIB,
        "mem": med([r.mem_kib for r in s.runs]) * 1024 / MIB,
        # Sizes never vary between repetitions. A restored copy is the corpus
        # again, so only compressed outputs have a size worth showing.
        "out": None if s.restores or None in sizes else sizes[0] / MB,
    }


COLUMNS = ["step", "s", "cpu s", "MB/s", "min-max", "x", "RSS MiB", "x", "anon+shm MiB", "x", "out MB", "x", "vs"]
RIGHT = set(range(1, len(COLUMNS) - 1))


def table_rows(steps, plain_bytes, sections):
    by_key = {s.key: s for s in steps}
    fig = {k: figures(s, plain_bytes) for k, s in by_key.items()}
    out = []
    for title, rows in sections:
        present = [(label, key, ref) for label, key, ref in rows if key in fig]
        if not present:
            continue
        out.append(title)
        labels = {key: label for label, key, _ in rows}
        for label, key, ref in present:
            f = fig[key]
            g = fig.get(ref) if ref else None
            out.append([
                label,
                fmt_num(f["s"]),
                fmt_num(f["cpu"]),
                fmt_num(f["mbs"]),
                f"{fmt_num(f['mbs_lo'])}-{fmt_num(f['mbs_hi'])}",
                ratio(f["mbs"], g["mbs"]) if g else "-",
                fmt_num(f["rss"]),
                ratio(f["rss"], g["rss"]) if g else "-",
                fmt_num(f["mem"]),
                ratio(f["mem"], g["mem"]) if g else "-",
                fmt_num(f["out"]),
                ratio(f["out"], g["out"]) if g else "-",
                labels[ref].rstrip(" *") if g else "(reference)" if not ref else "",
            ])
    return out


def plain_table(rows):
    cells = [COLUMNS] + [r for r in rows if isinstance(r, list)]
    widths = [max(len(r[i]) for r in cells) for i in range(len(COLUMNS))]

    def line(r):
        return "  ".join(c.rjust(w) if i in RIGHT else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip()

    text = [line(COLUMNS)]
    for r in rows:
        text.append(line(r) if isinstance(r, list) else f"-- {r}")
    return text


def markdown_table(rows):
    text = ["| " + " | ".join(COLUMNS) + " |", "|" + "|".join("---:" if i in RIGHT else "---" for i in range(len(COLUMNS))) + "|"]
    for r in rows:
        if isinstance(r, list):
            text.append("| " + " | ".join(c.replace("|", "\\|").replace("*", "\\*") for c in r) + " |")
        else:
            text.append(f"| **{r}** |" + " |" * (len(COLUMNS) - 1))
    return text


def command_legend(steps):
    """The exact commands, with short names for the paths."""
    lines = []
    for s in steps:
        names = {"in": "IN" if s.src == "plain" else f"{s.src}.out",
                 "out": f"{s.key}.dir" if s.extracts else f"{s.key}.out",
                 "tmp": f"{s.key}.tmp", "fifo": "FIFO", "longdup": "longdup",
                 "longdup_zstd": "longdup-zstd", "longdup_xz": "longdup-xz"}
        lines.append(f"{s.key:7} {s.cmd.format(**names)}")
    return lines


def machine_line():
    cpu = "?"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{os.uname().nodename}, {os.cpu_count()} cores, {cpu}"


def tool_versions(skip, longdup):
    v = []
    if "zstd" not in skip:
        v.append(subprocess.run(["zstd", "-V"], capture_output=True, text=True).stdout.split(",")[0].strip(" *"))
    if "xz" not in skip:
        v.append(subprocess.run(["xz", "-V"], capture_output=True, text=True).stdout.splitlines()[0])
    if "lrzip" not in skip:
        r = subprocess.run(["lrzip", "-V"], capture_output=True, text=True)
        v.append((r.stdout or r.stderr).strip().splitlines()[0])
    if "longdup" not in skip:
        rev = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
        dirty = subprocess.run(["git", "-C", str(REPO), "status", "--porcelain", "src"], capture_output=True, text=True)
        if longdup == RELEASE_BINARY:
            v.append(f"longdup {rev.stdout.strip()}{' + uncommitted src' if dirty.stdout.strip() else ''}")
        else:
            v.append(f"longdup {longdup}")
    return "; ".join(v)


# ---------------------------------------------------------------- main


STAGE_BENCH = REPO / "build" / "release" / "stage_bench"


def stage_bench_runs(args):
    return not args.no_stages and "longdup" not in args.skip and args.longdup == RELEASE_BINARY


def stage_table(args, c):
    """Each stage's rate on one core over the corpus, and the model of more
    cores that follows from them (bench/kernels/stage_bench.cpp)."""
    say(f"{c.name}: stages on one core")
    r = subprocess.run([str(STAGE_BENCH), str(c.path)] + args.longdup_args.split(), capture_output=True, text=True)
    if r.returncode != 0:
        # The timed tables are worth more than this one: say so and go on.
        return [f"stage_bench {c.path} failed with status {r.returncode}: {r.stderr.strip()[-500:]}"]
    return r.stdout.rstrip("\n").split("\n")


def main():
    args = parse_args()
    args.cache.mkdir(parents=True, exist_ok=True)
    ensure_peers(args.skip)
    gen, digest = compile_generator(args.cache)
    pipes = pipe_support()
    if "longdup" not in args.skip:
        if args.longdup == RELEASE_BINARY:
            build_longdup()
        pipes = probe_longdup(gen, args)

    corpora = []
    if not args.no_synth:
        corpora.append(synth_corpus(args, gen, digest))
    if not args.no_tree:
        corpora.append(tree_corpus(args))
    if args.real:
        corpora += [npm_corpus(args), usrlib_corpus(args)]
    if args.far:
        corpora.append(far_corpus(args, gen, digest))
    for f in args.file:
        p = Path(f).expanduser().resolve()
        if not p.is_file():
            die(f"{f}: not a file")
        corpora.append(corpus(p.name, p, str(p)))
    if not corpora:
        die("no corpus selected")

    started = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    head = [
        f"longdup benchmark, {started}",
        f"command: {invocation(args)}",
        f"machine: {machine_line()}",
        f"tools: {tool_versions(args.skip, args.longdup)}",
        f"repetitions: {args.reps}, interleaved; figures are medians"
        + (f"; left out: {', '.join(sorted(args.skip))}" if args.skip else ""),
    ]
    text, md = list(head), [f"### {head[0]}", ""] + [f"- {h}" for h in head[1:]]
    legend, notes = [], list(NOTES)
    for c in corpora:
        steps = select_steps(make_far_steps(args, pipes) if c.far else make_steps(args, pipes), args.steps)
        r = runner(args, c, steps)
        r.run()
        size = c.path.stat().st_size
        title = f"{c.name}: {size / MB:.1f} MB, sha256 {sha256_of(c.path)[:16]}; {c.about}"
        rows = table_rows(steps, size, FAR_SECTIONS if c.far else SECTIONS)
        text += ["", title] + plain_table(rows)
        md += ["", f"#### {title}", ""] + markdown_table(rows)
        legend += [line for line in command_legend(steps) if line not in legend]
        if stage_bench_runs(args) and not c.far:
            stages = stage_table(args, c)
            text += [""] + stages
            md += [""] + stages
        if c.far and FAR_NOTES[0] not in notes:
            notes += FAR_NOTES
    text += ["", "commands:"] + ["  " + line for line in legend] + ["", "notes:"] + ["  " + n for n in notes]
    md += ["", "Commands:", "", "```"] + legend + ["```", ""] + ["- " + n.replace("*", "\\*") for n in notes]

    print("\n".join(text))
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    results = args.cache / "results"
    results.mkdir(exist_ok=True)
    md_path = results / f"bench-{stamp}.md"
    md_path.write_text("\n".join(md) + "\n")
    shutil.copyfile(md_path, results / "latest.md")
    say(f"markdown table written to {md_path} (and results/latest.md)")


if __name__ == "__main__":
    main()
