#!/bin/sh
# The package test: installs the amd64 packages from packages/ (made by
# ./scripts/package.sh amd64) into a fresh Debian 12 root made with
# mmdebstrap from the archive this machine uses, lets apt install their
# dependencies there, runs the smoke test scripts/package-smoke-test.sh in
# the root (the installed database service, simulator, agent and MQTT
# bridge, each as its unit's user and groups, the agent in its own PID
# namespace, and tessaro-sensorctl as an operator in the group tessaro),
# then purges the packages and checks that no file of theirs is left. Nothing is started on this machine itself: the
# units are only installed, and every program runs inside the root.
#
#   ./scripts/package-test.sh                  the whole test in a new root
#   ./scripts/package-test.sh --make-root DIR  only make the root in DIR
#   ./scripts/package-test.sh --root DIR       the test in the root made in DIR
#
# Making the root takes minutes of downloads: .ci/run makes it while the
# builds run. The root is removed at the end of the test.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh package-test

# A Debian 12 root with apt and its package lists, from the archive that
# this machine's apt uses (mmdebstrap's default, deb.debian.org with the
# updates and security suites). The archive may be a snapshot whose Release
# files are past their date.
make_root() {
  mmdebstrap --quiet --variant=apt --skip=cleanup/apt/lists \
    --aptopt='Acquire::Check-Valid-Until "false"' bookworm "$1"
}

case "${1:-}" in
  --make-root)
    [ $# -eq 2 ] || { echo "usage: $0 --make-root DIR" >&2; exit 2; }
    make_root "$2"
    exit 0
    ;;
  --root)
    [ $# -eq 2 ] || { echo "usage: $0 --root DIR" >&2; exit 2; }
    root=$2
    case "$root" in /*/*) ;; *) echo "package-test: '$root' is no root to test in" >&2; exit 2 ;; esac
    ;;
  "") root="" ;;
  *) echo "usage: $0 [--make-root DIR | --root DIR]" >&2; exit 2 ;;
esac

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
packages="tessaro-sensor-gateway tessaro-sensor-tools"
for package in $packages; do
  if [ ! -f "packages/${package}_${version}_amd64.deb" ]; then
    echo "package-test: packages/${package}_${version}_amd64.deb is missing:" \
      "run ./scripts/package.sh amd64 first" >&2
    exit 1
  fi
done

new_root=""
[ -n "$root" ] || new_root=$(mktemp -d /tmp/tessaro-package-test-XXXXXX)
mounted=""
cleanup() {
  for point in $mounted; do umount "$point" 2>/dev/null || umount -l "$point" || true; done
  rm -rf --one-file-system "${root:-$new_root}"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
if [ -n "$new_root" ]; then
  root=$new_root
  echo "package-test: making a Debian 12 root in $root"
  make_root "$root"
fi
[ -x "$root/usr/bin/apt-get" ] || { echo "package-test: no Debian root in $root" >&2; exit 1; }

in_root() { chroot "$root" "$@"; }

# unshare --mount-proc needs the root to be a mount point; the simulator
# needs pseudo-terminals, and the programs outside the PID namespace /proc.
mount --bind "$root" "$root"
mounted="$root"
mount -t proc proc "$root/proc"
mounted="$root/proc $mounted"
# The simulator's terminal stands for the radio's serial port, which belongs
# to the group dialout (the agent's unit adds it with SupplementaryGroups=):
# new terminals get that group and its read and write permission.
dialout_gid=$(chroot "$root" getent group dialout | cut -d: -f3)
[ -n "$dialout_gid" ] || { echo "package-test: no group dialout in $root" >&2; exit 1; }
mount -t devpts devpts "$root/dev/pts" -o "newinstance,ptmxmode=0666,mode=0660,gid=$dialout_gid"
mounted="$root/dev/pts $mounted"
ln -sf pts/ptmx "$root/dev/ptmx"

echo "package-test: installing the packages and their dependencies with apt"
mkdir -p "$root/tmp/packages"
for package in $packages; do
  cp "packages/${package}_${version}_amd64.deb" "$root/tmp/packages/"
done
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  /tmp/packages/*.deb >/tmp/apt-install.log 2>&1' || {
  cat "$root/tmp/apt-install.log"
  exit 1
}
for package in $packages; do
  echo "package-test: installed $(in_root dpkg-query -W -f='${Package} ${Version} ${Architecture}' "$package")"
done
in_root dpkg -L $packages >"$root/tmp/installed-files"

echo "package-test: smoke test"
cp scripts/package-smoke-test.sh "$root/tmp/"
in_root sh /tmp/package-smoke-test.sh

echo "package-test: purging the packages"
in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $packages >/tmp/apt-purge.log 2>&1" || {
  cat "$root/tmp/apt-purge.log"
  exit 1
}
left=""
while read -r path; do
  # Directories that other packages share (/usr/bin ...) stay.
  if [ -e "$root$path" ] && [ ! -d "$root$path" ]; then left="$left $path"; fi
done <"$root/tmp/installed-files"
rm -rf "$root/tmp/packages" "$root/tmp/package-smoke-test.sh" "$root/tmp/tessaro-smoke"
# Anything else of theirs: state, configuration, unit links, dpkg's records.
others=$(find "$root" -xdev -name '*tessaro*' | sed "s|^$root||")
if [ -n "$left$others" ]; then
  echo "package-test: left after the purge:$left $others" >&2
  exit 1
fi
echo "package-test: purged; no file of the packages is left"
