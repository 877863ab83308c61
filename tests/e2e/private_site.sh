#!/usr/bin/env bash
# Runs one command beside the local test website (site/site.py), in a network and mount
# namespace of its own: the website's host and the other test hosts resolve to 127.0.0.1
# through an /etc/hosts of the run's own, and the website's certificate authority, made afresh
# for the run, is trusted through a CA bundle of the run's own. Both are bound over the
# system's files inside the namespace only, and the namespace has nothing but its loopback
# device, so no request can leave the machine. As root the namespaces are made directly;
# otherwise inside a user namespace.
#
#   private_site.sh ORIGIN command args...
#
# ORIGIN is the origin the program was built with (https://host[:port]). Taken from the
# environment: CT_EMBED_HOST (the video service's host) and CT_ALLOWED_HOST (one listed outside
# host; the site frames a host beneath it). The command gets CT_SITE_ORIGIN, CT_SITE_LOG (one
# JSON line per request the site answered), CT_SITE_ROOT (files served for the website's host;
# put them there before asking for them), CT_LISTED_HOST, CT_UNLISTED_HOST, CT_ELSEWHERE_HOST
# and CT_SITE_CA (the authority's certificate).
set -euo pipefail

if [ "${CT_PRIVATE_SITE_INSIDE:-}" != 1 ]; then
  export CT_PRIVATE_SITE_INSIDE=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --mount --net -- "$0" "$@"
  fi
  exec unshare --user --map-root-user --mount --net -- "$0" "$@"
fi

origin=$1
shift
if [[ ! "$origin" =~ ^https://([A-Za-z0-9.-]+)(:([0-9]+))?$ ]]; then
  echo "private_site.sh: not an https origin with a host name: $origin" >&2
  exit 2
fi
site_host=${BASH_REMATCH[1],,}
: "${CT_EMBED_HOST:?}" "${CT_ALLOWED_HOST:?}"
export CT_LISTED_HOST="tpc.$CT_ALLOWED_HOST"
export CT_UNLISTED_HOST="ads.unlisted.test"
export CT_ELSEWHERE_HOST="elsewhere.test"
hosts=("$site_host" "$CT_EMBED_HOST" "$CT_LISTED_HOST" "$CT_UNLISTED_HOST" "$CT_ELSEWHERE_HOST")

ip link set lo up
# Resolvers that ask only for the address families the machine is configured for (glibc's
# AI_ADDRCONFIG, which GLib uses) count no family when 127.0.0.1 is the only address: a
# second loopback address makes IPv4 count.
ip addr add 127.0.0.2/8 dev lo

work=$(mktemp -d "${TMPDIR:-/tmp}/ct-site.XXXXXX")
site_pid=""
cleanup() {
  if [ -n "$site_pid" ]; then
    kill "$site_pid" 2>/dev/null || true
    wait "$site_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A certificate authority of this run, and the website's certificate for every test host.
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -days 2 -subj "/CN=Corvel Tavrin e2e authority" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
openssl req "${ec[@]}" -subj "/CN=$site_host" -keyout "$work/site.key" -out "$work/site.csr" \
  2>/dev/null
names=$(printf 'DNS:%s,' "${hosts[@]}")
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  "${names%,}" >"$work/site.ext"
openssl x509 -req -in "$work/site.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/site.ext" -out "$work/site.crt" 2>/dev/null

{
  echo "127.0.0.1 localhost"
  echo "::1 localhost"
  echo "127.0.0.1 ${hosts[*]}"
} >"$work/hosts"
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.crt" >"$work/ca-bundle.crt"
mount --bind "$work/hosts" /etc/hosts
mount --bind "$work/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt
# X servers' socket files of their own: in this network namespace an X server's display number
# is free of the machine's others only for its abstract socket, while WebKit's sandboxed web
# processes (with no network of their own) reach it through its socket file, which another X
# server of the machine could otherwise own under the same name.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix

mkdir -p "$work/root"
: >"$work/requests.jsonl"
/usr/bin/python3 "$(dirname "$0")/site/site.py" --origin "$origin" \
  --cert "$work/site.crt" --key "$work/site.key" --log "$work/requests.jsonl" \
  --root "$work/root" --embed-host "$CT_EMBED_HOST" --listed-host "$CT_LISTED_HOST" \
  --unlisted-host "$CT_UNLISTED_HOST" --elsewhere-host "$CT_ELSEWHERE_HOST" \
  >"$work/site.out" 2>&1 &
site_pid=$!
for _ in $(seq 100); do
  grep -qs '^ready' "$work/site.out" && break
  kill -0 "$site_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^ready' "$work/site.out"; then
  echo "the test website did not start:" >&2
  cat "$work/site.out" >&2
  exit 1
fi

export CT_SITE_ORIGIN="$origin" CT_SITE_LOG="$work/requests.jsonl" CT_SITE_ROOT="$work/root"
export CT_SITE_CA="$work/ca.crt"
status=0
"$@" || status=$?
exit "$status"
