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
findings=$(lintian --allow-root "$deb" 2>&1)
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
check "forwarders.d has mode 0750" test "$(stat -c %a /etc/morvane-log-forwarder/forwarders.d)" = 750
check "state directories exist" test -d /var/lib/$pkg -a -d /var/log/$pkg
check "the collector's data directory has mode 0750" test "$(stat -c %a /var/lib/$pkg/data)" = 750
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
fi
if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -P cat $pkg 2>&1 >/dev/null)
    check "installed manual page renders without warnings" test -z "$warnings"
fi

dpkg --purge "$pkg" >/dev/null || { echo "FAILED: dpkg --purge"; exit 1; }
check "purge removes the program" test ! -e /usr/bin/$pkg
check "purge removes the configuration directory" test ! -e /etc/morvane-log-forwarder

echo "$failures failed"
[ "$failures" -eq 0 ]
