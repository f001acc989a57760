# Sourced by the scripts that need a window without a desktop.
# start_private_display FIRST LAST: starts Xvfb on the first free display
# number in FIRST..LAST, exports DISPLAY, sets private_display_pid, waits for
# the server's socket. Returns 1 when no number is free. The caller stops the
# server (kill "$private_display_pid").
start_private_display() {
  local n
  private_display_pid=""
  for n in $(seq "$1" "$2"); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      # -noreset: the server would otherwise reset whenever its last client
      # leaves (between two tests), and turn away connections while it does.
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
      private_display_pid=$!
      export DISPLAY=":$n"
      break
    fi
  done
  [ -n "$private_display_pid" ] || return 1
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && return 0
    sleep 0.1
  done
  return 0
}
