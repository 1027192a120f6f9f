"""Checks that scripts/plot-follow draws a PNG from each record it reads.

    check_plot_follow.py <plot-follow> <simulated tool> <machine file> <status fixture> <folder>

It records a follow --json run of the simulated tool (a load step, a wake, a turn to and from
the system under --auto-below, and a stop), as a service's log would hold it, and draws it; then
draws the status --watch --json documents of the fixture. Each picture must be a PNG of a
sensible size. Run with the Python that has matplotlib.
"""

import os
import subprocess
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def fail(message):
    print(f"check_plot_follow: {message}", file=sys.stderr)
    sys.exit(1)


def draw(plotter, records, picture):
    if os.path.exists(picture):
        os.remove(picture)
    run = subprocess.run(
        [sys.executable, plotter, records, picture], capture_output=True, text=True, timeout=120
    )
    if run.returncode != 0:
        fail(f"plot-follow {records} failed with status {run.returncode}:\n{run.stderr}")
    with open(picture, "rb") as file:
        content = file.read()
    if not content.startswith(PNG_SIGNATURE) or len(content) < 10_000:
        fail(f"{picture} is not a picture ({len(content)} bytes)")


def main():
    plotter, tool, machine, status_fixture, folder = sys.argv[1:6]
    os.makedirs(folder, exist_ok=True)
    records = os.path.join(folder, "follow.jsonl")
    environment = {
        "AERIDON_SIM_MACHINE": machine,
        "AERIDON_SIM_CLOCK": "virtual",
        "AERIDON_SIM_WALL_CLOCK": "2026-12-17T03:00:00+01:00",
        "AERIDON_SIM_LOAD": "5@0,40@60000,5@240000",
        "AERIDON_SIM_EVENT": "wake@120000",
        "AERIDON_SIM_SIGNAL": "TERM@480000",
    }
    with open(records, "w", encoding="utf-8") as out:
        run = subprocess.run(
            [tool, "follow", "50:0,70:40,85:100", "--auto-below", "55", "--json"],
            env=environment,
            stdout=out,
            stderr=subprocess.PIPE,
            text=True,
            timeout=120,
        )
    if run.returncode != 0:
        fail(f"follow --json ended with status {run.returncode}:\n{run.stderr}")
    with open(records, encoding="utf-8") as file:
        text = file.read()
    for event in ('"event": "taken"', '"event": "taken_back"', '"state": "system"'):
        if event not in text:
            fail(f"the recorded run has no {event}, so it shows less than it should:\n{text}")
    draw(plotter, records, os.path.join(folder, "follow.png"))
    draw(plotter, status_fixture, os.path.join(folder, "status.png"))

    # A file without a reading is refused, with a message and no picture.
    empty = os.path.join(folder, "events.jsonl")
    with open(empty, "w", encoding="utf-8") as file:
        file.write('{"time": "2026-12-17T03:00:00.000+01:00", "event": "no_sensor", "status": 1}\n')
    picture = os.path.join(folder, "none.png")
    run = subprocess.run([sys.executable, plotter, empty, picture], capture_output=True, text=True)
    if run.returncode == 0 or os.path.exists(picture) or "holds no reading" not in run.stderr:
        fail(f"a file of events alone must be refused: {run.returncode} {run.stderr!r}")


if __name__ == "__main__":
    main()
