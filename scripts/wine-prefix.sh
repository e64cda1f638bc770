#!/usr/bin/env bash
# Creates the Wine prefix the Windows tests run in and starts or stops its
# server. A prefix belongs to one network namespace (Wine's sockets are made
# by its server, in the namespace the server was started in), so the lab runs
# this inside its pc namespace for a prefix of its own.
#   scripts/wine-prefix.sh start   # create if needed, start the server, boot
#   scripts/wine-prefix.sh stop    # stop the server of the prefix, unless
#                                  # someone's program still runs in it
#   scripts/wine-prefix.sh stop --force   # a prefix the caller owns: stop
#                                  # the server and whatever runs there
#   scripts/wine-prefix.sh path    # print the prefix
# The prefix is $WINEPREFIX, else the one cmake/wine-exec.sh picks.
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -z "${WINEPREFIX:-}" ]; then
  ns=$(ip netns identify $$ 2>/dev/null || true)
  export WINEPREFIX=${TMPDIR:-/tmp}/nvwine-$(id -u)${ns:+-$ns}
fi
server=/usr/lib/wine/wineserver

# The command lines of the programs running in this prefix, but for the
# server and Wine's own services.
running_programs() {
  local p env cmd
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/exe" 2>/dev/null)" in
      */wine/*|*/wine64*|*/wine-preloader*) ;;
      *) continue ;;
    esac
    env=$(tr '\0' '\n' 2>/dev/null <"$p/environ") || continue
    grep -qxF "WINEPREFIX=$WINEPREFIX" <<<"$env" || continue
    cmd=$(tr '\0' ' ' 2>/dev/null <"$p/cmdline") || continue
    case "$cmd" in
      ''|*wineserver*) continue ;;
      *'\system32\services.exe'*|*'\system32\winedevice.exe'*|*'\system32\plugplay.exe'*) continue ;;
      *'\system32\svchost.exe'*|*'\system32\rpcss.exe'*|*'\system32\explorer.exe'*) continue ;;
      *'\system32\conhost.exe'*|*'\system32\tabtip.exe'*) continue ;;
    esac
    echo "$cmd"
  done
}
case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX"
    # The server stays up between programs (-p: until told to stop), so no
    # test program waits for a server that a previous one started; stdout and
    # stderr go nowhere, or ctest would wait on the inherited pipes.
    # A server already running for this prefix makes it fail, which is fine.
    "$server" -p </dev/null >/dev/null 2>&1 || true
    timeout 300 /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1 || true
    # Wine's own fonts (Debian's fonts-wine: its Tahoma for "MS Shell Dlg",
    # Marlett for the title bar's buttons) where the dialogs look for them:
    # Debian's Wine does not find them in its data folder. Without the
    # package the host's fonts stand in.
    fonts=/usr/share/wine/fonts
    if [ -d "$fonts" ] && [ -d "$WINEPREFIX/drive_c/windows/Fonts" ]; then
      cp -n "$fonts"/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    fi
    echo "$WINEPREFIX"
    ;;
  stop)
    # The prefix is shared by whoever runs the Windows tests as this user in
    # this namespace: killing its server would kill their running programs
    # (a test failing at random in someone's run). While a program other
    # than Wine's own services runs in it, the server stays up; the last
    # one to stop takes it down.
    if [ "${2:-}" != --force ] && programs=$(running_programs) && [ -n "$programs" ]; then
      echo "wine-prefix: $WINEPREFIX is in use, its server stays up:" >&2
      echo "$programs" | sed 's/^/  /' >&2
      exit 0
    fi
    "$server" -k </dev/null >/dev/null 2>&1 || true
    ;;
  path)
    echo "$WINEPREFIX"
    ;;
  *)
    echo "usage: $0 start|stop|path" >&2
    exit 2
    ;;
esac
