"""Boots the kernel in QEMU under a time limit and returns the serial log."""

import os
import re
import subprocess
import sys
import time

EXIT_PORT = 0xF4
# isa-debug-exit: a guest write of v exits with (v << 1) | 1.
EXIT_SUCCESS = (0x10 << 1) | 1
EXIT_FAILURE = (0x11 << 1) | 1

# The kernel log prefixes each printed line with its time stamp
# ("[    1.234567] "); checks look at the text after it.
TIME_PREFIX = re.compile(r"^\[\s*\d+\.\d{6}\] ", re.M)


def strip_times(text):
    return TIME_PREFIX.sub("", text)


def qemu_command(kernel, initrd=None, append="", memory="1G", cpu="max", smp=2, extra=()):
    cmd = [
        "qemu-system-x86_64", "-machine", "q35", "-cpu", cpu, "-m", memory,
        "-smp", str(smp), "-nographic", "-no-reboot", "-nic", "none",
        "-device", "isa-debug-exit,iobase=0x%x,iosize=0x04" % EXIT_PORT,
        "-kernel", kernel, "-append", append,
    ]
    if initrd:
        cmd += ["-initrd", initrd]
    cmd += list(extra)
    return cmd


def boot(cmd, log_path, timeout):
    """Runs QEMU; returns (exit status or None on time-out, log text)."""
    os.makedirs(os.path.dirname(os.path.abspath(log_path)), exist_ok=True)
    start = time.monotonic()
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            status = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            status = None
    with open(log_path, "rb") as log:
        text = log.read().decode("utf-8", "replace")
    elapsed = time.monotonic() - start
    sys.stderr.write("qemu: %s after %.1fs, log in %s\n"
                     % ("timed out" if status is None else "exit %d" % status, elapsed, log_path))
    return status, strip_times(text)


def panicked(text):
    return "Kernel panic" in text or "PANIC:" in text
