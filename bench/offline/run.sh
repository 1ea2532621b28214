#!/usr/bin/env bash
# The offline-lesson anchors: the stream proxy against nginx serving the plain file, and a
# 1 GiB lesson through the download manager against curl, each from a fresh service.
#   bench/offline/run.sh BUILD_DIR [PROXY_MiB] [DOWNLOAD_MiB]
set -euo pipefail
build=${1:?build folder}
proxy_mib=${2:-256}
download_mib=${3:-1024}
bench="$build/bench/offline_bench"
service="$build/devservice/lumivesta-devservice"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

echo "== stream proxy vs nginx ($proxy_mib MiB, 512 KiB ranges, Connection: close)"
mkdir -p "$work/www" "$work/nginx"
chmod 755 "$work" "$work/www"   # nginx workers run as an unprivileged user
head -c $((proxy_mib * 1048576)) /dev/urandom > "$work/www/lesson.mp4"
chmod 644 "$work/www/lesson.mp4"
port=$(free_port)
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/lesson.mp4" -r 0-0 && break; sleep 0.1; done
"$bench" proxy "$work/www/lesson.mp4" "http://127.0.0.1:$port/lesson.mp4"
rm -f "$work/www/lesson.mp4"

echo "== lesson download vs curl -o ($download_mib MiB)"
mkdir -p "$work/media" "$work/data"
head -c $((download_mib * 1048576)) /dev/urandom > "$work/media/basics_1.mp4"
"$service" --port 0 --data "$work/data" --media-dir "$work/media" --no-media > "$work/service.out" 2> "$work/service.log" &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$work/service.out" 2>/dev/null && break; sleep 0.1; done
service_port=$(head -1 "$work/service.out")
"$bench" download "http://127.0.0.1:$service_port" basics 1 "$work/client"
