#!/usr/bin/env bash
# desktop.sh: a real desktop session for the tests, headless, each with its own display, runtime
# folder, session bus and keyring, stopped by its PIDs. DESKTOP is one of
#   x11    Xvfb with xfwm4 (--bare: no window manager, the plain display most program tests use)
#   gnome  gnome-shell --headless --wayland with XWayland (and a stand-in system bus of its own)
#   kde    kwin_wayland --virtual --xwayland (KDE Plasma's compositor)
#   sway   sway on wlroots' headless backend with XWayland; sway refuses root, so the session and
#          every client run as the user KV_DESKTOP_USER (default kvdesktop, made when missing):
#          what a client opens must be that user's (`own` hands it a home, a file, the game's
#          shared-memory object /dev/shm/NAME)
# Outputs are 1280x800 (x11 --bare: 1280x1024, as the program tests have always had). Activating a
# window on GNOME takes the focus away and back (a game's log shows a FocusOut and a FocusIn).
#
#   desktop.sh start DESKTOP DIR [--bare] [--tray] [--keyring MODE] [--home PATH]
#       starts a session in DIR (made if missing; the caller removes it); --tray adds the desktop's
#       tray host (gnome: the appindicator extension, kde: plasmashell, sway: swaybar; x11 has
#       none: tests/program/tray_host.cpp stands in); --keyring starts gnome-keyring on the session
#       bus in --home (default DIR/home) as tests/support/keyring-session.sh does (MODE unlocked,
#       the default, no-password, locked, or none)
#   desktop.sh stop DIR            ends all of it: clients, compositor, buses; no lock file left
#   desktop.sh with DESKTOP [start options] -- COMMAND...
#       COMMAND inside a session of its own (in the caller's process group), then the stop; the
#       status is COMMAND's
#   desktop.sh env DIR             the client environment, NAME=value lines (DISPLAY, WAYLAND_DISPLAY
#       as an absolute path, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, ...)
#   desktop.sh run DIR COMMAND...  COMMAND in the client environment (on sway as the session's user);
#       the caller's XDG_RUNTIME_DIR is kept where it has one, but on sway
#   desktop.sh own DIR PATH...     on sway hands PATHs (recursively) to the session's user; else nothing
#   desktop.sh user DIR            the user the clients run as
#   desktop.sh shot DIR FILE.png   the whole screen
#   desktop.sh pixel FILE.png X Y [X Y]...   "R G B" of each pixel, a line each
#   desktop.sh windows DIR         one JSON object a line per window: title, app, client (x11 |
#       wayland), pid, focused, fullscreen, above, x, y, width, height, skip_taskbar, in_switcher,
#       decorated (null where the desktop does not tell); on sway also floating and border (normal,
#       pixel, csd, none)
#   desktop.sh wait-window DIR REGEX [focused] [fullscreen]   until a window whose title matches is
#       listed (and focused, fullscreen); prints its line; fails after KV_DESKTOP_WAIT seconds (30)
#   desktop.sh activate DIR REGEX  activates the window whose title matches, as a click on it does
#   desktop.sh move DIR REGEX X Y  moves the window whose title matches (its frame's corner) to X, Y
#   desktop.sh key DIR KEY...      keys to the focused window, each a keysym name (a, Tab, Return,
#       Escape, space, F1...) or a chord (Alt_L+Tab)
#   desktop.sh click DIR X Y [BUTTON]      BUTTON 1 left (default), 2 middle, 3 right
#   desktop.sh drag DIR X1 Y1 X2 Y2        the left button from one point to the other
#   desktop.sh game DIR LOG [--windowed] [--color RRGGBB] [--title TITLE]
#       the stand-in game (tests/support/desktop/game.c: a solid-colour XWayland/X11 window logging
#       FocusIn, FocusOut, KeyPress and the pointer's buttons to LOG); waits for its window and
#       activates it, as a launch leaves it; prints its PID
#   desktop.sh pids DIR            NAME PID lines of what the session started
#
# KV_DESKTOP_TOOLS names the folder of the built helpers (kv_desktop_game, kv_x_windows,
# kv_wlr_pointer, kv_kwin_input; CMake passes it to the tests). Every process of a session carries
# KV_DESKTOP_SESSION=DIR in its environment: the stop ends whatever still carries it.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TOOLS=${KV_DESKTOP_TOOLS:-}
PY=/usr/bin/python3  # Debian's, with the GObject bindings (python3-gi)
WAIT=${KV_DESKTOP_WAIT:-30}
WIDTH=1280 HEIGHT=800

die() {
  echo "desktop.sh: $*" >&2
  exit 1
}
tool() {
  [ -n "$TOOLS" ] && [ -x "$TOOLS/$1" ] || die "$1 not found: set KV_DESKTOP_TOOLS to the folder of the built helpers"
  echo "$TOOLS/$1"
}
# Waits until COMMAND succeeds, up to SECONDS; false when it never did.
until_true() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  while ! "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.01
  done
}
desktop_of() { cat "$1/desktop" 2>/dev/null || die "no session in $1"; }
# Records a process of the session (NAME PID), for the stop.
note_pid() { echo "$2 $3" >>"$1/pids"; }
pid_of() { awk -v n="$2" '$1 == n { p = $2 } END { print p }' "$1/pids" 2>/dev/null; }
# The process group of process $1 (field 5 of its stat, after the command in parentheses).
group_of() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  set -- $stat
  echo "$3"
}
# Whether process $1 runs (a zombie, ended but not reaped by its parent, holds nothing any more).
alive() {
  local stat
  [ -n "$1" ] && stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# spawn DIR NAME LOG COMMAND...: COMMAND in the background with its PID noted as NAME; in a session
# (and process group) of its own when the session was started by `start`, in the caller's group
# under `with`, so that a group kill of the caller takes it too.
spawn() {
  local d=$1 name=$2 log=$3
  shift 3
  rm -f "$d/$name.pid"
  if [ "${KV_DESKTOP_SETSID:-1}" = 1 ]; then
    setsid sh -c 'echo $$ > "$0"; exec "$@"' "$d/$name.pid" "$@" >"$log" 2>&1 </dev/null &
  else
    sh -c 'echo $$ > "$0"; exec "$@"' "$d/$name.pid" "$@" >"$log" 2>&1 </dev/null &
  fi
  until_true 10 test -s "$d/$name.pid" || die "$name did not start"
  note_pid "$d" "$name" "$(cat "$d/$name.pid")"
}

# The client environment of DIR as arguments of env(1).
client_env() { cat "$1/env"; }

bus_has_prefix() { # bus_has_prefix DIR PREFIX: whether a name starting with PREFIX has an owner on the session's bus
  run_in "$1" gdbus call --session --dest org.freedesktop.DBus --object-path / --method org.freedesktop.DBus.ListNames \
    2>/dev/null | grep -q "'$2"
}

# ---------------------------------------------------------------------------------------- start --
start_x11() {
  local d=$1 bare=$2
  local w=$WIDTH h=$HEIGHT
  [ "$bare" = 1 ] && h=1024 # the size the program tests have always had
  # The server is given a number that has no lock file and locks it itself, as X servers do (an
  # atomic link of its lock file); an XWayland that a compositor starts picks its number by the
  # lock files, so neither ever takes or clears the other's. Numbers start above the ones
  # compositors take first; where another server locked the number in between, this one ends at
  # once and the next number is tried.
  local number='' n pid
  # From a number of its own choosing, so that sessions started one after another do not take
  # the number the last one is still giving up.
  local first=$((40 + RANDOM % 400)) i
  for i in $(seq 0 99); do
    n=$((first + i))
    [ -e "/tmp/.X$n-lock" ] && continue
    spawn "$d" xvfb "$d/xvfb.log" env KV_DESKTOP_SESSION="$d" Xvfb ":$n" -screen 0 "${w}x${h}x24" -nolisten tcp
    pid=$(pid_of "$d" xvfb)
    # Ours once its lock names it and it answers; a server that lost the number to another ends.
    x_ours() { [ "$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)" = "$pid" ] && DISPLAY=":$n" xprop -root >/dev/null 2>&1; }
    x_up() { ! alive "$pid" || x_ours; }
    until_true 30 x_up
    if alive "$pid" && x_ours; then
      number=$n
      break
    fi
    end_pids "$pid"
  done
  [ -n "$number" ] || die "Xvfb did not start on any free display number: $(cat "$d/xvfb.log")"
  echo ":$number" >"$d/display"
  spawn "$d" bus "$d/bus.log" env KV_DESKTOP_SESSION="$d" dbus-daemon --session --nofork --address="unix:path=$d/run/bus"
  until_true 30 test -S "$d/run/bus" || die "the session bus did not start: $(cat "$d/bus.log")"
  {
    echo "DISPLAY=:$number"
    echo "DBUS_SESSION_BUS_ADDRESS=unix:path=$d/run/bus"
    echo "XDG_RUNTIME_DIR=$d/run"
    echo "XDG_SESSION_TYPE=x11"
    echo "KV_DESKTOP_SESSION=$d"
  } >"$d/env"
  if [ "$bare" != 1 ]; then
    # Without xfconf's daemon xfwm4 starts with no settings and manages nothing.
    # Under a heavy load xfwm4 was seen, rarely, to find no display its server answered a moment
    # before: it is started again (three tries), and a failure says what the server was doing.
    local wm attempt managed=0
    wm_up() { ! alive "$wm" || DISPLAY=":$number" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    for attempt in 1 2 3; do
      # shellcheck disable=SC2046
      spawn "$d" xfwm4 "$d/xfwm4.log" env $(client_env "$d") HOME="$d/home" XDG_CONFIG_HOME="$d/home/.config" \
        XDG_CURRENT_DESKTOP=XFCE xfwm4 --compositor=off --sm-client-disable
      wm=$(pid_of "$d" xfwm4)
      until_true 30 wm_up
      alive "$wm" && wm_up && managed=1 && break
    done
    [ "$managed" = 1 ] || die "xfwm4 did not start: $(cat "$d/xfwm4.log") (Xvfb $(alive "$pid" && echo running || echo gone);" \
      "socket $([ -S "/tmp/.X11-unix/X$number" ] && echo there || echo missing);" \
      "lock $(tr -d ' ' <"/tmp/.X$number-lock" 2>/dev/null || echo missing) against $pid)"
    echo "XDG_CURRENT_DESKTOP=XFCE" >>"$d/env"
  fi
}

gs_eval() { # gs_eval DIR JS: org.gnome.Shell.Eval; prints its answer's string
  # shellcheck disable=SC2046
  env $(client_env "$1") gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Eval "$2" 2>/dev/null | "$PY" -c '
import ast, sys
t = sys.stdin.read().strip()
ok = t.startswith("(true, ")
sys.stdout.write(ast.literal_eval(t[t.index(",") + 1:-1].strip()) if t.startswith("(") else "")
sys.exit(0 if ok else 1)'
}

start_gnome() {
  local d=$1 tray=$2
  local h="$d/home"
  mkdir -p "$h/.local/share/gnome-shell/extensions" "$h/.config"
  # A system bus of the session's own: the machine's is not touched.
  cat >"$d/system.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$d/system_bus_socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy></busconfig>
EOF
  spawn "$d" system-bus "$d/system-bus.log" env KV_DESKTOP_SESSION="$d" dbus-daemon --config-file="$d/system.conf" --nofork
  until_true 30 test -S "$d/system_bus_socket" || die "the stand-in system bus did not start"
  # Eval and Screenshot answer only in unsafe mode, which GNOME 43 turns on through an extension only.
  cp -r "$HERE/gnome-ext/unsafe-mode@kv-tests" "$h/.local/share/gnome-shell/extensions/"
  local ext="'unsafe-mode@kv-tests'"
  [ "$tray" = 1 ] && ext="$ext, 'ubuntu-appindicators@ubuntu.com'"
  local base=(HOME="$h" XDG_RUNTIME_DIR="$d/run" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share"
    XDG_CACHE_HOME="$h/.cache" KV_DESKTOP_SESSION="$d")
  env -u DBUS_SESSION_BUS_ADDRESS "${base[@]}" dbus-run-session -- sh -c \
    "gsettings set org.gnome.shell enabled-extensions \"[$ext]\" && gsettings set org.gnome.shell welcome-dialog-last-shown-version '99' && gsettings set org.gnome.desktop.interface enable-animations false" \
    >>"$d/gsettings.log" 2>&1 || die "gsettings: $(cat "$d/gsettings.log")"
  spawn "$d" session "$d/shell.log" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "${base[@]}" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \
    LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 DBUS_SYSTEM_BUS_ADDRESS="unix:path=$d/system_bus_socket" \
    dbus-run-session -- sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$0/session.addr"; echo $$ > "$0/gnome-shell.pid"; exec gnome-shell "$@"' "$d" \
    --headless --wayland --virtual-monitor "${WIDTH}x${HEIGHT}" --wayland-display=wayland-kv
  until_true 60 grep -q "Using public X11 display" "$d/shell.log" || die "gnome-shell did not start: $(tail -n 5 "$d/shell.log")"
  note_pid "$d" gnome-shell "$(cat "$d/gnome-shell.pid")"
  local display auth
  display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\),.*/\1/p' "$d/shell.log" | tail -n 1)
  echo "$display" >"$d/display"
  until_true 30 sh -c "ls '$d'/run/.mutter-Xwaylandauth.* >/dev/null 2>&1" || die "no XWayland authority file"
  auth=$(ls "$d"/run/.mutter-Xwaylandauth.* | head -n 1)
  {
    echo "DISPLAY=$display"
    echo "WAYLAND_DISPLAY=$d/run/wayland-kv"
    echo "XAUTHORITY=$auth"
    echo "DBUS_SESSION_BUS_ADDRESS=$(cat "$d/session.addr")"
    echo "XDG_RUNTIME_DIR=$d/run"
    echo "XDG_SESSION_TYPE=wayland"
    echo "XDG_CURRENT_DESKTOP=GNOME"
    echo "KV_DESKTOP_SESSION=$d"
  } >"$d/env"
  gs_answers() { [ "$(gs_eval "$d" "$1")" = "$2" ]; }
  until_true 60 gs_answers 1+1 2 || die "gnome-shell's Eval does not answer: $(tail -n 5 "$d/shell.log")"
  # The shell starts in the overview; a window mapped while the overview closes is not focused.
  # A hide while the shell still starts up is not acted on, and the shell opens the overview once
  # its start-up is over: asked again until it has started and the overview is closed.
  overview_closed() {
    gs_answers 'Main.layoutManager._startingUp || Main.overview.visible || Main.overview.animationInProgress' false &&
      return 0
    gs_eval "$d" 'Main.overview.hide()' >/dev/null
    sleep 0.2
    false
  }
  until_true 60 overview_closed || die "the overview does not close"
  # The shell greets root with a banner ("Logged in as a privileged user") over the screen's top.
  gs_eval "$d" 'Main.messageTray.getSources().forEach(s=>s.destroy())' >/dev/null
  # The input devices of the tests, made before any client: the first pointer device gives the seat
  # its pointer, and a client that is told of it while a click comes loses that click.
  gnome_device "$d" KEYBOARD
  gnome_device "$d" POINTER
  if [ "$tray" = 1 ]; then
    # The extension is the watcher and the host at once.
    until_true 30 bus_has_prefix "$d" org.kde.StatusNotifierWatcher || die "the appindicator extension has no watcher"
  fi
}

start_kde() {
  local d=$1 tray=$2
  mkdir -p "$d/bin"
  # kwin_wayland carries the file capability cap_sys_resource: where the container's bounding set
  # lacks it, exec fails, and a plain copy runs.
  cp /usr/bin/kwin_wayland "$d/bin/kwin_wayland"
  cat >"$d/bin/session-env.sh" <<'EOF'
#!/bin/sh
# Run by KWin once XWayland is up: the environment it gives its clients, then nothing.
env | grep -E '^(DISPLAY|WAYLAND_DISPLAY|XAUTHORITY|DBUS_SESSION_BUS_ADDRESS|XDG_RUNTIME_DIR)=' > "$XDG_RUNTIME_DIR/session.env.tmp"
mv "$XDG_RUNTIME_DIR/session.env.tmp" "$XDG_RUNTIME_DIR/session.env"
exec sleep infinity
EOF
  chmod +x "$d/bin/session-env.sh"
  # KWin's fake input and screenshots answer ordinary clients only without the permission checks;
  # its scripts' print() goes to its log, which `windows` reads.
  spawn "$d" session "$d/kwin.log" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$d/home" XDG_RUNTIME_DIR="$d/run" KV_DESKTOP_SESSION="$d" \
    LIBGL_ALWAYS_SOFTWARE=1 QT_QUICK_BACKEND=software KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 \
    XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE QT_LOGGING_RULES='kwin_scripting.debug=true;js.debug=true;qml.debug=true' \
    dbus-run-session -- "$d/bin/kwin_wayland" --virtual --xwayland --socket wayland-kv --width "$WIDTH" --height "$HEIGHT" \
    --no-lockscreen --no-global-shortcuts "$d/bin/session-env.sh"
  until_true 60 test -s "$d/run/session.env" || die "kwin_wayland did not start: $(tail -n 5 "$d/kwin.log")"
  {
    grep -v -e '^WAYLAND_DISPLAY=' -e '=$' "$d/run/session.env"
    echo "WAYLAND_DISPLAY=$d/run/wayland-kv"
    echo "XDG_SESSION_TYPE=wayland"
    echo "XDG_CURRENT_DESKTOP=KDE"
    echo "KV_DESKTOP_SESSION=$d"
  } >"$d/env"
  sed -n 's/^DISPLAY=//p' "$d/env" >"$d/display"
  if [ "$tray" = 1 ]; then
    # kactivitymanagerd aborts when the bus starts it: by hand, then kded5 with its watcher, then
    # plasmashell, the host.
    # shellcheck disable=SC2046
    spawn "$d" kactivitymanagerd "$d/kactivitymanagerd.log" env $(client_env "$d") HOME="$d/home" QT_QPA_PLATFORM=offscreen \
      /usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd
    # shellcheck disable=SC2046
    spawn "$d" kded5 "$d/kded5.log" env $(client_env "$d") HOME="$d/home" QT_QPA_PLATFORM=offscreen kded5
    local bus
    bus=$(sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p' "$d/env")
    until_true 60 sh -c "gdbus call --address '$bus' --dest org.kde.kded5 --object-path /kded --method org.kde.kded5.loadModule statusnotifierwatcher 2>/dev/null | grep -q true" ||
      die "kded5 does not load its statusnotifierwatcher"
    # shellcheck disable=SC2046
    spawn "$d" plasmashell "$d/plasmashell.log" env $(client_env "$d") HOME="$d/home" QT_QPA_PLATFORM=wayland \
      QT_QUICK_BACKEND=software LIBGL_ALWAYS_SOFTWARE=1 plasmashell --no-respawn
    # kded5's watcher says a host is registered when none is: the host's own name is waited for.
    until_true 60 bus_has_prefix "$d" org.kde.StatusNotifierHost- || die "plasmashell has no tray host: $(tail -n 5 "$d/plasmashell.log")"
  fi
}

sway_user() { echo "${KV_DESKTOP_USER:-kvdesktop}"; }

start_sway() {
  local d=$1 tray=$2 u
  u=$(sway_user)
  # (Another session may be making it at the same moment.)
  id "$u" >/dev/null 2>&1 || useradd -m "$u" 2>/dev/null || id "$u" >/dev/null 2>&1 || die "cannot make the user $u"
  chown "$u": "$d" "$d/run"
  {
    # XWayland at once, not with its first client: a window mapped before the window manager
    # took XWayland over keeps none of the state it asked for.
    echo "xwayland force"
    echo "output HEADLESS-1 resolution ${WIDTH}x${HEIGHT} position 0 0 bg #303030 solid_color"
    echo "exec env > $d/session.env"
    if [ "$tray" = 1 ]; then
      printf 'bar {\n  id bar-0\n  position top\n  status_command while date +%%T; do sleep 1; done\n  tray_output *\n}\n'
    fi
  } >"$d/sway.conf"
  spawn "$d" session "$d/sway.log" runuser -u "$u" -- env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$(getent passwd "$u" | cut -d: -f6)" \
    XDG_RUNTIME_DIR="$d/run" KV_DESKTOP_SESSION="$d" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    WLR_HEADLESS_OUTPUTS=1 dbus-run-session -- sway -c "$d/sway.conf"
  until_true 60 test -s "$d/session.env" || die "sway did not start: $(tail -n 5 "$d/sway.log")"
  {
    grep -E '^(DISPLAY|SWAYSOCK|DBUS_SESSION_BUS_ADDRESS|XDG_RUNTIME_DIR)=' "$d/session.env"
    echo "WAYLAND_DISPLAY=$d/run/$(sed -n 's/^WAYLAND_DISPLAY=//p' "$d/session.env")"
    echo "XDG_SESSION_TYPE=wayland"
    echo "XDG_CURRENT_DESKTOP=sway"
    echo "KV_DESKTOP_SESSION=$d"
  } >"$d/env"
  sed -n 's/^DISPLAY=//p' "$d/env" >"$d/display"
  x_managed() { run_in "$d" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  until_true 60 x_managed || die "sway's XWayland has no window manager: $(tail -n 5 "$d/sway.log")"
  if [ "$tray" = 1 ]; then
    # swaybar serves the watcher and its own host.
    until_true 30 bus_has_prefix "$d" org.kde.StatusNotifierHost- || until_true 1 bus_has_prefix "$d" org.freedesktop.StatusNotifierHost- ||
      die "swaybar has no tray host: $(tail -n 5 "$d/sway.log")"
  fi
}

start_keyring() {
  local d=$1 mode=$2 home=$3
  [ "$mode" = none ] && return 0
  mkdir -p "$home"
  [ "$(desktop_of "$d")" = sway ] && chown -R "$(sway_user)": "$home"
  # Started as a login leaves it, on the session bus, in that HOME; it stays until the stop.
  KV_KEYRING=$mode run_in "$d" env HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    "$HERE/../keyring-session.sh" true >"$d/keyring.log" 2>&1 || die "the keyring did not start: $(cat "$d/keyring.log")"
}

start() {
  local desktop=$1 d=$2
  shift 2
  local bare=0 tray=0 keyring=unlocked home=
  while [ $# -gt 0 ]; do
    case $1 in
      --bare) bare=1 ;;
      --tray) tray=1 ;;
      --keyring) keyring=$2; shift ;;
      --home) home=$2; shift ;;
      *) die "unknown option $1" ;;
    esac
    shift
  done
  case $desktop in x11 | gnome | kde | sway) ;; *) die "unknown desktop $desktop (x11, gnome, kde, sway)" ;; esac
  mkdir -p "$d" || die "cannot make $d"
  d=$(cd "$d" && pwd)
  [ -e "$d/desktop" ] && die "$d holds a session already"
  # Xwayland (and Xvfb) make their sockets there; a server started as root may have left it 1755.
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
  rm -rf "$d/run" && mkdir -m 0700 "$d/run" && mkdir -p "$d/home"
  : >"$d/pids"
  echo "$desktop" >"$d/desktop"
  "start_$desktop" "$d" "$([ "$desktop" = x11 ] && echo "$bare" || echo "$tray")" || exit 1
  start_keyring "$d" "$keyring" "${home:-$d/home}"
}

# ----------------------------------------------------------------------------------------- stop --
# PIDs of the processes that carry the session's mark, but this script's own.
marked() {
  local f p
  # One grep over every process's environment; a process may end meanwhile.
  for f in $(grep -lszx -- "KV_DESKTOP_SESSION=$1" /proc/[0-9]*/environ 2>/dev/null); do
    p=${f#/proc/}
    p=${p%/environ}
    [ "$p" = $$ ] || [ "$p" = "$BASHPID" ] || ! alive "$p" || echo "$p"
  done
}

end_pids() { # end_pids PID...: TERM, up to 5 s, then KILL
  [ $# -eq 0 ] && return 0
  kill -TERM "$@" 2>/dev/null
  local end=$((SECONDS + 5)) p left
  while :; do
    left=
    for p in "$@"; do alive "$p" && left=1; done
    [ -z "$left" ] || [ $SECONDS -ge $end ] && break
    sleep 0.01
  done
  kill -KILL "$@" 2>/dev/null
  true
}

stop() {
  local d=$1
  [ -f "$d/desktop" ] || return 0
  d=$(cd "$d" && pwd)
  local desktop display sp
  desktop=$(cat "$d/desktop")
  display=$(cat "$d/display" 2>/dev/null)
  # The clients first (the program, the game, the keyring, a tray host), while their desktop is up.
  local session_pids=() name pid
  while read -r name pid; do session_pids+=("$pid"); done <"$d/pids"
  local clients=()
  for pid in $(marked "$d"); do
    # Not the session's own processes, nor their children (compositors start their helpers).
    local mine=0 ppid=$pid
    for _ in 1 2 3 4 5 6; do
      for sp in "${session_pids[@]}"; do [ "$ppid" = "$sp" ] && mine=1; done
      [ "$mine" = 1 ] && break
      ppid=$(awk '{ print $4 }' "/proc/$ppid/stat" 2>/dev/null)
      [ -z "$ppid" ] || [ "$ppid" -le 1 ] && break
    done
    [ "$mine" = 0 ] && clients+=("$pid")
  done
  end_pids "${clients[@]}"
  # gnome-shell before its group, or its XWayland leaves its lock file behind.
  [ "$desktop" = gnome ] && end_pids "$(pid_of "$d" gnome-shell)"
  # Then the session's processes, last started first, each with its process group when it has one.
  local order=()
  while read -r name pid; do order=("$pid" "${order[@]}"); done <"$d/pids"
  for pid in "${order[@]}"; do
    if [ "$(group_of "$pid")" = "$pid" ]; then
      kill -TERM -- "-$pid" 2>/dev/null
    fi
    end_pids "$pid"
    kill -KILL -- "-$pid" 2>/dev/null
  done
  # Whatever still carries the mark (a daemon that left its group).
  local left
  for _ in 1 2 3; do
    left=$(marked "$d")
    [ -z "$left" ] && break
    # shellcheck disable=SC2086
    end_pids $left
  done
  # An X server that could not tidy up leaves its lock and socket: removed once nothing holds them.
  if [ -n "$display" ]; then
    local n=${display#:} lockpid
    if [ -f "/tmp/.X$n-lock" ]; then
      lockpid=$(tr -d ' ' <"/tmp/.X$n-lock")
      # Only this session's own server's (an Xvfb's number may already be another session's).
      if [ "$desktop" != x11 ] || [ "$lockpid" = "$(pid_of "$d" xvfb)" ]; then
        alive "$lockpid" || rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
      fi
    fi
  fi
  chmod 1777 /tmp/.X11-unix 2>/dev/null
  rm -f "$d/desktop"
  true
}

# ---------------------------------------------------------------------------------- the clients --
# run_in DIR COMMAND...: COMMAND in the client environment of DIR (a subshell: it returns).
run_in() (
  d=$1
  shift
  desktop=$(desktop_of "$d")
  envs=()
  while IFS= read -r line; do
    # The caller's runtime folder is kept where it has one (the tests' homes lay their own), but on
    # sway, whose clients run as another user.
    if [[ $line == XDG_RUNTIME_DIR=* ]] && [ -d "${XDG_RUNTIME_DIR:-}" ] && [ "$desktop" != sway ]; then
      continue
    fi
    envs+=("$line")
  done <"$d/env"
  drop=(-u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS -u SWAYSOCK -u GDK_BACKEND
    -u XDG_SESSION_TYPE -u XDG_CURRENT_DESKTOP)
  if [ "$desktop" = sway ]; then
    exec runuser -u "$(sway_user)" -- env "${drop[@]}" HOME="${HOME:-/}" "${envs[@]}" "$@"
  fi
  exec env "${drop[@]}" "${envs[@]}" "$@"
)

json_str() { "$PY" -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }

# kwin_script DIR TAG JS: loads and runs one KWin script named TAG; kwin_unload DIR TAG unloads it
# (once what it printed to KWin's log has been read).
kwin_script() {
  local d=$1 tag=$2 js id
  js="$d/run/kwin-$tag.js"
  printf '%s\n' "$3" >"$js"
  id=$(run_in "$d" gdbus call --session --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.loadScript "$js" "$tag" | sed -n 's/^(\([0-9]*\),)$/\1/p')
  [ -n "$id" ] || die "KWin did not load a script"
  run_in "$d" gdbus call --session --dest org.kde.KWin --object-path "/$id" --method org.kde.kwin.Script.run >/dev/null
}
kwin_unload() {
  run_in "$1" gdbus call --session --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.unloadScript "$2" >/dev/null
  rm -f "$1/run/kwin-$2.js"
}

# kwin_on_window DIR REGEX JS: JS (on the client c) for the first KWin window whose caption
# matches; fails where none does.
kwin_on_window() {
  local d=$1 re=$2 tag="kvon$$_$RANDOM"
  kwin_script "$d" "$tag" "var re = new RegExp($(json_str "$re")); var cs = workspace.clientList(); var n = 0;
for (var i = 0; i < cs.length; i++) if (re.test(cs[i].caption)) { var c = cs[i]; $3; n++; break; }
print('KVON $tag ' + n);"
  kwin_printed() { grep -q "KVON $tag " "$d/kwin.log"; }
  until_true 10 kwin_printed || die "KWin's script printed nothing"
  kwin_unload "$d" "$tag"
  grep -q "KVON $tag 1" "$d/kwin.log" || die "no window named $re"
}

windows() {
  local d=$1
  case $(desktop_of "$d") in
    x11) run_in "$d" "$(tool kv_x_windows)" clients ;;
    gnome)
      # The shell's Alt+Tab takes the NORMAL_ALL list without the windows that skip the taskbar.
      gs_eval "$d" '(()=>{const M=imports.gi.Meta;const tab=global.display.get_tab_list(M.TabList.NORMAL_ALL,null);
return global.get_window_actors().map(a=>{const w=a.meta_window;const r=w.get_frame_rect();
return {title:w.get_title(),app:w.get_wm_class()||w.get_gtk_application_id(),client:w.get_client_type()==0?"wayland":"x11",
pid:w.get_pid(),focused:w.has_focus(),fullscreen:w.is_fullscreen(),above:w.is_above(),x:r.x,y:r.y,width:r.width,height:r.height,
skip_taskbar:w.is_skip_taskbar(),in_switcher:tab.includes(w)&&!w.is_skip_taskbar(),decorated:w.decorated,mapped:a.visible&&!w.minimized}})})()' |
        "$PY" -c 'import json, sys; [print(json.dumps(w)) for w in json.loads(sys.stdin.read())]'
      ;;
    kde)
      local tag="kvwin$$_$RANDOM"
      kwin_script "$d" "$tag" 'var cs = workspace.clientList(); var act = workspace.activeClient;
for (var i = 0; i < cs.length; i++) { var c = cs[i];
  print("KVWIN '"$tag"' " + JSON.stringify({title: c.caption, app: String(c.resourceClass), client: c.windowId ? "x11" : "wayland",
    pid: c.pid, focused: c === act, fullscreen: c.fullScreen, above: c.keepAbove, x: c.x, y: c.y, width: c.width, height: c.height,
    skip_taskbar: c.skipTaskbar, in_switcher: !c.skipSwitcher, decorated: !c.noBorder, mapped: !c.minimized, normal: c.normalWindow}));
}
print("KVWIN '"$tag"' END");'
      kwin_printed() { grep -q "KVWIN $tag END" "$d/kwin.log"; }
      until_true 10 kwin_printed || die "KWin's script printed nothing"
      kwin_unload "$d" "$tag"
      sed -n "s/.*KVWIN $tag \({.*}\)\$/\1/p" "$d/kwin.log"
      ;;
    sway)
      run_in "$d" swaymsg -t get_tree | "$PY" -c '
import json, sys
def walk(n):
    if n.get("pid") and n.get("type") in ("con", "floating_con"):
        r = n["rect"]
        props = n.get("window_properties") or {}
        print(json.dumps({"title": n.get("name"), "app": n.get("app_id") or props.get("class"),
            "client": "x11" if n.get("shell") == "xwayland" else "wayland", "pid": n["pid"], "focused": n.get("focused", False),
            "fullscreen": n.get("fullscreen_mode", 0) > 0, "above": None, "x": r["x"], "y": r["y"], "width": r["width"],
            "height": r["height"], "skip_taskbar": None, "in_switcher": None, "decorated": n.get("border") == "normal",
            "mapped": n.get("visible", True), "floating": n.get("type") == "floating_con", "border": n.get("border")}))
    for k in ("nodes", "floating_nodes"):
        for c in n.get(k, []):
            walk(c)
walk(json.load(sys.stdin))'
      ;;
  esac
}

shot() {
  local d=$1 file=$2
  case $(desktop_of "$d") in
    x11) run_in "$d" "$(tool kv_x_windows)" shot "$file" ;;
    gnome)
      run_in "$d" gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
        --method org.gnome.Shell.Screenshot.Screenshot false false "$file" | grep -q '^(true' || die "GNOME took no screenshot"
      ;;
    kde) run_in "$d" "$PY" "$HERE/kwin_shot.py" "$file" ;;
    sway) run_in "$d" grim - >"$file" ;; # written by the caller: the session's user may not write there
  esac
}

pixel() {
  "$PY" - "$@" <<'EOP'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
pb = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
px = pb.get_pixels()
points = list(map(int, sys.argv[2:]))
for x, y in zip(points[0::2], points[1::2]):
    if not (0 <= x < pb.get_width() and 0 <= y < pb.get_height()):
        sys.exit(f"desktop.sh: {x},{y} is outside the {pb.get_width()}x{pb.get_height()} image")
    o = y * pb.get_rowstride() + x * pb.get_n_channels()
    print(px[o], px[o + 1], px[o + 2])
EOP
}

# Linux key codes of the keysym names, for KWin's fake input.
linux_key() {
  case $1 in
    [a-z])
      local letters=(30 48 46 32 18 33 34 35 23 36 37 38 50 49 24 25 16 19 31 20 22 47 17 45 21 44)
      echo "${letters[$(($(printf '%d' "'$1") - 97))]}"
      ;;
    [1-9]) echo $(($1 + 1)) ;;
    0) echo 11 ;;
    Escape) echo 1 ;; minus) echo 12 ;; equal) echo 13 ;; BackSpace) echo 14 ;; Tab) echo 15 ;; Return) echo 28 ;;
    Control_L) echo 29 ;; Shift_L) echo 42 ;; Shift_R) echo 54 ;; Alt_L) echo 56 ;; space) echo 57 ;;
    F[1-9]) echo $((58 + ${1#F})) ;; F10) echo 68 ;; F11) echo 87 ;; F12) echo 88 ;;
    Control_R) echo 97 ;; Alt_R) echo 100 ;; Home) echo 102 ;; Up) echo 103 ;; Page_Up) echo 104 ;; Left) echo 105 ;;
    Right) echo 106 ;; End) echo 107 ;; Down) echo 108 ;; Page_Down) echo 109 ;; Delete) echo 111 ;; Super_L) echo 125 ;;
    *) die "no Linux key code known for $1" ;;
  esac
}
wtype_modifier() {
  case $1 in
    Alt_L | Alt_R) echo alt ;; Control_L | Control_R) echo ctrl ;; Shift_L | Shift_R) echo shift ;;
    Super_L | Super_R) echo logo ;; *) die "$1 is no modifier" ;;
  esac
}
gnome_device() { # gnome_device DIR KEYBOARD|POINTER: the shell's virtual device, made once per shell
  local made
  made=$(gs_eval "$1" "(()=>{const C=imports.gi.Clutter;if(global._kv$2)return 0;global._kv$2=C.get_default_backend().get_default_seat().create_virtual_device(C.InputDeviceType.$2_DEVICE);return 1})()")
  # A new device's first events are dropped while the seat takes it in.
  [ "$made" = 1 ] && sleep 0.3
  true
}

key() {
  local d=$1
  shift
  local desktop chord keys last mods m
  desktop=$(desktop_of "$d")
  case $desktop in
    x11) run_in "$d" xdotool key --delay 30 "$@" ;;
    gnome)
      gnome_device "$d" KEYBOARD
      local js="const C=imports.gi.Clutter;const d=global._kvKEYBOARD;let t=imports.gi.GLib.get_monotonic_time();"
      for chord in "$@"; do
        IFS=+ read -r -a keys <<<"$chord"
        for m in "${keys[@]}"; do js="$js d.notify_keyval(t+=1000,C.KEY_$m,C.KeyState.PRESSED);"; done
        for ((m = ${#keys[@]} - 1; m >= 0; m--)); do js="$js d.notify_keyval(t+=1000,C.KEY_${keys[$m]},C.KeyState.RELEASED);"; done
      done
      [ "$(gs_eval "$d" "(()=>{ $js return 1})()")" = 1 ] || die "GNOME took no keys"
      ;;
    kde)
      local steps=()
      for chord in "$@"; do
        IFS=+ read -r -a keys <<<"$chord"
        last=${keys[${#keys[@]} - 1]}
        mods=("${keys[@]:0:${#keys[@]}-1}")
        for m in "${mods[@]}"; do steps+=(press "$(linux_key "$m")"); done
        steps+=(key "$(linux_key "$last")")
        for ((m = ${#mods[@]} - 1; m >= 0; m--)); do steps+=(release "$(linux_key "${mods[$m]}")"); done
      done
      run_in "$d" "$(tool kv_kwin_input)" "${steps[@]}"
      ;;
    sway)
      # The pause first: without it an XWayland window often loses the first key.
      local args=(-s 150)
      for chord in "$@"; do
        IFS=+ read -r -a keys <<<"$chord"
        last=${keys[${#keys[@]} - 1]}
        mods=("${keys[@]:0:${#keys[@]}-1}")
        for m in "${mods[@]}"; do args+=(-M "$(wtype_modifier "$m")"); done
        args+=(-k "$last")
        for m in "${mods[@]}"; do args+=(-m "$(wtype_modifier "$m")"); done
        args+=(-s 30)
      done
      run_in "$d" wtype "${args[@]}"
      ;;
  esac
}

linux_button() { case ${1:-1} in 1) echo 272 ;; 2) echo 274 ;; 3) echo 273 ;; *) die "button $1: 1, 2 or 3" ;; esac }

# pointer DIR STEP...: move X Y | down BUTTON | up BUTTON (1 left, 2 middle, 3 right), in order.
pointer() {
  local d=$1
  shift
  local desktop
  desktop=$(desktop_of "$d")
  case $desktop in
    x11)
      local args=()
      while [ $# -gt 0 ]; do
        case $1 in
          move) args+=(mousemove "$2" "$3" sleep 0.03); shift 3 ;;
          down) args+=(mousedown "$2" sleep 0.03); shift 2 ;;
          up) args+=(mouseup "$2" sleep 0.03); shift 2 ;;
        esac
      done
      run_in "$d" xdotool "${args[@]}"
      ;;
    gnome)
      gnome_device "$d" POINTER
      while [ $# -gt 0 ]; do
        local call
        case $1 in
          move) call="d.notify_absolute_motion(t,$2,$3)"; shift 3 ;;
          down) call="d.notify_button(t,$2,C.ButtonState.PRESSED)"; shift 2 ;;
          up) call="d.notify_button(t,$2,C.ButtonState.RELEASED)"; shift 2 ;;
        esac
        [ "$(gs_eval "$d" "(()=>{const C=imports.gi.Clutter;const d=global._kvPOINTER;const t=imports.gi.GLib.get_monotonic_time();$call;return 1})()")" = 1 ] ||
          die "GNOME took no pointer event"
        sleep 0.03
      done
      ;;
    kde | sway)
      local steps=()
      while [ $# -gt 0 ]; do
        case $1 in
          move) steps+=(move "$2" "$3"); shift 3 ;;
          down | up) steps+=("$1" "$(linux_button "$2")"); shift 2 ;;
        esac
      done
      if [ "$desktop" = kde ]; then
        run_in "$d" "$(tool kv_kwin_input)" "${steps[@]}"
      else
        run_in "$d" env KV_OUTPUT_SIZE="${WIDTH}x${HEIGHT}" "$(tool kv_wlr_pointer)" "${steps[@]}"
      fi
      ;;
  esac
}

click() { pointer "$1" move "$2" "$3" down "${4:-1}" up "${4:-1}"; }

drag() {
  local d=$1 x1=$2 y1=$3 x2=$4 y2=$5 steps=() i
  # In steps, as a hand moves: a page sees the motion between the press and the release.
  for i in 1 2 3 4 5 6 7 8; do steps+=(move $((x1 + (x2 - x1) * i / 8)) $((y1 + (y2 - y1) * i / 8))); done
  pointer "$d" move "$x1" "$y1" down 1 "${steps[@]}" up 1
}

activate() {
  local d=$1 re=$2
  case $(desktop_of "$d") in
    x11)
      local id
      id=$(run_in "$d" xdotool search --name "$re" | head -n 1)
      [ -n "$id" ] || die "no window named $re"
      if [ -n "$(pid_of "$d" xfwm4)" ]; then run_in "$d" xdotool windowactivate "$id"; else run_in "$d" xdotool windowfocus "$id"; fi
      ;;
    gnome)
      # Asked twice, the focus taken away between: a Wayland window activated before it is ready
      # is focused as the shell sees it while GTK is never told so.
      local js pattern
      pattern=$(json_str "$re")
      js="(()=>{const re=new RegExp($pattern);const a=global.get_window_actors().find(a=>re.test(a.meta_window.get_title()));if(!a)return 0;const t=global.display.get_current_time_roundtrip();global.display.unset_input_focus(t);Main.activateWindow(a.meta_window,t);return 1})()"
      [ "$(gs_eval "$d" "$js")" = 1 ] || die "no window named $re"
      sleep 0.3
      [ "$(gs_eval "$d" "$js")" = 1 ] || die "no window named $re"
      ;;
    kde) kwin_on_window "$d" "$re" 'workspace.activeClient = c' ;;
    sway) run_in "$d" swaymsg "[title=\"$re\"] focus" >/dev/null || die "no window named $re" ;;
  esac
}

# move DIR REGEX X Y: the window whose title matches, its frame's top-left corner to X, Y, as the
# user's drag of it does.
move() {
  local d=$1 re=$2 x=$3 y=$4
  case $(desktop_of "$d") in
    x11) run_in "$d" xdotool search --onlyvisible --name "$re" windowmove %@ "$x" "$y" >/dev/null || die "no window named $re" ;;
    gnome)
      [ "$(gs_eval "$d" "(()=>{const re=new RegExp($(json_str "$re"));const a=global.get_window_actors().find(a=>re.test(a.meta_window.get_title()));if(!a)return 0;a.meta_window.move_frame(true,$x,$y);return 1})()")" = 1 ] ||
        die "no window named $re"
      ;;
    kde) kwin_on_window "$d" "$re" "var g = c.frameGeometry; c.frameGeometry = {x: $x, y: $y, width: g.width, height: g.height}" ;;
    sway) run_in "$d" swaymsg "[title=\"$re\"] move position $x $y" >/dev/null || die "no window named $re" ;;
  esac
}

wait_window() {
  local d=$1 re=$2
  shift 2
  local want_focus=0 want_full=0 line=
  for w in "$@"; do
    case $w in focused) want_focus=1 ;; fullscreen) want_full=1 ;; *) die "wait-window: $w (focused, fullscreen)" ;; esac
  done
  found() {
    line=$(windows "$d" | "$PY" -c '
import json, re, sys
want, focus, full = re.compile(sys.argv[1]), sys.argv[2] == "1", sys.argv[3] == "1"
for l in sys.stdin:
    w = json.loads(l)
    if want.search(w.get("title") or "") and (not focus or w["focused"]) and (not full or w["fullscreen"]):
        print(l.strip())
        break' "$re" "$want_focus" "$want_full")
    [ -n "$line" ]
  }
  until_true "$WAIT" found || die "no window $re$([ $want_focus = 1 ] && echo ", focused")$([ $want_full = 1 ] && echo ", fullscreen") after ${WAIT}s: $(windows "$d")"
  echo "$line"
}

game() {
  local d=$1 log=$2
  shift 2
  local title=Game args=("$@") i
  for ((i = 0; i < ${#args[@]}; i++)); do [ "${args[$i]}" = --title ] && title=${args[$((i + 1))]}; done
  : >"$log"
  run_in "$d" "$(tool kv_desktop_game)" "$@" >>"$log" 2>&1 &
  started() { grep -q ' start 0x' "$log"; }
  until_true "$WAIT" started || die "the game did not start: $(cat "$log")"
  wait_window "$d" "^$title\$" >/dev/null
  # Focused, as a launch by the user leaves it (a desktop may keep a window that a program maps by
  # itself from the focus).
  activate "$d" "^$title\$"
  wait_window "$d" "^$title\$" focused >/dev/null
  sed -n 's/.* start 0x[0-9a-f]* pid \([0-9]*\)$/\1/p' "$log" | head -n 1
}

own() {
  local d=$1
  shift
  [ "$(desktop_of "$d")" = sway ] || return 0
  chown -R "$(sway_user)": "$@"
}

user_of() { if [ "$(desktop_of "$1")" = sway ]; then sway_user; else id -un; fi; }

with() {
  local desktop=$1 opts=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do opts+=("$1"); shift; done
  [ "${1:-}" = -- ] || die "with: no -- before the command"
  shift
  local d
  d=$(mktemp -d "${TMPDIR:-/tmp}/kv-desktop.XXXXXX")
  trap 'stop "$d"; rm -rf "$d"' EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  KV_DESKTOP_SETSID=0 start "$desktop" "$d" "${opts[@]}" || exit 1
  # In the background, so that a signal to this script is acted on at once.
  run_in "$d" "$@" &
  local child=$!
  wait "$child"
  exit $?
}

command=${1:-}
[ $# -gt 0 ] && shift
case $command in
  start) [ $# -ge 2 ] || die "start DESKTOP DIR [options]"; start "$@" ;;
  stop) [ $# -eq 1 ] || die "stop DIR"; stop "$1" ;;
  with) [ $# -ge 3 ] || die "with DESKTOP [options] -- COMMAND..."; with "$@" ;;
  env) [ $# -eq 1 ] || die "env DIR"; desktop_of "$1" >/dev/null && client_env "$1" ;;
  run) [ $# -ge 2 ] || die "run DIR COMMAND..."; d=$1; shift; run_in "$d" "$@" ;;
  own) [ $# -ge 2 ] || die "own DIR PATH..."; own "$@" ;;
  user) [ $# -eq 1 ] || die "user DIR"; user_of "$1" ;;
  shot) [ $# -eq 2 ] || die "shot DIR FILE.png"; shot "$@" ;;
  pixel) [ $# -ge 3 ] && [ $(($# % 2)) = 1 ] || die "pixel FILE.png X Y [X Y]..."; pixel "$@" ;;
  windows) [ $# -eq 1 ] || die "windows DIR"; windows "$1" ;;
  wait-window) [ $# -ge 2 ] || die "wait-window DIR REGEX [focused] [fullscreen]"; wait_window "$@" ;;
  activate) [ $# -eq 2 ] || die "activate DIR REGEX"; activate "$@" ;;
  move) [ $# -eq 4 ] || die "move DIR REGEX X Y"; move "$@" ;;
  key) [ $# -ge 2 ] || die "key DIR KEY..."; key "$@" ;;
  click) [ $# -ge 3 ] || die "click DIR X Y [BUTTON]"; click "$@" ;;
  drag) [ $# -eq 5 ] || die "drag DIR X1 Y1 X2 Y2"; drag "$@" ;;
  game) [ $# -ge 2 ] || die "game DIR LOG [--windowed] [--color RRGGBB] [--title TITLE]"; game "$@" ;;
  pids) [ $# -eq 1 ] || die "pids DIR"; cat "$1/pids" ;;
  *) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
esac
