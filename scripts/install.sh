#!/usr/bin/env bash
# Installs Tolvane system-wide: the tool `tolvane`, the helper daemon `TolvaneHelper` with its
# systemd unit, the resources and the shell completions (a Release build, stripped, without the
# tests), then enables and starts the helper where systemd runs (restarting one that ran the program
# this install replaced). scripts/uninstall.sh undoes it.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: sudo ./scripts/install.sh [--prefix DIR] [--build-dir DIR] [--no-systemctl] [-- CMAKE_OPTION...]
  --prefix DIR      where to install (default /usr/local)
  --build-dir DIR   where to build (default build-install in the source folder)
  --no-systemctl    install only: neither enable nor start the helper service
  -- CMAKE_OPTION   further options for cmake, after the script's own (so -DCMAKE_BUILD_TYPE=... wins)
USAGE
}

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
prefix=/usr/local
build_dir="$source_dir/build-install"
use_systemctl=1
cmake_options=()
build_type=Release
while [ $# -gt 0 ]; do
  case "$1" in
    --)
      shift
      cmake_options=("$@")
      break
      ;;
    --prefix | --build-dir)
      if [ $# -lt 2 ] || [ -z "$2" ]; then
        echo "$1 needs a value." >&2
        usage >&2
        exit 2
      fi
      [ "$1" = --prefix ] && prefix=$2 || build_dir=$2
      shift 2
      ;;
    --no-systemctl)
      use_systemctl=0
      shift
      ;;
    -h | --help)
      usage
      exit 2
      ;;
    *)
      echo "Unknown argument: $1" >&2
      usage >&2
      exit 2
      ;;
  esac
done
for option in "${cmake_options[@]}"; do
  case "$option" in
    -DCMAKE_BUILD_TYPE=* | -DCMAKE_BUILD_TYPE:STRING=*) build_type=${option#*=} ;;
  esac
done
case "$prefix" in
  /*) ;;
  *) prefix="$PWD/$prefix" ;;
esac
prefix="${prefix%/}"
[ -n "$prefix" ] || prefix=/
case "$build_dir" in
  /*) ;;
  *) build_dir="$PWD/$build_dir" ;;
esac

if [ "$(id -u)" -ne 0 ] && [ ! -w "$(dirname "$prefix")" ] && [ ! -w "$prefix" ]; then
  echo "Installing into $prefix needs root: run it with sudo." >&2
  exit 1
fi

cd "$source_dir"
# shellcheck source=scripts/helper-service.sh
. "$source_dir/scripts/helper-service.sh"
echo "Checking the packages Tolvane needs to build and run..."
./scripts/install-deps.sh --product

echo "Building Tolvane ($build_type, without tests) in $build_dir; a first build takes a few minutes..."
./scripts/build.sh "$build_dir" all -- -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${cmake_options[@]}"

# Which folders this install creates, so uninstall.sh can remove them again once empty: a staged
# copy of the install tells which paths it writes, before anything in the prefix is touched.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build_dir" --prefix "$prefix" >/dev/null
data_dir="$prefix/share/tolvane"
created=()
[ -f "$data_dir/install_dirs.txt" ] && mapfile -t created <"$data_dir/install_dirs.txt"
while IFS= read -r file || [ -n "$file" ]; do
  # Every missing folder on the way, the prefix and its missing parents too.
  dir="$(dirname "${file#"$stage"}")"
  while [ "$dir" != / ] && [ ! -d "$dir" ]; do
    created+=("$dir")
    dir="$(dirname "$dir")"
  done
done <"$build_dir/install_manifest.txt"

echo "Installing into $prefix..."
helper_program="$prefix/libexec/tolvane/TolvaneHelper"
# Whether the install replaces the program of a helper that runs, it tells afterwards.
helper_before="$(helper_program_digest "$helper_program")"
cmake --install "$build_dir" --prefix "$prefix" --strip >/dev/null
# uninstall.sh works from these copies, without the build folder.
cp "$build_dir/install_manifest.txt" "$data_dir/install_manifest.txt"
printf '%s\n' "${created[@]}" | sort -u >"$data_dir/install_dirs.txt"
if [ -n "${SUDO_UID:-}" ] && [ -n "${SUDO_GID:-}" ]; then
  # The build folder belongs to whoever ran sudo, so they can delete or rebuild it.
  chown -R "$SUDO_UID:$SUDO_GID" "$build_dir"
fi

echo "Installed: $prefix/bin/tolvane, $prefix/libexec/tolvane/TolvaneHelper and the shell completions."
if ! dpkg-query -W -f='${Status}' bash-completion 2>/dev/null | grep -q 'install ok installed'; then
  echo "bash loads the completion only with the package bash-completion installed (apt-get install bash-completion)."
fi

unit=com.marbleth.tolvane.helper.service
if [ "$use_systemctl" -eq 1 ] && [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  unit_file="$prefix/lib/systemd/system/$unit"
  case "$prefix" in
    # systemd reads units from these prefixes itself; elsewhere it is enabled by its full path.
    /usr | /usr/local) target="$unit" ;;
    *) target="$unit_file" ;;
  esac
  start_helper_service "$unit" "$target" "$helper_program" "$helper_before"
  echo "Started the helper ($unit): systemctl status ${unit%.service}"
elif [ "$use_systemctl" -eq 1 ]; then
  echo "systemd is not running here, so the helper was not started. Start it as root yourself:"
  echo "  sudo install -d -m 0755 /run/tolvane && sudo setsid -f $prefix/libexec/tolvane/TolvaneHelper"
  echo "or let tolvane mount through sudo."
else
  echo "The helper service was neither enabled nor started (--no-systemctl)."
fi
