# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by deps.sh: apt_get, apt-get that waits (up to 5 minutes, and
# says so) while another package manager holds apt's locks, instead of
# failing at once with status 100.
#
# apt's locks are POSIX record locks (fcntl), which flock(1) neither takes
# nor sees: lslocks lists them. apt-get install waits for the dpkg locks
# itself when told to (DPkg::Lock::Timeout), but apt-get update does not
# wait for the package lists' lock at all; so the locks are waited for
# here, and a command that failed while one was held runs again.

apt_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
           /var/cache/apt/archives/lock)
apt_wait_seconds=${TELLVANE_APT_WAIT:-300}

# "COMMAND (pid N) holds PATH" for the first of apt's locks that a process
# holds; nothing when none is held (or lslocks cannot tell).
apt_lock_holder() {
    lslocks --noheadings --raw --output PID,COMMAND,PATH 2>/dev/null |
        awk -v locks="${apt_locks[*]}" '
            BEGIN { n = split(locks, l, " "); for (k = 1; k <= n; k++) held[l[k]] = 1 }
            ($3 in held) { print $2 " (pid " $1 ") holds " $3; exit }'
}

# Waits until no process holds one of apt's locks, or until the wait's end
# (seconds since the epoch); false, after saying so, when it came first.
apt_wait_for_locks() {
    local until=$1 holder said=
    while holder=$(apt_lock_holder) && [ -n "$holder" ]; do
        if [ -z "$said" ]; then
            echo "Another package manager is at work: $holder; waiting up to $((apt_wait_seconds / 60)) minutes for it" >&2
            said=1
        fi
        if [ "$(date +%s)" -ge "$until" ]; then
            echo "Gave up waiting: $holder still" >&2
            return 1
        fi
        sleep 1
    done
    [ -z "$said" ] || echo "The package manager's locks are free again" >&2
}

# apt-get with its arguments, once the locks are free; run again when it
# failed while another package manager took a lock meanwhile.
apt_get() {
    local until=$(($(date +%s) + apt_wait_seconds)) status
    while :; do
        apt_wait_for_locks "$until" || return 100
        status=0
        local left=$((until - $(date +%s)))
        [ "$left" -ge 1 ] || left=1
        apt-get -o DPkg::Lock::Timeout="$left" "$@" || status=$?
        [ "$status" -ne 0 ] && [ -n "$(apt_lock_holder)" ] && [ "$(date +%s)" -lt "$until" ] ||
            return "$status"
    done
}
