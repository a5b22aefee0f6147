#!/usr/bin/env bash
# Installs the Debian packages Tolvane needs, only those missing.
#   install-deps.sh            everything: to build, run and test (test packages and the npm S3 server too)
#   install-deps.sh --product  only what building and running the programs needs (scripts/install.sh)
set -euo pipefail

mode=all
case "${1:-}" in
  "") ;;
  --product) mode=product ;;
  *)
    echo "usage: $0 [--product]" >&2
    exit 2
    ;;
esac

# To build the programs.
build_packages=(
  cmake ninja-build g++ pkg-config
  libsqlite3-dev nlohmann-json3-dev libssl-dev libcli11-dev libcurl4-openssl-dev libicu-dev libmount-dev
  ccache lld
  qt6-base-dev
)
# What the installed programs run: rclone for saving, the mount tools, sudo without the helper,
# chattr, lsof for busy volumes; bash-completion loads the installed completion.
# The desktop app draws with the DejaVu fonts when nothing else is installed (offscreen too),
# talks D-Bus, and is checked against the .desktop rules. The app enables the helper's unit with
# systemctl behind a polkit prompt (pkexec); the tests run systemctl on a scratch root.
runtime_packages=(rclone lsof util-linux sudo e2fsprogs rsync procps bash-completion)
runtime_packages+=(fonts-dejavu-core dbus locales systemd pkexec)
# Only the tests use these; the tray test runs the app under a virtual X server with a tray host.
test_packages=(libgtest-dev libgmock-dev sqlite3 desktop-file-utils xvfb trayer)
# The fuzz targets (fuzz/): clang and its runtimes (libFuzzer, ASan, UBSan).
test_packages+=(clang libclang-rt-14-dev)

packages=("${build_packages[@]}" "${runtime_packages[@]}")
[ "$mode" = all ] && packages+=("${test_packages[@]}")

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

apt_install() {
  echo "Installing: $*"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=120 "$@"
}

# One query for all of them (a query per package costs ./run.sh half a second at every start).
declare -A installed=()
while read -r name status; do
  if [ "$status" = installed ]; then installed[${name%%:*}]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ "${#missing[@]}" -gt 0 ] && apt_install "${missing[@]}"

[ "$mode" = product ] && exit 0

# The S3-compatible server the remote storage tests start on loopback: the npm package s3rver,
# pinned in the root package.json and installed into node_modules (git-ignored).
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v npm >/dev/null 2>&1 || apt_install nodejs npm
if [ ! -d "$root/node_modules/s3rver" ]; then
  echo "Installing the test S3 server (npm: s3rver)"
  # Without it the remote storage tests skip and say so; the build and every other test still run.
  (cd "$root" && npm install --no-audit --no-fund --no-package-lock) ||
    echo "warning: npm could not install s3rver; the remote storage integration tests will be skipped" >&2
fi
exit 0
