"""Checks the launchd property list that runs aeridon follow as a system daemon.

    check_property_list.py <plist> <simulated tool> <machine file> <installed bin folder>

The list must parse as an XML property list with the keys launchd needs, name the installed
tool, and hand it arguments that follow accepts: the simulated tool, run with them on the
machine file under the virtual clock and stopped with SIGTERM as launchctl bootout stops it,
must give the fans back and exit 0, which KeepAlive's SuccessfulExit=false then leaves alone.
It must also pass --timestamps, so that every line in the log says when it was written.
"""

import os
import plistlib
import re
import subprocess
import sys


def fail(message):
    print(f"check_property_list: {message}", file=sys.stderr)
    sys.exit(1)


def main():
    plist_path, tool, machine, bin_folder = sys.argv[1:5]
    with open(plist_path, "rb") as file:
        try:
            plist = plistlib.load(file, fmt=plistlib.FMT_XML)
        except Exception as error:  # plistlib raises several kinds for malformed input
            fail(f"{plist_path} is not a well-formed property list: {error}")

    expected_types = {
        "Label": str,
        "ProgramArguments": list,
        "RunAtLoad": bool,
        "KeepAlive": dict,
        "ThrottleInterval": int,
        "StandardErrorPath": str,
    }
    for key, kind in expected_types.items():
        if not isinstance(plist.get(key), kind):
            fail(f"{key} must be a {kind.__name__}, not {plist.get(key)!r}")
    if plist["Label"] != os.path.basename(plist_path).removesuffix(".plist"):
        fail(f"the label {plist['Label']!r} must name the file")
    if plist["KeepAlive"] != {"SuccessfulExit": False}:
        fail("KeepAlive must start the daemon again only after a failure")

    arguments = plist["ProgramArguments"]
    if not all(isinstance(argument, str) for argument in arguments):
        fail("every program argument must be a string")
    if arguments[0] != os.path.join(bin_folder, "aeridon") or arguments[1] != "follow":
        fail(f"the daemon must run {bin_folder}/aeridon follow, not {arguments[:2]}")

    if "--timestamps" not in arguments[2:]:
        fail("the daemon's lines must carry their time: pass --timestamps")

    environment = dict(os.environ)
    environment.update(
        {
            "AERIDON_SIM_MACHINE": machine,
            "AERIDON_SIM_CLOCK": "virtual",
            "AERIDON_SIM_SIGNAL": "TERM@60000",
        }
    )
    run = subprocess.run(
        [tool] + arguments[1:],
        env=environment,
        capture_output=True,
        text=True,
        timeout=60,
    )
    # Each line: the local time in RFC 3339 with milliseconds and the offset, and a space.
    stamp = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d ")
    lines = run.stderr.splitlines()
    for line in lines:
        if not stamp.match(line):
            fail(f"a line of the daemon's log without its time: {line!r}")
    last_line = stamp.sub("", lines[-1], count=1) if lines else ""
    if run.returncode != 0 or last_line != (
        "aeridon: follow stopped, fans returned to automatic control"
    ):
        fail(f"the daemon's run ended with status {run.returncode}:\n{run.stderr}")


if __name__ == "__main__":
    main()
