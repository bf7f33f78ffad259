# Sourced by the shell tests: a scratch folder for one run, and the processes it starts, all gone
# when the run ends; the folder stays when the run failed, or with SORAVELLER_KEEP_TMP=1.
#
#   scratch_begin <name> <pid-variable>...   sets $work; at the end each variable's process is
#                                            killed (SIGKILL for a name ending in ":KILL")

scratch_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  shift
  scratch_processes=("$@")
  trap scratch_end EXIT
  trap 'exit 130' INT TERM HUP
  trap 'echo "FAIL: unexpected error at line $LINENO: $BASH_COMMAND" >&2' ERR
}

scratch_end() {
  local rc=$? entry name signal
  trap - EXIT INT TERM HUP
  for entry in "${scratch_processes[@]}"; do
    name=${entry%:KILL}
    signal=TERM
    [ "$name" != "$entry" ] && signal=KILL
    [ -n "${!name:-}" ] && kill -"$signal" "${!name}" 2>/dev/null
  done
  wait 2>/dev/null
  if [ "$rc" -eq 0 ] && [ "${SORAVELLER_KEEP_TMP:-0}" != 1 ]; then
    rm -rf "$work"
  else
    echo "The run's files stay in $work"
  fi
  exit "$rc"
}
