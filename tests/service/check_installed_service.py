"""Checks the property list that "aeridon service install" writes, as launchd would read it.

    check_installed_service.py <simulated tool> <machine file> [<follow arguments>...]

On a simulated Mac whose files lie in a new folder, the tool installs the service with the
arguments given (none: its defaults); the list it wrote must then pass check_property_list.py, as
the shipped one does: well formed, the keys launchd needs, the tool at /usr/local/bin/aeridon,
and arguments that run follow until launchctl bootout's SIGTERM gives the fans back.
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_property_list  # noqa: E402


def main():
    tool, machine = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as root:
        for folder in ("Library/LaunchDaemons", "etc/newsyslog.d", "var/log", "usr/local/bin"):
            os.makedirs(os.path.join(root, folder), mode=0o755, exist_ok=True)
        for folder, _, _ in os.walk(root):
            os.chmod(folder, 0o755)
        with open(os.path.join(root, "usr/local/bin/aeridon"), "w") as tool_file:
            tool_file.write("the tool, as root installed it\n")
        environment = dict(os.environ)
        environment.update(
            {
                "AERIDON_SIM_MACHINE": machine,
                "AERIDON_SIM_CLOCK": "virtual",
                "AERIDON_SIM_ROOT": root,
                "AERIDON_SIM_EUID": "0",
            }
        )
        run = subprocess.run(
            [tool, "service", "install"] + sys.argv[3:],
            env=environment,
            capture_output=True,
            text=True,
            timeout=60,
        )
        if run.returncode != 0:
            check_property_list.fail(f"service install failed:\n{run.stderr}")
        plist = os.path.join(root, "Library/LaunchDaemons/org.aeridon.follow.plist")
        sys.argv = [sys.argv[0], plist, tool, machine, "/usr/local/bin"]
        check_property_list.main()


if __name__ == "__main__":
    main()
