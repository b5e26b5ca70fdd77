#!/usr/bin/env bash
# PUT and GET throughput of velkor's S3 client next to the AWS CLI, on the
# same objects against one moto_server on loopback, with the client's peak
# memory. Usage: bench/s3_throughput.sh [BUILD_DIR] [SIZE_MIB...]
#   BUILD_DIR defaults to build/bench (configure it with
#   -DCMAKE_BUILD_TYPE=Release -DVELKOR_BENCH=ON -DVELKOR_TESTS=OFF).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
shift || true
sizes=("${@:-256 1024}")
bench="$build/bench/velkor_s3_bench"
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 2; }

work="$(mktemp -d)"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
env -u AWS_CA_BUNDLE moto_server -H 127.0.0.1 -p "$port" >"$work/moto.log" 2>&1 &
moto_pid=$!
cleanup() { kill "$moto_pid" 2>/dev/null || true; wait "$moto_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$port/moto-api/" >/dev/null && break
  sleep 0.1
done
endpoint="127.0.0.1:$port"
export AWS_ACCESS_KEY_ID=test AWS_SECRET_ACCESS_KEY=test AWS_DEFAULT_REGION=us-east-1
unset AWS_CA_BUNDLE
aws="aws --endpoint-url http://$endpoint"
$aws s3 mb s3://bench >/dev/null

now() { date +%s.%N; }
rate() { python3 -c "print(f'{$1/1e6/($3-$2):.1f}')"; }

printf '%-6s %-5s %10s %10s %8s %12s\n' size op velkor_MBps aws_MBps ratio velkor_rss_MB
for mib in ${sizes[@]}; do
  bytes=$((mib * 1024 * 1024))
  head -c "$bytes" /dev/zero | tr '\0' 'a' >"$work/obj"

  v_put="$("$bench" put "$endpoint" bench "v-$mib" "$bytes")"
  t0=$(now); $aws s3 cp --quiet "$work/obj" "s3://bench/a-$mib"; t1=$(now)
  a_put="$(rate "$bytes" "$t0" "$t1")"

  v_get="$("$bench" get "$endpoint" bench "a-$mib" "$bytes")"
  # The AWS CLI downloads to a file (its usual, parallel ranged path).
  t0=$(now); $aws s3 cp --quiet "s3://bench/a-$mib" "$work/back"; t1=$(now)
  rm -f "$work/back"
  a_get="$(rate "$bytes" "$t0" "$t1")"

  for op in put get; do
    line="v_$op"; a="a_$op"
    mbps="$(sed -E 's/.*MBps=([0-9.]+).*/\1/' <<<"${!line}")"
    rss="$(sed -E 's/.*peak_rss_MB=([0-9.]+).*/\1/' <<<"${!line}")"
    ratio="$(python3 -c "print(f'{$mbps/${!a}:.2f}')")"
    printf '%-6s %-5s %10s %10s %8s %12s\n' "${mib}M" "$op" "$mbps" "${!a}" "$ratio" "$rss"
  done
  rm -f "$work/obj"
done
