# Sourced by install.sh: starting the helper's systemd unit after an install. Not run on its own.

# helper_program_digest FILE: the program's SHA-256, empty when there is none.
helper_program_digest() {
  if [ -f "$1" ]; then
    sha256sum "$1" | cut -d' ' -f1
  fi
}

# start_helper_service UNIT TARGET PROGRAM DIGEST_BEFORE: enables and starts UNIT (TARGET: its name,
# or its unit file's path where systemd does not look). A helper that already ran keeps its old
# program in memory after the install replaced the file, and `enable --now` does not restart it: it
# is restarted when PROGRAM's digest differs from DIGEST_BEFORE, taken before the install. Its stop
# saves the mounted volumes first, and the new helper takes them over.
start_helper_service() {
  local unit=$1 target=$2 program=$3 before=$4
  local was_running=0
  if systemctl is-active --quiet "$unit"; then
    was_running=1
  fi
  systemctl daemon-reload
  systemctl enable --now "$target"
  if [ "$was_running" -eq 1 ] && [ -n "$before" ] && [ "$before" != "$(helper_program_digest "$program")" ]; then
    systemctl restart "$unit"
    echo "Restarted the helper ($unit): the install replaced its program."
  fi
}
