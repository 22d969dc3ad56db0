# Sourced by the Wine tests that need a display: starts Xvfb on a free display number, exports
# DISPLAY and leaves the server's process number in XVFB_PID (the caller kills it).
#   start_display WORK_FOLDER
start_display() {
  local work=$1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  if [ ! -s "$work/display" ]; then
    echo "FEHLER: Xvfb ist nicht gestartet: $(cat "$work/xvfb.log")" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
}
