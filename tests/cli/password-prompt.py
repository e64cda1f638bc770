"""Runs the program on a terminal of its own (a pseudo-terminal) with
--password-file - and types the password as a person would: the prompt must
come, the typing must not be echoed, and Enter must end it (no Ctrl-D). The
answer goes in the moment the prompt shows, as a script's would: a line
typed that early must not be lost.

    password-prompt.py <password> <program> <arguments...>

Prints what the terminal showed; exits with the program's exit code, or 99
when the prompt never came or the password was echoed."""
import os
import pty
import select
import sys
import time


def read_until(fd, wanted, limit_s):
    seen = b""
    end = time.monotonic() + limit_s
    while wanted not in seen and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    return seen


def main():
    password = sys.argv[1].encode()
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(sys.argv[2], sys.argv[2:])
    shown = read_until(fd, b"Password: ", 20)
    if b"Password: " not in shown:
        sys.stdout.write(shown.decode(errors="replace"))
        print("password-prompt: no prompt came")
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        return 99
    os.write(fd, password + b"\n")
    rest = b""
    end = time.monotonic() + 60
    status = None
    while time.monotonic() < end:
        rest += read_until(fd, b"\0", 0.2)
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        sys.stdout.write((shown + rest).decode(errors="replace"))
        print("password-prompt: the program did not end within 60 s")
        return 99
    rest += read_until(fd, b"\0", 0.2)
    sys.stdout.write((shown + rest).decode(errors="replace"))
    if password in rest:
        print("password-prompt: the password was echoed")
        return 99
    return os.waitstatus_to_exitcode(status)


sys.exit(main())
