#!/usr/bin/env bash
# Removes what scripts/install.sh installed: stops and disables the helper service, deletes every
# installed file (the list the install kept in <prefix>/share/tolvane) and the folders the install
# created once they are empty. Each user's volumes and settings stay where they are.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: sudo ./scripts/uninstall.sh [--prefix DIR] [--no-systemctl]
  --prefix DIR      the prefix Tolvane was installed into (default /usr/local)
  --no-systemctl    remove the files only: neither stop nor disable the helper service
USAGE
}

prefix=/usr/local
use_systemctl=1
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix)
      if [ $# -lt 2 ] || [ -z "$2" ]; then
        echo "$1 needs a value." >&2
        usage >&2
        exit 2
      fi
      prefix=$2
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
case "$prefix" in
  /*) ;;
  *) prefix="$PWD/$prefix" ;;
esac
prefix="${prefix%/}"

data_dir="$prefix/share/tolvane"
manifest="$data_dir/install_manifest.txt"
if [ ! -f "$manifest" ]; then
  echo "No Tolvane install found in $prefix (no $manifest)." >&2
  exit 1
fi

unit=com.marbleth.tolvane.helper.service
if [ "$use_systemctl" -eq 1 ] && [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  # Stopping the helper saves every mounted volume whose saving is on, then unmounts nothing else.
  echo "Stopping and disabling the helper ($unit)..."
  systemctl disable --now "$unit" || true
fi

echo "Removing Tolvane from $prefix..."
while IFS= read -r file || [ -n "$file" ]; do
  case "$file" in
    "$prefix"/*) ;;
    *)
      echo "Left alone (outside $prefix): $file" >&2
      continue
      ;;
  esac
  if [ -f "$file" ] || [ -L "$file" ]; then
    rm -f -- "$file"
  fi
done <"$manifest"

dirs=()
[ -f "$data_dir/install_dirs.txt" ] && mapfile -t dirs <"$data_dir/install_dirs.txt"
rm -f -- "$manifest" "$data_dir/install_dirs.txt"
rmdir -- "$data_dir" 2>/dev/null || true
# Deepest first, and only when empty: a folder something else put files in stays.
if [ "${#dirs[@]}" -gt 0 ]; then
  printf '%s\n' "${dirs[@]}" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2- |
    while IFS= read -r dir; do
      # Recorded by the install: below the prefix, the prefix, or a parent it had to create.
      case "$dir" in
        /?*) rmdir -- "$dir" 2>/dev/null || true ;;
      esac
    done
fi

if [ "$use_systemctl" -eq 1 ] && [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  systemctl daemon-reload
fi
echo "Tolvane is uninstalled. Each user's data stays in their home: ~/.local/share/Tolvane (the volumes'"
echo "saved content and the list of volumes) and ~/.config/Tolvane (settings); delete those folders to remove it."
# Volumes still mounted stay mounted (RAM only) until unmounted or the machine restarts.
mounted="$(awk '{ for (i = 7; i <= NF; i++) if ($i == "-") { if ($(i + 1) == "tmpfs" && $(i + 2) == "tolvane") print $5; break } }' /proc/self/mountinfo)"
if [ -n "$mounted" ]; then
  echo "Still mounted (their content lives in RAM only): copy what you need, then unmount each with sudo umount PATH:"
  printf '%s\n' "$mounted" | sed 's/^/  /'
fi
