# Shared by the Wine runners: a private prefix (nothing of the machine's own Wine setup is used
# or changed), quiet, and an X server for the length of one command.

wine_env() { # build-folder
  export WINEPREFIX=${SORAVELLER_WINEPREFIX:-$(readlink -f "$1")/wine-prefix}
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  # Results must not depend on the machine's language: the OEM code page follows it.
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  if [ ! -f "$WINEPREFIX/.soraveller-ready" ]; then
    mkdir -p "$WINEPREFIX"
    # Two tests may start at once on a fresh prefix: one makes it, the other waits.
    (
      flock 9
      if [ ! -f "$WINEPREFIX/.soraveller-ready" ]; then
        wineboot -i >/dev/null 2>&1 && wineserver -w && touch "$WINEPREFIX/.soraveller-ready"
      fi
    ) 9>"$WINEPREFIX.lock"
  fi
}

run_with_display() { # command...
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    "$@"
    return
  fi
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
}
