#!/usr/bin/env python3
"""Runs a command in the current mount namespace after hiding files and folders from it.

Meant to be started by `unshare --mount` (or `unshare --map-root-user --mount`), so that what it
mounts is seen by the command alone and is gone when the command ends:

  isolate.py --hide-list FILE --empty FOLDER --bind SOURCE TARGET -- COMMAND [ARG...]

--hide-list  a file naming one file a line; /dev/null is bound over each, so it reads as empty
--empty      an empty tmpfs is mounted over the folder (repeatable)
--bind       SOURCE is bound over TARGET (repeatable)

Every mount is made by this one process with the mount system call: a mount(8) started after a
library it loads (libselinux's pcre2, say) was hidden could not start. Exit status 3 with a
message on stderr when a mount is refused; otherwise the command's own (it replaces this process).
"""

import argparse
import ctypes
import os
import sys

MS_BIND = 4096

libc = ctypes.CDLL("libc.so.6", use_errno=True)


def mount(source, target, fstype, flags):
    if libc.mount(source.encode(), target.encode(), fstype.encode() if fstype else None,
                  flags, None) != 0:
        err = ctypes.get_errno()
        sys.stderr.write(f"isolate: mounting over {target} is not permitted here: "
                         f"{os.strerror(err)}\n")
        sys.exit(3)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hide-list", required=True)
    parser.add_argument("--empty", action="append", default=[])
    parser.add_argument("--bind", nargs=2, action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    with open(args.hide_list) as listing:
        hidden = [line.strip() for line in listing if line.strip()]
    for path in hidden:
        mount("/dev/null", path, None, MS_BIND)
    for folder in args.empty:
        mount("tmpfs", folder, "tmpfs", 0)
    for source, target in args.bind:
        mount(source, target, None, MS_BIND)

    # Only what the mounts really changed counts: each is read back before the command starts.
    for path in hidden:
        if os.stat(path).st_size != 0:
            sys.stderr.write(f"isolate: {path} is still readable after the mount\n")
            sys.exit(3)
    for folder in args.empty:
        if os.listdir(folder):
            sys.stderr.write(f"isolate: {folder} is not empty after the mount\n")
            sys.exit(3)
    for source, target in args.bind:
        if sorted(os.listdir(source)) != sorted(os.listdir(target)):
            sys.stderr.write(f"isolate: {target} does not show {source} after the mount\n")
            sys.exit(3)

    os.execvp(command[0], command)


if __name__ == "__main__":
    main()
