"""Encodes every picture under a folder into TYX files on a Dask distributed cluster.

    python3 -m tyx.batch SRC DST [--scheduler ADDRESS | --workers N] [encode options]

SRC/a/b.jpg becomes DST/a/b.tyx. The encode options and their defaults are those of
`tyx encode` (the fixed grid unless --format adaptive), and each picture is encoded by the
installed `tyx encode` tool itself (the one installed with this package, or on PATH, or
named by TYX_TOOL), so that the files equal the tool's but for their encoding time. Without
--scheduler a local cluster of N workers (default: one a core) runs in this process; with it,
the running scheduler's workers do, and they must see SRC and DST under the same names and
have this package installed.

A picture whose output exists, is newer than the picture and reads as a whole TYX file is
skipped, so that a stopped batch goes on where it stopped. Every output is written to a
temporary file beside it and renamed into place when complete: a failure writes nothing.
The summary names every failure with its reason; the exit status is 1 when one failed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The process's file mode creation mask, read once (reading it means setting it).
_UMASK = os.umask(0)
os.umask(_UMASK)

# The picture files `tyx encode` reads, by their names' extensions.
PICTURE_EXTENSIONS = {".bmp", ".dib", ".tif", ".tiff", ".png", ".jpg", ".jpeg", ".jpe",
                      ".jfif", ".webp", ".pbm", ".pgm", ".ppm", ".pnm"}


def find_tool():
    """The `tyx` tool: TYX_TOOL, else the one installed with this package, else the one on
    PATH; None when there is none."""
    named = os.environ.get("TYX_TOOL")
    if named:
        return named
    try:
        from ._install import TOOL_FOLDER  # written by the install
    except ImportError:
        TOOL_FOLDER = None
    if TOOL_FOLDER is not None:
        package = os.path.dirname(os.path.abspath(__file__))
        beside = os.path.normpath(os.path.join(package, TOOL_FOLDER, "tyx"))
        if os.access(beside, os.X_OK):
            return beside
    return shutil.which("tyx")


def _reason(text):
    """The tool's last message line (progress lines end in carriage returns)."""
    lines = [line.strip() for line in text.replace("\r", "\n").split("\n") if line.strip()]
    for line in reversed(lines):
        if line.startswith("tyx"):
            return line
    return lines[-1] if lines else "the tool failed without a message"


def encode_one(source, target, arguments):
    """Runs `tyx encode` for one picture on a worker: (ok, bytes written, reason)."""
    tool = find_tool()
    if not tool:
        return False, 0, "no tyx tool next to the tyx package or on PATH"
    directory = os.path.dirname(target)
    try:
        os.makedirs(directory, exist_ok=True)
        fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".",
                                         suffix=".part", dir=directory)
        os.close(fd)
    except OSError as error:
        return False, 0, "cannot write to %s: %s" % (directory, error.strerror)
    try:
        run = subprocess.run([tool, "encode", source, temporary] + list(arguments),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, errors="replace")
        if run.returncode != 0:
            return False, 0, _reason(run.stderr or run.stdout)
        size = os.path.getsize(temporary)
        # mkstemp makes the file for its owner alone: give it the mode any new file gets.
        os.chmod(temporary, 0o666 & ~_UMASK)
        os.replace(temporary, target)
        temporary = None
        return True, size, ""
    except OSError as error:
        return False, 0, str(error)
    finally:
        if temporary is not None:
            try:
                os.unlink(temporary)
            except OSError:
                pass


def is_done(source, target):
    """Whether target holds the finished encoding of source: newer, and whole."""
    try:
        if os.stat(target).st_mtime < os.stat(source).st_mtime:
            return False
        with open(target, "rb") as f:
            data = f.read()
    except OSError:
        return False
    import tyx  # the native module only where the client runs
    try:
        tyx.info(data)
    except tyx.Error:
        return False
    return True


def pictures(source_root, target_root):
    """(relative name, source, target) of every picture under source_root, sorted, the folder
    of the outputs left out when it lies inside."""
    found = []
    target_real = os.path.realpath(target_root)
    for folder, folders, files in os.walk(source_root):
        folders[:] = sorted(d for d in folders
                            if os.path.realpath(os.path.join(folder, d)) != target_real)
        for name in sorted(files):
            if os.path.splitext(name)[1].lower() not in PICTURE_EXTENSIONS:
                continue
            source = os.path.join(folder, name)
            relative = os.path.relpath(source, source_root)
            target = os.path.join(target_root, os.path.splitext(relative)[0] + ".tyx")
            found.append((relative, source, target))
    return found


def _range(low, high, kind):
    def check(text):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError("not a number: %s" % text)
        if not low <= value <= high:
            raise argparse.ArgumentTypeError("%s is not within %s..%s" % (text, low, high))
        return value
    return check


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m tyx.batch",
        description="Encodes every picture under SRC into DST/same/relative/name.tyx with "
                    "`tyx encode`, on a Dask distributed cluster.")
    parser.add_argument("source", metavar="SRC", help="folder of pictures")
    parser.add_argument("target", metavar="DST", help="folder of the TYX files")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running Dask scheduler (default: a local cluster)")
    where.add_argument("--workers", metavar="N", type=_range(1, 4096, int),
                       help="workers of the local cluster (default: one a core)")
    tool = parser.add_argument_group("encode options (those of tyx encode)")
    tool.add_argument("--format", choices=("fixed", "adaptive"), default="fixed")
    tool.add_argument("--threads", metavar="N", type=_range(0, 4096, int))
    tool.add_argument("--reference", action="store_true")
    tool.add_argument("--max-memory", metavar="N")
    tool.add_argument("--effort", metavar="E", type=_range(1, 9, int))
    tool.add_argument("--chroma", choices=("420", "444"))
    tool.add_argument("--grey", action="store_true")
    tool.add_argument("--method", choices=("full", "fast", "mc"))
    tool.add_argument("--contrast-bits", type=int, choices=(5, 6))
    tool.add_argument("--brightness-bits", type=int, choices=(7, 8))
    tool.add_argument("--mc-percent", metavar="P", type=_range(10, 100, int))
    tool.add_argument("--seed", metavar="N", type=_range(0, 4294967295, int))
    target = tool.add_mutually_exclusive_group()
    target.add_argument("--quality", metavar="Q", type=_range(0, 100, float))
    target.add_argument("--bpp", metavar="B", type=_range(0.01, 8, float))
    target.add_argument("--psnr", metavar="P", type=_range(10, 99, float))
    args = parser.parse_args(argv)

    fixed = ("method", "contrast_bits", "brightness_bits", "mc_percent", "seed")
    adaptive = ("quality", "bpp", "psnr", "effort", "chroma")
    other = adaptive if args.format == "fixed" else fixed
    if args.format == "fixed" and args.grey:
        parser.error("--grey is not an option of the fixed format")
    for name in other:
        if getattr(args, name) is not None:
            parser.error("--%s is not an option of the %s format"
                         % (name.replace("_", "-"), args.format))
    tool_arguments = ["--format", args.format]
    for name in ("threads", "max_memory") + fixed + adaptive:
        value = getattr(args, name)
        if value is not None:
            tool_arguments += ["--" + name.replace("_", "-"), repr(value)
                               if isinstance(value, float) else str(value)]
    if args.reference:
        tool_arguments.append("--reference")
    if args.grey:
        tool_arguments.append("--grey")
    return args, tool_arguments


class _Progress:
    """A bar on stderr: done / total."""

    def __init__(self, total, stream=sys.stderr):
        self.total, self.done, self.stream = total, 0, stream

    def step(self):
        self.done += 1
        width = 30
        filled = width * self.done // max(self.total, 1)
        self.stream.write("\r[%s%s] %d/%d" % ("#" * filled, "." * (width - filled), self.done,
                                              self.total))
        if self.done == self.total:
            self.stream.write("\n")
        self.stream.flush()


def run(argv=None):
    args, tool_arguments = parse_arguments(argv)
    if not os.path.isdir(args.source):
        print("tyx.batch: %s is not a folder" % args.source, file=sys.stderr)
        return 2
    found = pictures(args.source, args.target)
    todo, skipped, failures = [], [], []
    claimed = {}
    for relative, source, target in found:
        if target in claimed:
            failures.append((relative, "%s is written from %s already"
                             % (os.path.relpath(target, args.target), claimed[target])))
            continue
        claimed[target] = relative
        (skipped if is_done(source, target) else todo).append((relative, source, target))

    started = time.monotonic()
    written, bytes_in, bytes_out = 0, 0, 0
    if todo:
        from distributed import Client, LocalCluster, as_completed
        if args.scheduler:
            client, cluster = Client(args.scheduler), None
        else:
            # Each task waits on its own `tyx encode` process: threads in this process will do.
            cluster = LocalCluster(n_workers=args.workers or os.cpu_count() or 1,
                                   threads_per_worker=1, processes=False,
                                   dashboard_address=None)
            client = Client(cluster)
        try:
            futures = {}
            for relative, source, target in todo:
                future = client.submit(encode_one, os.path.abspath(source),
                                       os.path.abspath(target), tool_arguments, pure=False)
                futures[future] = (relative, source)
            bar = _Progress(len(futures))
            for future in as_completed(futures):
                relative, source = futures[future]
                try:
                    ok, size, reason = future.result()
                except Exception as error:  # a worker lost, or the task could not run
                    ok, size, reason = False, 0, "%s: %s" % (type(error).__name__, error)
                if ok:
                    written += 1
                    bytes_out += size
                    bytes_in += os.path.getsize(source)
                else:
                    failures.append((relative, reason))
                bar.step()
        finally:
            client.close()
            if cluster is not None:
                cluster.close()

    print("pictures: %d; encoded %d, skipped %d (done before), failed %d"
          % (len(found), written, len(skipped), len(failures)))
    print("bytes in: %d, bytes out: %d, in %.1f s" % (bytes_in, bytes_out,
                                                      time.monotonic() - started))
    for relative, reason in sorted(failures):
        print("failed: %s: %s" % (relative, reason))
    return 1 if failures else 0


def main():
    sys.exit(run())


if __name__ == "__main__":
    main()
