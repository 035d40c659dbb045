# Sourced: a private Wine prefix with a persistent wineserver.
wine_start() {
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d /tmp/xpm-wine.XXXXXX)
  export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -p
  wineboot -i >/dev/null 2>&1 || true
}
wine_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
}
