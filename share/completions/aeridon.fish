# fish completion for aeridon: the commands, each command's options, the fans by the numbers
# "aeridon status --json" gives them, and the sensor groups.

function __aeridon_fans
    aeridon status --json 2>/dev/null | string match -r -a -g '"index":(\d+)'
end

set -l commands set-percent set-rpm auto status keys doctor follow service

complete -c aeridon -f
complete -c aeridon -n "not __fish_seen_subcommand_from $commands" -a set-percent -d 'every fan at a share of its range'
complete -c aeridon -n "not __fish_seen_subcommand_from $commands" -a set-rpm -d 'every fan at a speed'
complete -c aeridon -n "not __fish_seen_subcommand_from $commands" -a auto -d 'fans back to the system'
complete -c aeridon -n "not __fish_seen_subcommand_from $commands" -a status -d 'fans and sensors'
complete -c aeridon -n "not __fish_seen_subcommand_from $commands" -a keys -d 'every SMC key'
complete -c aeridon -n "not __fish_seen_subcommand_from $commands" -a doctor -d 'what Aeridon finds'
complete -c aeridon -n "not __fish_seen_subcommand_from $commands" -a follow -d 'fans on a temperature curve'
complete -c aeridon -n "not __fish_seen_subcommand_from $commands" -a service -d 'follow as a launchd service'
complete -c aeridon -n "not __fish_seen_subcommand_from $commands" -l version -d 'the version'
complete -c aeridon -l help -d 'help'

complete -c aeridon -n '__fish_seen_subcommand_from set-percent set-rpm auto status follow install' -l fan -x -a '(__aeridon_fans)' -d 'only these fans'
complete -c aeridon -n '__fish_seen_subcommand_from status keys follow install' -l json -d 'JSON'
complete -c aeridon -n '__fish_seen_subcommand_from status' -l watch -x -d 'again every few seconds'
complete -c aeridon -n '__fish_seen_subcommand_from follow install' -l target -x -d 'the temperature to hold, in place of the curve'
complete -c aeridon -n '__fish_seen_subcommand_from follow install' -l sensor -x -a 'cpu gpu hottest' -d 'what the fans follow'
complete -c aeridon -n '__fish_seen_subcommand_from follow install' -l interval -x -d 'seconds between readings'
complete -c aeridon -n '__fish_seen_subcommand_from follow install' -l hysteresis -x -d 'degrees on the way down'
complete -c aeridon -n '__fish_seen_subcommand_from follow install' -l auto-below -x -d 'the system below this'
complete -c aeridon -n '__fish_seen_subcommand_from follow install' -l timestamps -d 'the time on every line'
complete -c aeridon -n '__fish_seen_subcommand_from service; and not __fish_seen_subcommand_from install uninstall status' -a 'install uninstall status'
