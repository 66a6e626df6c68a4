# shellcheck shell=bash
# Sourced by the packaging tests: the exposure figure `systemd-analyze
# security` gives a unit file (0 to 10, lower is better), and the most the
# shipped unit may score. The unit scores 1.5; the limit leaves a little room
# for what a newer systemd counts differently.
ExposureLimit=1.7

# exposure_of UNIT_FILE: prints the overall figure, or nothing when the
# analysis fails.
exposure_of() {
    systemd-analyze security --offline=true --no-pager "$1" 2>/dev/null |
        sed -n 's/^.*Overall exposure level for [^:]*: \([0-9][0-9.]*\) .*$/\1/p'
}

# within_exposure_limit FIGURE: whether FIGURE is a number no greater than the limit.
within_exposure_limit() {
    [ -n "$1" ] && awk -v x="$1" -v limit="$ExposureLimit" 'BEGIN { exit !(x + 0 <= limit + 0) }'
}
