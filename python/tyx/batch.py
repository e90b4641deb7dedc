"""Encodes every picture under a folder into TYX files on a Dask distributed cluster.

    python3 -m tyx.batch SRC DST [--scheduler ADDRESS | --workers N] [encode options]

SRC/a/b.jpg becomes DST/a/b.tyx. The encode options and their defaults are those of
`tyx encode` but for the format: the adaptive code unless --format fixed (or an option that
only the fixed grid has) is given. Each picture is encoded by the installed `tyx encode` tool
itself (the one installed with this package, or on PATH, or named by TYX_TOOL), so that the
files equal the tool's but for their encoding time.

Without --scheduler a local cluster runs in this process: one worker a processor this process
may use (or --workers), each encoding one picture at a time on --threads threads (default:
the processors over the workers). It listens on the loopback interface only and has no
dashboard. With --scheduler, the running scheduler's workers do the work; they must see SRC
and DST under the same names and have this package installed.

A picture whose output exists, is newer than the picture and reads as a whole TYX file is
skipped, so that a stopped batch goes on where it stopped. Every output is written to a
partial file beside it (.NAME.tyx.<32 hex digits>.tyx-part) and renamed into place when
complete: a failure writes nothing. Ctrl+C or SIGTERM stops the encoders, removes their
partial files and prints the summary (exit status 130 or 143); a later run also removes the
partial files that a killed worker left. The summary names every failure with its reason; the
exit status is 1 when one failed.
"""

import argparse
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import uuid

# The picture files `tyx encode` reads, by their names' extensions.
PICTURE_EXTENSIONS = {".bmp", ".dib", ".tif", ".tiff", ".png", ".jpg", ".jpeg", ".jpe",
                      ".jfif", ".webp", ".pbm", ".pgm", ".ppm", ".pnm"}

# Partial files: ours, .NAME.<token>.tyx-part beside the target NAME, and the one the tool
# writes for it before renaming it to ours (.<our name>.XXXXXX, six letters or digits).
_PARTIAL_SUFFIX = ".tyx-part"


# Any partial file: ours, .NAME.<token>.tyx-part, or the tool's for ours, .<ours>.XXXXXX.
_PARTIAL = re.compile(r"\.(?P<name>.+)\.[0-9a-f]{32}" + re.escape(_PARTIAL_SUFFIX)
                      + r"(?P<tool>\.[A-Za-z0-9]{6})?\Z", re.DOTALL)


def _partial_of(entry):
    """The target name whose partial file `entry` is, or None."""
    match = _PARTIAL.match(entry)
    if not match:
        return None
    name = match.group("name")
    if match.group("tool"):
        return name[1:] if name.startswith(".") else None
    return name


def partial_path(target):
    """A new partial file's name for target, beside it."""
    folder, name = os.path.split(target)
    return os.path.join(folder, "." + name + "." + uuid.uuid4().hex + _PARTIAL_SUFFIX)


def remove_partials(targets):
    """Removes the partial files of the targets (regular files of the exact pattern alone),
    each folder read once; the number removed."""
    folders = {}
    for target in targets:
        folder, name = os.path.split(target)
        folders.setdefault(folder or ".", set()).add(name)
    removed = 0
    for folder, names in folders.items():
        try:
            entries = list(os.scandir(folder))
        except OSError:
            continue
        for entry in entries:
            if _partial_of(entry.name) in names and entry.is_file(follow_symlinks=False):
                try:
                    os.unlink(entry.path)
                    removed += 1
                except OSError:
                    pass
    return removed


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


def processors():
    """The processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _reason(text):
    """The tool's last message line (progress lines end in carriage returns)."""
    lines = [line.strip() for line in text.replace("\r", "\n").split("\n") if line.strip()]
    for line in reversed(lines):
        if line.startswith("tyx"):
            return line
    return lines[-1] if lines else "the tool failed without a message"


# The encoders running in this process (a worker's), by batch run, so that a stop reaches them.
_lock = threading.Lock()
_running = {}
_stopped = set()

DONE, FAILED, STOPPED = "done", "failed", "stopped"


def _worker_threads():
    """Threads for one encode on a worker of another scheduler: the processors it may use
    over the tasks it runs at once."""
    tasks = 1
    try:
        from distributed import get_worker
        worker = get_worker()
        state = getattr(worker, "state", None)
        tasks = state.nthreads if state is not None else worker.nthreads
    except Exception:  # not on a worker, or another distributed: one task at a time
        pass
    return max(1, processors() // max(1, int(tasks)))


def encode_one(source, target, arguments, run, threads=None):
    """Runs `tyx encode` for one picture on a worker: (DONE, FAILED or STOPPED, bytes written,
    reason). threads None: the worker's processors over its tasks."""
    tool = find_tool()
    if not tool:
        return FAILED, 0, "no tyx tool next to the tyx package or on PATH"
    if threads is None:
        threads = _worker_threads()
    directory = os.path.dirname(target)
    try:
        os.makedirs(directory, exist_ok=True)
    except OSError as error:
        return FAILED, 0, "cannot write to %s: %s" % (directory, error.strerror)
    partial = partial_path(target)
    command = [tool, "encode", source, partial] + list(arguments) + ["--threads", str(threads)]
    try:
        with _lock:
            if run in _stopped:
                return STOPPED, 0, ""
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       text=True, errors="replace")
            _running.setdefault(run, set()).add(process)
        try:
            out, err = process.communicate()
        finally:
            with _lock:
                _running.get(run, set()).discard(process)
        code = process.returncode
        if code != 0:
            # Stopped: by us, or by a Ctrl+C that reached the tool with the batch.
            if run in _stopped or code in (130, 143, -signal.SIGINT, -signal.SIGTERM,
                                           -signal.SIGKILL):
                return STOPPED, 0, ""
            return FAILED, 0, _reason(err or out)
        size = os.path.getsize(partial)
        os.replace(partial, target)
        partial = None
        return DONE, size, ""
    except OSError as error:
        return FAILED, 0, str(error)
    finally:
        if partial is not None:
            _remove_partial(partial)


def _remove_partial(partial):
    """Removes one partial file and the tool's own temporary file for it."""
    folder, name = os.path.split(partial)
    pattern = re.compile(r"\.?" + re.escape(name) + r"(\.[A-Za-z0-9]{6})?\Z")
    try:
        for entry in os.scandir(folder):
            if pattern.match(entry.name) and entry.is_file(follow_symlinks=False):
                os.unlink(entry.path)
    except OSError:
        pass


def stop_run(run, grace=5.0):
    """Stops the encoders of a run in this process (a worker's): SIGINT, on which the tool
    removes its own temporary file, then SIGKILL for one still running after `grace` seconds.
    Tasks of the run that start later do nothing. The number of encoders stopped."""
    with _lock:
        _stopped.add(run)
        processes = list(_running.get(run, ()))
    for process in processes:
        try:
            process.send_signal(signal.SIGINT)
        except OSError:
            pass
    deadline = time.monotonic() + grace
    while any(p.poll() is None for p in processes) and time.monotonic() < deadline:
        time.sleep(0.02)
    for process in processes:
        if process.poll() is None:
            try:
                process.kill()
            except OSError:
                pass
    return len(processes)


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
    # The whole file read (its head alone tells the size): decoded to its grey start, at the
    # smallest size it offers.
    for scale in (0.125, 0.5, 1):
        try:
            tyx.decode(data, passes=0, scale=scale, threads=1, max_pixels=0)
            return True
        except tyx.Error as error:
            if error.status != tyx.Error.UNSUPPORTED_SCALE:
                return False
    return False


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


# The options that belong to one format only, as parse_arguments names them.
_FIXED_OPTIONS = ("method", "contrast_bits", "brightness_bits", "mc_percent", "seed")
_ADAPTIVE_VALUES = ("quality", "bpp", "psnr", "effort", "chroma", "tune", "depth",
                    "alpha_quality")
_ADAPTIVE_FLAGS = ("grey", "lossless")
_ADAPTIVE_OPTIONS = _ADAPTIVE_VALUES + _ADAPTIVE_FLAGS


def make_parser():
    """The command line's parser."""
    parser = argparse.ArgumentParser(
        prog="python3 -m tyx.batch",
        description="Encodes every picture under SRC into DST/same/relative/name.tyx with "
                    "`tyx encode`, on a Dask distributed cluster: a local one (loopback "
                    "only, no dashboard) or a running scheduler's. Pictures already done "
                    "are skipped; Ctrl+C stops the run and removes its partial files.")
    parser.add_argument("source", metavar="SRC", help="folder of pictures (searched with its "
                        "subfolders)")
    parser.add_argument("target", metavar="DST", help="folder of the TYX files, made where "
                        "missing")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running Dask scheduler, e.g. tcp://host:8786 (default: a "
                            "local cluster in this process)")
    where.add_argument("--workers", metavar="N", type=_range(1, 4096, int),
                       help="workers of the local cluster, each encoding one picture at a "
                            "time (default: one a processor this process may use, %d)"
                            % processors())
    parser.add_argument("--threads", metavar="N", type=_range(0, 1024, int),
                        help="threads of each picture's encode, 0 for every processor "
                             "(default: the processors over the workers, at least 1; with "
                             "--scheduler, a worker's processors over its threads)")
    tool = parser.add_argument_group(
        "encode options (those of tyx encode; an option of one format alone selects it)")
    tool.add_argument("--format", choices=("fixed", "adaptive"),
                      help="the adaptive code, grey or colour (default), or the fixed 8 x 8 "
                           "grid of grey")
    tool.add_argument("--reference", action="store_true",
                      help="run the plain reference encoder: slow, same files")
    tool.add_argument("--strip", action="store_true",
                      help="keep no metadata (colour profile, EXIF, XMP); the fixed grid keeps "
                           "none")
    tool.add_argument("--max-memory", metavar="N",
                      help="refuse a picture whose encode would take more than N bytes (K, "
                           "M, G: powers of 1024; 0 for no limit; default 4G)")
    adaptive = parser.add_argument_group("adaptive format")
    target = adaptive.add_mutually_exclusive_group()
    target.add_argument("--quality", metavar="Q", type=_range(0, 100, float),
                        help="quality from 0 to 100 (default 75)")
    target.add_argument("--bpp", metavar="B", type=_range(0.01, 8, float),
                        help="the largest file of at most B bits per pixel, 0.01 to 8")
    target.add_argument("--psnr", metavar="P", type=_range(10, 99, float),
                        help="the smallest file whose decode reaches P dB, 10 to 99")
    adaptive.add_argument("--effort", metavar="E", type=_range(1, 9, int),
                          help="1 (quickest) to 9 (most thorough; default 5)")
    adaptive.add_argument("--chroma", choices=("420", "444"),
                          help="colour: chroma at half resolution each way (default) or at "
                               "full resolution")
    adaptive.add_argument("--tune", choices=("perceptual", "psnr"),
                          help="what the encoder's choices aim at: what eyes see (default) or "
                               "the PSNR alone")
    adaptive.add_argument("--grey", action="store_true", default=None,
                          help="code a colour picture's luma only")
    adaptive.add_argument("--lossless", action="store_true", default=None,
                          help="code every picture exactly: grey, colour, alpha, every depth")
    adaptive.add_argument("--depth", type=int, choices=(8, 10, 12),
                          help="bits a sample in the file (default: the picture's, at most "
                               "12)")
    adaptive.add_argument("--alpha-quality", metavar="Q", type=_range(0, 100, int),
                          help="quality of an alpha plane, 1 to 99 (default 100: lossless)")

    fixed = parser.add_argument_group("fixed format")
    fixed.add_argument("--method", choices=("full", "fast", "mc"),
                       help="full search (default), the search among blocks of the same "
                            "class, or Monte-Carlo")
    fixed.add_argument("--contrast-bits", type=int, choices=(5, 6),
                       help="bits of a contrast code (default 5)")
    fixed.add_argument("--brightness-bits", type=int, choices=(7, 8),
                       help="bits of a brightness code (default 7)")
    fixed.add_argument("--mc-percent", metavar="P", type=_range(10, 100, int),
                       help="mc: draw P percent of the domain positions (default 10)")
    fixed.add_argument("--seed", metavar="N", type=_range(0, 4294967295, int),
                       help="mc: seed of the generator (default: the time)")
    return parser


def parse_arguments(argv):
    """(arguments, the tool's encode arguments but --threads, the threads of one encode or
    None for the worker's own share)."""
    parser = make_parser()
    args = parser.parse_args(argv)

    def given(names):
        return [name for name in names if getattr(args, name) is not None]

    fixed_given, adaptive_given = given(_FIXED_OPTIONS), given(_ADAPTIVE_OPTIONS)
    if args.format is None:
        if fixed_given and adaptive_given:
            parser.error("--%s and --%s belong to different formats"
                         % (fixed_given[0].replace("_", "-"),
                            adaptive_given[0].replace("_", "-")))
        args.format = "fixed" if fixed_given else "adaptive"
    other = adaptive_given if args.format == "fixed" else fixed_given
    if other:
        parser.error("--%s is not an option of the %s format"
                     % (other[0].replace("_", "-"), args.format))
    tool_arguments = ["--format", args.format]
    for name in ("max_memory",) + _FIXED_OPTIONS + _ADAPTIVE_VALUES:
        value = getattr(args, name)
        if value is not None:
            tool_arguments += ["--" + name.replace("_", "-"), repr(value)
                               if isinstance(value, float) else str(value)]
    if args.reference:
        tool_arguments.append("--reference")
    for name in _ADAPTIVE_FLAGS + ("strip",):
        if getattr(args, name):
            tool_arguments.append("--" + name)
    if not args.scheduler and args.workers is None:
        args.workers = processors()
    if args.threads is not None:
        threads = args.threads
    elif args.scheduler:
        threads = None
    else:
        threads = max(1, processors() // args.workers)
    return args, tool_arguments, threads


def local_cluster(workers):
    """A cluster of `workers` workers in this process, one task each: its parts talk in
    memory, and the web servers that each part starts (their routes alone, no dashboard)
    listen on the loopback interface."""
    from distributed import Scheduler, SpecCluster, Worker
    loopback = {"dashboard": False, "dashboard_address": "127.0.0.1:0"}
    return SpecCluster(
        scheduler={"cls": Scheduler, "options": dict(loopback, protocol="inproc://", port=0)},
        workers={i: {"cls": Worker, "options": dict(loopback, protocol="inproc://",
                                                    nthreads=1)}
                 for i in range(workers)},
        silence_logs=40)  # logging.ERROR


def _size_text(size):
    for unit in ("B", "kB", "MB", "GB"):
        if size < 1000 or unit == "GB":
            return ("%d %s" if unit == "B" else "%.1f %s") % (size, unit)
        size /= 1000.0


def _time_text(seconds):
    seconds = int(round(seconds))
    if seconds >= 3600:
        return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
    return "%d:%02d" % (seconds // 60, seconds % 60)


class Progress:
    """The bar on stderr: files done of all, their bytes of all, the time left and the last
    file done. On a terminal one line drawn again; elsewhere (a log) one line a file."""

    def __init__(self, files, size, stream=None, clock=time.monotonic):
        self.files, self.size = files, size
        self.done, self.done_size = 0, 0
        self.stream = stream if stream is not None else sys.stderr
        self.clock = clock
        self.started = clock()
        self.terminal = hasattr(self.stream, "isatty") and self.stream.isatty()
        self.drawn = False

    def line(self, name):
        width = 20
        filled = width * self.done // max(self.files, 1)
        elapsed = self.clock() - self.started
        if self.done_size > 0 and self.done < self.files:
            left = elapsed * (self.size - self.done_size) / self.done_size
            left = "about %s left" % _time_text(left)
        elif self.done == self.files:
            left = "%s in all" % _time_text(elapsed)
        else:
            left = "time left unknown"
        return "[%s%s] %d/%d files, %s of %s, %s: %s" % (
            "#" * filled, "." * (width - filled), self.done, self.files,
            _size_text(self.done_size), _size_text(self.size), left, name)

    def step(self, name, size):
        self.done += 1
        self.done_size += size
        text = self.line(name)
        if self.terminal:
            columns = shutil.get_terminal_size().columns
            self.stream.write("\r" + text[:columns - 1] + "\x1b[K")
            self.drawn = True
            if self.done == self.files:
                self.end()
        else:
            self.stream.write(text + "\n")
        self.stream.flush()

    def end(self):
        """Ends a bar drawn on a terminal with its line."""
        if self.drawn:
            self.stream.write("\n")
            self.stream.flush()
            self.drawn = False


class _Stop:
    """SIGINT and SIGTERM while the batch runs: noted, for the loop to stop at its next
    look."""

    def __init__(self):
        self.signal = None
        self.event = threading.Event()
        self.previous = {}

    def __enter__(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            # One ignored when the batch started (a background job's SIGINT) stays ignored.
            if signal.getsignal(number) != signal.SIG_IGN:
                self.previous[number] = signal.signal(number, self.note)
        return self

    def __exit__(self, *exc):
        for number, handler in self.previous.items():
            signal.signal(number, handler)

    def note(self, number, frame):
        if self.signal is None:
            self.signal = number
        self.event.set()


def _file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


class _Unreachable(Exception):
    pass


def _encode_all(args, todo, tool_arguments, threads, stop, counts, failures):
    """Runs the pictures of todo on the cluster until all are done or a stop comes."""
    from distributed import Client
    if args.scheduler:
        try:
            client, cluster = Client(args.scheduler, timeout=30), None
        except (OSError, ValueError) as error:  # unreachable, or not an address
            raise _Unreachable("cannot reach the scheduler %s: %s" % (args.scheduler, error))
    else:
        cluster = local_cluster(args.workers)
        client = Client(cluster)
    run = uuid.uuid4().hex
    futures = {}
    try:
        if stop.event.is_set():
            return
        finished = queue.Queue()
        for relative, source, target in todo:
            future = client.submit(encode_one, os.path.abspath(source),
                                   os.path.abspath(target), tool_arguments, run, threads,
                                   pure=False)
            futures[future] = (relative, source, target)
            future.add_done_callback(finished.put)
        bar = Progress(len(futures), sum(_file_size(source) for _, source, _ in todo))
        left = len(futures)
        while left and not stop.event.is_set():
            try:
                future = finished.get(timeout=0.2)
            except queue.Empty:
                continue
            left -= 1
            relative, source, target = futures.pop(future)
            try:
                state, size, reason = future.result()
            except Exception as error:  # a worker lost, or the task could not run
                state, size, reason = FAILED, 0, "%s: %s" % (type(error).__name__, error)
            if state == DONE:
                counts["encoded"] += 1
                counts["bytes out"] += size
                counts["bytes in"] += _file_size(source)
            elif state == STOPPED and not stop.event.is_set():
                failures.append((relative, "tyx encode was stopped by a signal"))
            elif state == FAILED:
                failures.append((relative, reason))
            bar.step(relative, _file_size(source))
        bar.end()
        if futures:
            # Stopped: nothing more starts, and the running encoders are stopped.
            for step in (lambda: client.cancel(list(futures)),
                         lambda: client.run(stop_run, run) if args.scheduler else None):
                try:
                    step()
                except Exception:  # a scheduler gone: its workers' encoders are out of reach
                    pass
            if not args.scheduler:
                stop_run(run)  # the local workers are threads of this process
    finally:
        try:
            client.close(timeout=10)
        finally:
            if cluster is not None:
                cluster.close(timeout=10)
        # The partial files of a stopped run, where a worker left one.
        remove_partials(target for _, _, target in futures.values())


def run(argv=None):
    args, tool_arguments, threads = parse_arguments(argv)
    if not os.path.isdir(args.source):
        print("tyx.batch: %s is not a folder" % args.source, file=sys.stderr)
        return 2
    started = time.monotonic()
    counts = {"encoded": 0, "bytes in": 0, "bytes out": 0, "stopped": 0}
    failures = []
    with _Stop() as stop:
        found = pictures(args.source, args.target)
        todo, skipped = [], []
        claimed = {}
        for relative, source, target in found:
            if target in claimed:
                failures.append((relative, "%s is written from %s already"
                                 % (os.path.relpath(target, args.target), claimed[target])))
                continue
            claimed[target] = relative
            (skipped if is_done(source, target) else todo).append((relative, source, target))
        remove_partials(claimed)  # what an earlier run's killed worker left
        if todo and not stop.event.is_set():
            try:
                _encode_all(args, todo, tool_arguments, threads, stop, counts, failures)
            except _Unreachable as error:
                print("tyx.batch: %s" % error, file=sys.stderr)
                return 1
        if stop.signal is not None:
            failed = {relative for relative, _ in failures}
            counts["stopped"] = sum(1 for relative, _, _ in todo if relative not in failed) - \
                counts["encoded"]

        print("pictures: %d; encoded %d, skipped %d (done before), failed %d"
              % (len(found), counts["encoded"], len(skipped), len(failures)))
        print("bytes in: %d, bytes out: %d, in %.1f s"
              % (counts["bytes in"], counts["bytes out"], time.monotonic() - started))
        for relative, reason in sorted(failures):
            print("failed: %s: %s" % (relative, reason))
        if stop.signal is not None and counts["stopped"]:
            name = "SIGINT" if stop.signal == signal.SIGINT else "SIGTERM"
            print("stopped by %s: %d pictures not encoded" % (name, counts["stopped"]))
            return 128 + stop.signal
    return 1 if failures else 0


def main():
    sys.exit(run())


if __name__ == "__main__":
    # Run as tyx.batch, not as __main__: the workers find the tasks' functions by that name.
    from tyx.batch import main as _main
    _main()
