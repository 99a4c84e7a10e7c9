"""A private X display for tests that need one: an Xvfb of its own on a
display number that Xvfb picks itself (-displayfd), with no TCP listener.
Nothing of the machine's own session is used or touched."""
import ctypes
import os
import signal
import subprocess

PR_SET_PDEATHSIG = 1


def end_with_parent():
    """Runs in the child: the kernel ends it if the test process dies first."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class XvfbDisplay:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
            pass_fds=(write_end,), preexec_fn=end_with_parent, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as announced:
            number = announced.readline().strip()  # written once the server accepts clients
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
