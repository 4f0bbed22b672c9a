# Sourced by the scripts that run Windows programs under Wine (scripts/test-windows,
# scripts/test-package): a world of its own inside one temporary folder, so that a run neither
# reads nor leaves anything in the user's home.
#
#   wine_world WORK      HOME, TMPDIR, the XDG folders and a 32-bit WINEPREFIX inside WORK
#   wine_zh_locale       the Chinese locale (code page 936 under Wine), generated into WORK;
#                        afterwards "${wine_cp936[@]}" is the environment for a wine command
#   wine_new_prefix      creates the prefix and links Wine's own fonts into it
#   wine_start_xvfb      an X server of our own for programs that open windows; sets DISPLAY
#   wine_end             ends the prefix's wineserver and our X server, by their own means

wine_work=""
wine_xvfb_pid=""
wine_cp936=()

wine_world() {
  wine_work=$1
  mkdir -p "$wine_work"/{home,tmp,xdg/config,xdg/cache,xdg/data,xdg/runtime,locale}
  chmod 700 "$wine_work/xdg/runtime"
  export HOME=$wine_work/home TMPDIR=$wine_work/tmp XDG_CONFIG_HOME=$wine_work/xdg/config \
    XDG_CACHE_HOME=$wine_work/xdg/cache XDG_DATA_HOME=$wine_work/xdg/data \
    XDG_RUNTIME_DIR=$wine_work/xdg/runtime
  export WINEPREFIX=$wine_work/prefix WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}

# Only on the wine command: the locale would also turn the shell tools' messages Chinese.
wine_zh_locale() {
  localedef -i zh_CN -f UTF-8 "$wine_work/locale/zh_CN.UTF-8" 2>/dev/null || true
  if [ ! -d "$wine_work/locale/zh_CN.UTF-8" ]; then
    echo "${0##*/}: localedef zh_CN failed" >&2
    return 1
  fi
  wine_cp936=(LOCPATH="$wine_work/locale" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8)
}

# Debian's Wine does not look for its own fonts (Tahoma, Marlett) where Windows programs do.
wine_new_prefix() {
  wineboot -i >"$wine_work/wineboot.log" 2>&1
  ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
}

# It names its display on descriptor 3 once it accepts clients.
wine_start_xvfb() {
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$wine_work/display" \
    2>"$wine_work/xvfb.log" &
  wine_xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$wine_work/display" ] && break; sleep 0.05; done
  if [ ! -s "$wine_work/display" ]; then
    echo "${0##*/}: Xvfb did not start" >&2
    cat "$wine_work/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=:$(head -n1 "$wine_work/display")
}

wine_end() {
  # -k returns before Wine's processes are gone; -w waits for them.
  if [ -d "$wine_work/prefix" ]; then
    WINEPREFIX=$wine_work/prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$wine_work/prefix wineserver -w 2>/dev/null || true
  fi
  if [ -n "$wine_xvfb_pid" ]; then
    kill "$wine_xvfb_pid" 2>/dev/null || true
    wait "$wine_xvfb_pid" 2>/dev/null || true
  fi
}
