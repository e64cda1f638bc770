#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest and the build (test discovery).
# The prefix is $WINEPREFIX, else one per user and network namespace, since
# Wine's sockets live in its server and the server in the namespace it was
# started in. scripts/wine-prefix.sh creates it and starts its server.
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -z "${WINEPREFIX:-}" ]; then
  ns=$(ip netns identify $$ 2>/dev/null || true)
  export WINEPREFIX=${TMPDIR:-/tmp}/nvwine-$(id -u)${ns:+-$ns}
fi
exec /usr/lib/wine/wine64 "$@"
