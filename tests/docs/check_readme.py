"""Runs every aeridon command that the README shows, in the README's order, on one simulated M3.

    check_readme.py <README.md> <simulated tool> <machine file>

A line of a fenced code block, or a `code span` in the text, that starts with "aeridon " or
"sudo aeridon " is a command a reader will type (a span with a <placeholder> is a form, not a
command). Each runs as the built tool on the same simulated Mac (one state file, so that
"auto" finds what "set-percent" left), as root when the line says sudo and as an ordinary user
otherwise, with the Mac's own files in a folder of the check's (for "service"). A follow runs
until a SIGTERM a minute in, as a reader's Ctrl-C ends it. Every one must exit 0, and a README
that shows no command at all fails too: the check must check something.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile


def command(text):
    """(as root, the words after "aeridon") for a command, or None."""
    if "<" in text:
        return None
    words = shlex.split(text.strip())
    if words[:1] == ["sudo"] and words[1:2] == ["aeridon"]:
        return (True, words[2:])
    if words[:1] == ["aeridon"] and len(words) > 1:
        return (False, words[1:])
    return None


def commands(readme):
    found = []
    fenced = False
    with open(readme, encoding="utf-8") as text:
        for line in text:
            if line.startswith("```"):
                fenced = not fenced
                continue
            spans = [line] if fenced else re.findall(r"`([^`]+)`", line)
            found += [c for c in map(command, spans) if c]
    return found


def main():
    readme, tool, machine = sys.argv[1:4]
    shown = commands(readme)
    if not shown:
        print("check_readme: the README shows no aeridon command", file=sys.stderr)
        sys.exit(1)
    failed = 0
    with tempfile.TemporaryDirectory() as root:
        for folder in ("Library/LaunchDaemons", "etc/newsyslog.d", "var/log", "usr/local/bin"):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        for folder, _, _ in os.walk(root):
            os.chmod(folder, 0o755)
        with open(os.path.join(root, "usr/local/bin/aeridon"), "w") as tool_file:
            tool_file.write("the tool, as root installed it\n")
        for as_root, args in shown:
            # "> file" sends the output elsewhere; the command is the words before it.
            if ">" in args:
                args = args[: args.index(">")]
            environment = {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "AERIDON_SIM_MACHINE": machine,
                "AERIDON_SIM_STATE": os.path.join(root, "state.json"),
                "AERIDON_SIM_CLOCK": "virtual",
                "AERIDON_SIM_ROOT": root,
                "AERIDON_SIM_EUID": "0" if as_root else "501",
            }
            if args[:1] == ["follow"]:
                environment["AERIDON_SIM_SIGNAL"] = "TERM@60000"
            run = subprocess.run(
                [tool] + args, env=environment, capture_output=True, text=True, timeout=120
            )
            shown_line = ("sudo " if as_root else "") + "aeridon " + " ".join(args)
            if run.returncode != 0:
                failed += 1
                print(f"check_readme: {shown_line} exited {run.returncode}:\n{run.stderr}",
                      file=sys.stderr)
            else:
                print(f"ok: {shown_line}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
