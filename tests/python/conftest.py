"""What the tests of the installed tyx package share: the tool installed beside it, the test
pictures, and the encoding-time field that alone may differ between two encodes."""

import os
import subprocess

import numpy
import pytest

import tyx
import tyx.batch

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "data")

# Where each TYX version keeps its 16-bit encoding time.
TIME_FIELD = {0: 10, 1: 14, 2: 12, 3: 12, 4: 12}


def without_time(data):
    """The file with its encoding time zeroed, for comparing two encodes (from version 2 on
    with the checksum before it, which covers it)."""
    offset = TIME_FIELD[data[3]]
    start = 10 if data[3] >= 2 else offset
    return data[:start] + bytes(offset + 2 - start) + data[offset + 2:]


def data_file(name):
    return os.path.join(DATA, name)


@pytest.fixture(scope="session")
def tool():
    """The `tyx` tool of the same install (the batch finds it the same way)."""
    path = tyx.batch.find_tool()
    assert path and os.access(path, os.X_OK), "no tyx tool beside the installed package"
    return path


def run_tool(tool, *arguments):
    return subprocess.run([tool] + [str(a) for a in arguments], check=True,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)


def synthetic(height, width, channels=1, seed=1):
    """Smooth shapes and some noise, reproducible."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width]
    base = 128 + 60 * numpy.sin(x / 7.0) * numpy.cos(y / 5.0) + rng.normal(0, 8, (height, width))
    if channels == 1:
        picture = base
    else:
        picture = numpy.stack([base, base[::-1, :] * 0.8 + 20, base[:, ::-1] * 0.6 + 50], axis=2)
    return numpy.clip(picture, 0, 255).astype(numpy.uint8)

