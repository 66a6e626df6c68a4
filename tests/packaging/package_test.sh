#!/bin/bash
# Builds the Debian package, installs it on this machine, checks what it put
# where, runs the installed program and purges it again.
# Usage: package_test.sh BUILD_DIR
set -u
build=$1
pkg=morvane-log-forwarder
failures=0
check() {  # check DESCRIPTION COMMAND...
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
# owned PATH OWNER:GROUP MODE: whether PATH has that owner, group and mode.
owned() { test "$(stat -c %U:%G:%a "$1" 2>/dev/null)" = "$2:$3"; }
. "$(dirname "$0")/exposure.sh"

# Exit status 77 tells CTest the test was skipped.
if [ "${MLF_PACKAGE_TEST:-}" != 1 ]; then
    echo "skipped: this test installs and purges $pkg on this machine; set MLF_PACKAGE_TEST=1 to run it"; exit 77
fi
if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null; then
    echo "skipped: installing a package needs root and dpkg"; exit 77
fi
if dpkg -s "$pkg" >/dev/null 2>&1; then
    echo "skipped: $pkg is already installed on this machine; not touching it"; exit 77
fi

out=$(mktemp -d)
trap 'dpkg --purge "$pkg" >/dev/null 2>&1; rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/${pkg}_*.deb) || exit 1

control=$(dpkg-deb -f "$deb")
echo "$control"
check "depends are computed and name the libraries loaded at run time" \
    grep -Eq '^Depends: .*libcurl4.*libssl3.*libc6' <<<"$control"
check "recommends logrotate and vector" grep -q '^Recommends: logrotate, vector$' <<<"$control"
contents=$(dpkg-deb -c "$deb")
check "no placeholder files" bash -c "! grep -q '/\.keep\$' <<<\"\$1\"" _ "$contents"
check "carries its copyright" grep -q ' \./usr/share/doc/'$pkg'/copyright$' <<<"$contents"
check "carries its changelog" grep -q ' \./usr/share/doc/'$pkg'/changelog\.Debian\.gz$' <<<"$contents"
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/$pkg/changelog.Debian.gz | gzip -dc |
                    sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')
check "the changelog's newest entry is the package's version ($version)" test "$changelog_version" = "$version"

# lintian's findings are shown; an error fails the test. Installed here if
# missing, as a fresh machine lacks it.
if ! command -v lintian >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends lintian >/dev/null ||
        { echo "FAILED: installing lintian"; exit 1; }
fi
# lintian leaves its scratch files in TMPDIR: here, inside what the test removes.
mkdir -p "$out/lintian-tmp"
findings=$(TMPDIR="$out/lintian-tmp" lintian --allow-root "$deb" 2>&1)
echo "$findings"
check "lintian reports no error" bash -c "! grep -q '^E: ' <<<\"\$1\"" _ "$findings"
check "main file is a conffile" \
    bash -c "dpkg-deb --ctrl-tarfile '$deb' | tar -xO ./conffiles | grep -qx /etc/morvane-log-forwarder/morvane.conf"
check "logrotate rule is a conffile" \
    bash -c "dpkg-deb --ctrl-tarfile '$deb' | tar -xO ./conffiles | grep -qx /etc/logrotate.d/$pkg"

# As the README installs it: apt resolves the dependencies dpkg -i would
# leave unconfigured on a fresh machine.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" || { echo "FAILED: apt-get install $deb"; exit 1; }

for f in /usr/bin/$pkg /lib/systemd/system/$pkg.service \
         /usr/share/bash-completion/completions/$pkg /usr/share/zsh/vendor-completions/_$pkg \
         /usr/share/fish/vendor_completions.d/$pkg.fish /usr/share/man/man1/$pkg.1.gz \
         /usr/share/doc/$pkg/examples/morvane.conf /etc/morvane-log-forwarder/morvane.conf \
         /etc/logrotate.d/$pkg /usr/share/doc/$pkg/copyright /usr/share/doc/$pkg/changelog.Debian.gz; do
    check "installed $f" test -f "$f"
done

# The service's user: a system account without a login, in the groups that
# may read the system's logs.
check "the service's user exists" getent passwd $pkg
check "the service's group exists" getent group $pkg
account=$(getent passwd $pkg)
check "the user is a system account ($account)" test "$(id -u $pkg)" -lt 1000
check "the user cannot log in" test "$(cut -d: -f7 <<<"$account")" = /usr/sbin/nologin
check "the user's primary group is its own" test "$(id -gn $pkg)" = $pkg
for group in adm systemd-journal; do
    if getent group $group >/dev/null; then
        check "the user is in $group" bash -c "id -nG $pkg | tr ' ' '\n' | grep -qx $group"
    fi
done

# The configuration is root's and readable by the service's group; what the
# service writes is its own.
check "the configuration directory is root:$pkg 0750" owned /etc/$pkg root:$pkg 750
check "the main file is root:$pkg 0640" owned /etc/$pkg/morvane.conf root:$pkg 640
check "forwarders.d is root:$pkg 2750" owned /etc/$pkg/forwarders.d root:$pkg 2750
for d in /var/lib/$pkg /var/lib/$pkg/data /var/log/$pkg; do
    check "$d is $pkg:$pkg 0750" owned "$d" $pkg:$pkg 750
done
if command -v logrotate >/dev/null; then
    check "the installed logrotate rule parses" logrotate -d /etc/logrotate.d/$pkg
fi

program_version=$(/usr/bin/$pkg --version)
check "installed --version: $program_version" test "$program_version" = "$pkg version v0.1.1"
report=$(MORVANE_CONFIG=/usr/share/doc/$pkg/examples /usr/bin/$pkg validate)
echo "$report"
check "installed validate accepts the installed example" grep -q '^Configuration is valid$' <<<"$report"

if command -v systemd-analyze >/dev/null; then
    verify=$(systemd-analyze verify /lib/systemd/system/$pkg.service 2>&1)
    echo "$verify"
    check "systemd-analyze verify is silent" test -z "$verify"
    figure=$(exposure_of /lib/systemd/system/$pkg.service)
    check "systemd-analyze security rates the installed unit ${figure:-(no figure)}, at most $ExposureLimit" \
        within_exposure_limit "$figure"
fi

# The access check judges what the service's user may read: a log of the adm
# group passes, a log only root may read is refused with the same message as
# ever. The configuration lies in a directory that user can reach.
conf=$out/access
mkdir -p "$conf/forwarders.d" "$conf/logs"
chmod 0755 "$out" "$conf" "$conf/forwarders.d" "$conf/logs"
chown $pkg:$pkg "$conf"  # the daemon's lock is made there
printf 'log_level: info\n' > "$conf/morvane.conf"
for who in adm root; do
    printf 'x\n' > "$conf/logs/$who.log"
done
chown root:adm "$conf/logs/adm.log" && chmod 0640 "$conf/logs/adm.log"
chmod 0600 "$conf/logs/root.log"
chmod 0644 "$conf/morvane.conf"
access_check() {  # access_check LOG_NAME: what start, run as the service, says of a forwarder reading it
    cat > "$conf/forwarders.d/logs.yaml" <<YAML
forwarders:
  logs:
    input:
      type: file
      path: $conf/logs/$1.log
    output:
      url: https://ingest.example.com/logs
      auth:
        type: bearer
        token: abcdef
YAML
    chmod 0644 "$conf/forwarders.d/logs.yaml"
    (cd / && MORVANE_CONFIG=$conf VECTOR_PATH=$conf/no-vector timeout 30 runuser -u $pkg -- /usr/bin/$pkg start 2>&1)
}
refused=$(access_check root)
echo "$refused"
check "as the service, a log only root may read is refused" \
    grep -qF "insufficient permissions to read file: $conf/logs/root.log" <<<"$refused"
passed=$(access_check adm)
echo "$passed"
check "as the service, a log of the adm group passes the access check" \
    bash -c "! grep -qF 'insufficient permissions' <<<\"\$1\" && grep -qF 'vector binary not found' <<<\"\$1\"" _ "$passed"

# An upgrade from a install that ran the service as root: what the package
# and the service made belongs to the service again; the operators' forwarder
# files take its group only, and their other files are left as they are.
lib=/var/lib/$pkg
log=/var/log/$pkg
chown root:root /etc/$pkg /etc/$pkg/forwarders.d /etc/$pkg/morvane.conf
chmod 0755 /etc/$pkg
chmod 0750 /etc/$pkg/forwarders.d
mkdir -p $lib/data/buffer
for f in $lib/vector.yaml $lib/data/buffer/chunk $log/vector.log $log/vector.log.1; do
    printf 'x\n' > "$f"
done
(umask 0027 && printf 'x\n' > /etc/$pkg/forwarders.d/operator.yaml)
(umask 0077 && printf 'x\n' > /etc/$pkg/forwarders.d/private.yaml && printf 'x\n' > /etc/$pkg/tokens.env)
chown -R root:root $lib $log
upgrade=$(dpkg -i "$deb" 2>&1) || { echo "$upgrade"; echo "FAILED: dpkg -i over the root-run install"; exit 1; }
echo "$upgrade"
check "upgrade: the configuration directory is root:$pkg 0750" owned /etc/$pkg root:$pkg 750
check "upgrade: forwarders.d is root:$pkg 2750" owned /etc/$pkg/forwarders.d root:$pkg 2750
for f in $lib $lib/data $log; do
    check "upgrade: $f is $pkg:$pkg 0750" owned "$f" $pkg:$pkg 750
done
for f in $lib/vector.yaml $lib/data/buffer/chunk $log/vector.log $log/vector.log.1; do
    check "upgrade: $f belongs to $pkg" test "$(stat -c %U:%G "$f")" = $pkg:$pkg
done
check "upgrade: an operator's forwarder file takes the group, nothing else" \
    owned /etc/$pkg/forwarders.d/operator.yaml root:$pkg 640
check "upgrade: one the group cannot read keeps its mode" owned /etc/$pkg/forwarders.d/private.yaml root:$pkg 600
check "upgrade: and is named as unreadable to the service" grep -qF /etc/$pkg/forwarders.d/private.yaml <<<"$upgrade"
check "upgrade: an operator's other file is left alone" owned /etc/$pkg/tokens.env root:root 600
# Once the service owns its directories, links it put there are not followed.
printf 'x\n' > "$out/victim" && chmod 0600 "$out/victim"
runuser -u $pkg -- ln -s "$out/victim" $log/vector.log.2
runuser -u $pkg -- ln -s "$out/victim" $lib/data/link
again=$(dpkg -i "$deb" 2>&1) || { echo "$again"; echo "FAILED: dpkg -i over the service's links"; exit 1; }
check "a second upgrade follows none of the service's links" owned "$out/victim" root:root 600
rm -f $log/vector.log.2 $lib/data/link
(umask 0027 && printf 'x\n' > /etc/$pkg/forwarders.d/later.yaml)
check "a forwarder file made later takes the service's group" owned /etc/$pkg/forwarders.d/later.yaml root:$pkg 640
rm -f /etc/$pkg/forwarders.d/*.yaml /etc/$pkg/tokens.env $lib/vector.yaml $log/vector.log.1
rm -rf $lib/data/buffer

# The collector's log is rotated as the service's user, who owns it.
if command -v logrotate >/dev/null; then
    truncate -s 51M $log/vector.log
    logrotate -s "$out/logrotate.state" /etc/logrotate.d/$pkg || echo "FAILED: logrotate"
    check "the installed rule rotates the collector's log" test -f $log/vector.log.1
    check "the rotated copy belongs to $pkg" test "$(stat -c %U:%G $log/vector.log.1 2>/dev/null)" = $pkg:$pkg
    check "the log itself still belongs to $pkg" test "$(stat -c %U:%G:%s $log/vector.log)" = $pkg:$pkg:0
fi
if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -P cat $pkg 2>&1 >/dev/null)
    check "installed manual page renders without warnings" test -z "$warnings"
fi

dpkg --remove "$pkg" >/dev/null || { echo "FAILED: dpkg --remove"; exit 1; }
check "remove removes the program" test ! -e /usr/bin/$pkg
check "remove keeps the service's user" getent passwd $pkg
check "remove keeps the service's group" getent group $pkg
check "remove keeps the configuration, still the group's" owned /etc/$pkg/morvane.conf root:$pkg 640
dpkg --purge "$pkg" >/dev/null || { echo "FAILED: dpkg --purge"; exit 1; }
check "purge removes the configuration directory" test ! -e /etc/morvane-log-forwarder
check "purge removes the state and log directories" test ! -e /var/lib/$pkg -a ! -e /var/log/$pkg
check "purge removes the service's user" bash -c "! getent passwd $pkg"
check "purge removes the service's group" bash -c "! getent group $pkg"

echo "$failures failed"
[ "$failures" -eq 0 ]
