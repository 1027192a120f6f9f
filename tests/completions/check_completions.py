"""Loads each completion script in its own shell and checks what it completes against the tool.

    check_completions.py <completions folder> <simulated tool> <machine file>

The commands are those that "aeridon --help" lists and each command's options those that
"aeridon <command> --help" lists, so that a command or an option added to the command table and
not to a script fails here. For each shell that is installed (bash always; zsh and fish where
they are): the first word completes to every command; each command's "--" to its options;
"service" to its actions and "service install --" to follow's options; "--sensor" to the sensor
groups; and "--fan" to the fans that "aeridon status --json" shows, through an aeridon on the PATH
that runs the simulated tool on the machine file.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile


def help_lines(tool, *args):
    return subprocess.run([tool, *args, "--help"], capture_output=True, text=True).stdout


def listed_after(text, heading):
    """The first word of each entry of a --help section ("Commands:", "Options:")."""
    words = []
    inside = False
    for line in text.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            inside = line == heading
            continue
        match = re.match(r"^  (\S+)", line)
        if inside and match:
            words.append(match.group(1).rstrip(","))
    return words


def expected(tool):
    commands = listed_after(help_lines(tool), "Commands:")
    options = {}
    for command in commands:
        found = [w for w in listed_after(help_lines(tool, command), "Options:") if w.startswith("--")]
        options[command] = sorted(set(found) | {"--help"})
    return commands, options


BASH = r'''
source "$1"
shift
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_aeridon
printf '%s\n' "${COMPREPLY[@]}"
'''

# zsh's completion system needs a terminal; the script's own logic is run with the functions it
# calls standing in, each printing what it would offer.
ZSH = r'''
_describe() { local name=${@[-1]}; for entry in ${(P)name}; do print -r -- ${entry%%:*}; done }
compadd() { [[ $1 == -- ]] && shift; print -rl -- "$@" }
_arguments() {
    local spec
    for spec in "$@"; do
        if [[ $words[CURRENT] == -* && $spec == --* ]]; then
            print -r -- ${spec%%\[*}
        elif [[ $spec == ${words[CURRENT-1]}\[* ]]; then
            local action=${spec##*:}
            if [[ $action == \(*\) ]]; then print -rl -- ${(s: :)${action[2,-2]}}; else $action; fi
        fi
    done
}
source "$1"
shift
words=("$@")
CURRENT=$#words
_aeridon
'''


def complete_bash(script, words):
    run = subprocess.run(["bash", "-c", BASH, "bash", script, *words], capture_output=True, text=True)
    return run.stdout.split()


def complete_zsh(script, words):
    run = subprocess.run(["zsh", "-f", "-c", ZSH, "zsh", script, *words], capture_output=True,
                         text=True)
    return run.stdout.split()


def complete_fish(script, words):
    line = " ".join(words)
    run = subprocess.run(["fish", "--no-config", "-c", f"source {script}; complete -C '{line}'"],
                         capture_output=True, text=True)
    return [entry.split("\t")[0] for entry in run.stdout.splitlines()]


def main():
    folder, tool, machine = sys.argv[1:4]
    commands, options = expected(tool)
    if len(commands) < 8:
        print(f"check_completions: --help lists too few commands: {commands}", file=sys.stderr)
        sys.exit(1)
    shells = [("bash", "aeridon.bash", complete_bash), ("zsh", "_aeridon", complete_zsh),
              ("fish", "aeridon.fish", complete_fish)]
    failures = []
    with tempfile.TemporaryDirectory() as bin_folder:
        shim = os.path.join(bin_folder, "aeridon")
        with open(shim, "w") as file:
            file.write(f"#!/bin/sh\nAERIDON_SIM_MACHINE='{machine}' AERIDON_SIM_CLOCK=virtual "
                       f"exec '{tool}' \"$@\"\n")
        os.chmod(shim, 0o755)
        os.environ["PATH"] = bin_folder + os.pathsep + os.environ["PATH"]
        fans = subprocess.run(["aeridon", "status", "--json"], capture_output=True, text=True)
        fan_numbers = sorted(re.findall(r'"index":(\d+)', fans.stdout))
        checks = [(["aeridon", ""], commands, "the commands")]
        for command in commands:
            if command != "service":
                checks.append((["aeridon", command, "--"], options[command], f"{command}'s options"))
        checks += [
            (["aeridon", "service", ""], ["install", "uninstall", "status"], "service's actions"),
            (["aeridon", "service", "install", "--"],
             [o for o in options["follow"] if o != "--help"], "service install's options"),
            (["aeridon", "follow", "--sensor", ""], ["cpu", "gpu", "hottest"], "the sensors"),
            (["aeridon", "set-percent", "--fan", ""], fan_numbers, "the fans"),
        ]
        ran = 0
        for shell, name, complete in shells:
            if shutil.which(shell) is None:
                print(f"skipped: {shell} is not installed")
                continue
            for words, wanted, what in checks:
                got = sorted(set(w for w in complete(os.path.join(folder, name), words)
                                 if w.startswith(words[-1])))
                missing = sorted(set(wanted) - set(got))
                if missing:
                    failures.append(f"{shell}: {' '.join(words)!r} lacks {what}: {missing} "
                                    f"(it gives {got})")
            ran += 1
            print(f"ok: {shell}")
    for failure in failures:
        print(f"check_completions: {failure}", file=sys.stderr)
    sys.exit(1 if failures or ran == 0 else 0)


if __name__ == "__main__":
    main()
