"""A write that fails part way leaves nothing of itself: no temporary beside the chart, an
existing chart as it was, with its mode."""
import os
import resource
import signal
import subprocess
import sys

# The module in a process of its own, whose file size limit fails the write (EFBIG, as a
# full disk fails it with ENOSPC).
WRITE = """
import sys
import numpy as np
import bsbchart
image = np.zeros((300, 400, 3), np.uint8)
image[:, ::2] = 200
try:
    bsbchart.write(sys.argv[1], image, bounds=(10.2, 20.0, 10.0, 20.2))
except OSError as failure:
    print(failure)
    sys.exit(3)
"""


def small_files():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


def test_a_failed_write_leaves_no_temporary_and_the_old_chart(tmp_path):
    out = tmp_path / "c.kap"
    for existing in (False, True):
        if existing:
            out.write_bytes(b"yesterday's chart")
            os.chmod(out, 0o600)
        r = subprocess.run([sys.executable, "-c", WRITE, str(out)], preexec_fn=small_files, capture_output=True,
                           text=True, check=False)
        assert r.returncode == 3, r.stderr
        assert r.stdout == f"{out}: File too large\n"
        assert os.listdir(tmp_path) == (["c.kap"] if existing else [])
        if existing:
            assert out.read_bytes() == b"yesterday's chart"
            assert os.stat(out).st_mode & 0o777 == 0o600
