#!/bin/sh
# Installs the Debian packages that building and testing need, only when some
# are missing; runs apt-get update only in that case.
set -eu

PACKAGES="g++ cmake make pkg-config
libyaml-dev libcli11-dev nlohmann-json3-dev libre2-dev libfmt-dev
libcurl4-openssl-dev libssl-dev libgtest-dev libcpp-httplib-dev
python3 python3-yaml bash zsh fish procps openssl scdoc groff-base man-db
dpkg-dev file lintian systemd logrotate python3-grpcio python3-protobuf protobuf-compiler
python3-botocore python3-prometheus-client tinyproxy systemd-journal-remote"

# Optional groups, installed only when asked for: `fuzz` (afl-fuzz and its
# runtime, for `make fuzz`), `bench` (a C compiler and libyaml, for the
# floors `make bench` builds), `lint` (the formatter and clang-tidy of
# `make format-check` and `make lint`).
case "${1:-}" in
  "") ;;
  fuzz) PACKAGES="afl++" ;;
  bench) PACKAGES="gcc libyaml-dev" ;;
  lint) PACKAGES="clang-format-14 clang-tidy-16" ;;
  *) echo "unknown group: $1" >&2; exit 2 ;;
esac

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "installing:$missing"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
