# Starts the development service in the background for a bench script (sourced):
#   start_devservice BUILD_DIR WORK_DIR [SERVICE ARGS...]
# leaves its process in service_pid and its address in url; its data and output go under
# WORK_DIR. The caller stops it (kill "$service_pid") when done.
start_devservice() {
  local build=$1 work=$2
  shift 2
  mkdir -p "$work/service"
  "$build/devservice/lumivesta-devservice" --port 0 --data "$work/service" "$@" >"$work/service.out" 2>"$work/service.log" &
  service_pid=$!
  for _ in $(seq 1 600); do
    grep -q '^ready$' "$work/service.out" 2>/dev/null && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.log"; return 1; }
    sleep 0.2
  done
  url="http://127.0.0.1:$(head -n 1 "$work/service.out")"
}
