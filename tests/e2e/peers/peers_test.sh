#!/usr/bin/env bash
# bench/peers/run and the README's relay examples, against real services.
#   peers_test.sh REPO stats       the bytes per mount read from Icecast's statistics
#   peers_test.sh REPO failure     a streamer that dies: the run says why, fails, leaves nothing
#   peers_test.sh REPO interrupt   a run stopped by TERM: status 130, nothing left behind
#   peers_test.sh REPO relay       the README's <relay> snippet carries stream and title on
#   peers_test.sh REPO master      the same for its <master-server> snippet
# Exit 77: skipped (what the bench needs is not installed, and a test installs nothing).
set -u
repo="$1" what="$2"
source "$repo/scripts/lib/icecast.sh"
source "$repo/bench/peers/stats.sh"

work="$(mktemp -d /tmp/larkspur-peers-test.XXXXXX)"
chmod 755 "$work"  # Icecast drops to its own user and must reach its folders
started=()
cleanup() {
  local rc=$? p
  set +e
  for p in "${started[@]}"; do stop_started "$p"; done
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # WHAT GOT WANT
  [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"
}
# Tries a command every 0.1 s until it succeeds, for at most $1 seconds.
eventually() {
  local secs="$1"
  shift
  for _ in $(seq 1 $((secs * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

case "$what" in
stats)
  one_line='<?xml version="1.0"?>
<icestats><sources>3</sources><source mount="/ours10"><listeners>0</listeners><total_bytes_read>1000</total_bytes_read></source><source mount="/ours1"><genre>x</genre><total_bytes_read>100</total_bytes_read><total_bytes_sent>5</total_bytes_sent></source><source mount="/dark1"><total_bytes_read>7</total_bytes_read></source></icestats>'
  check "one line (Icecast 2.4): in the order asked, a mount that another's name begins with, one not there" \
    "$(peers_bytes_by_mount /ours1 /ours10 /ours2 <<<"$one_line" | paste -sd ' ')" "100 1000 -"
  check "one element a line, CR LF" \
    "$(sed 's/></>\r\n</g' <<<"$one_line" | peers_bytes_by_mount /dark1 /ours1 | paste -sd ' ')" "7 100"
  check "no answer from the server" "$(peers_bytes_by_mount /ours1 </dev/null)" "-"
  check "a source without a count takes none from the next" \
    "$(peers_bytes_by_mount /x /y <<<'<icestats><source mount="/x"><listeners>1</listeners></source><source mount="/y"><total_bytes_read>9</total_bytes_read></source></icestats>' | paste -sd ' ')" "- 9"
  ;;

failure | interrupt)
  installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q "install ok installed"; }
  installed darkice || { echo "SKIP: darkice is not installed (bench/peers/run installs it)"; exit 77; }
  missing="$(source "$repo/scripts/lib/packages.sh"; packages_missing "${LARKSPUR_PACKAGES[@]}" | paste -sd ' ')"
  [ -z "$missing" ] || { echo "SKIP: not installed: $missing"; exit 77; }
  # A stand-in darkice first on PATH.
  mkdir -p "$work/bin" "$work/tmp"
  chmod 755 "$work/tmp"
  if [ "$what" = failure ]; then
    printf '#!/bin/sh\necho "stand-in darkice: no input device" >&2\nexit 3\n' >"$work/bin/darkice"
  else
    printf '#!/bin/sh\nexec sleep 300\n' >"$work/bin/darkice"
  fi
  chmod +x "$work/bin/darkice"
  # The run leads a session of its own: whatever it leaves behind is found by that session.
  PATH="$work/bin:$PATH" TMPDIR="$work/tmp" setsid -w bash -c 'echo $$ >"$1/sid"; shift; exec bash "$@"' _ "$work" \
    "$repo/bench/peers/run" --only darkice --no-record --seconds 5 >"$work/out" 2>"$work/err" &
  bench=$!
  eventually 10 test -s "$work/sid" || { echo "FAIL: the run did not start"; exit 1; }
  sid="$(cat "$work/sid")"
  # Zombies aside: an orphan's exit status waits for the system's first process to collect it.
  in_session() { ps -e -o sid=,stat=,pid=,args= | awk -v s="$sid" '$1 == s && $2 !~ /^Z/'; }
  if [ "$what" = interrupt ]; then
    # Stopped while it waits for the stand-in's mounts, with Icecast, the sound server and the display up.
    eventually 60 bash -c 'ps -e -o sid=,args= | awk -v s="$1" '\''$1 == s && / sleep 300/ { f = 1 } END { exit !f }'\''' _ "$sid" ||
      fail "the stand-in darkice never ran: $(tail -n 5 "$work/err")"
    kill -TERM "$sid"
  fi
  wait "$bench"
  rc=$?
  if [ "$what" = failure ]; then
    check "status" "$rc" 1
    grep -q "peers: darkice0-1: the darkice process ended (status 3) before its mounts were up" "$work/err" ||
      fail "the reason is not said: $(cat "$work/err")"
    grep -q "stand-in darkice: no input device" "$work/err" || fail "the streamer's own words are not shown"
  else
    check "status" "$rc" 130
  fi
  check "processes left behind" "$(in_session)" ""
  check "temp folders left behind" "$(ls -A "$work/tmp")" ""
  ;;

relay | master)
  # The first ```xml block of README.md that holds $1, with the example server made this one.
  readme_block() {
    awk -v want="$1" '/^```xml$/ { on = 1; text = ""; next }
      on && /^```$/ { on = 0; if (index(text, want)) { printf "%s", text; exit } next }
      on { text = text $0 "\n" }' "$repo/README.md" |
      sed -e "s/radio\.example\.org/127.0.0.1/g" -e "s/>8000</>$2</g"
  }
  on_air() {  # PORT ADMIN_PASSWORD: a source on /live
    [ "$(curl -s -m 2 -u "admin:$2" "http://127.0.0.1:$1/admin/stats" | peers_bytes_by_mount /live)" != - ]
  }
  titled() { curl -s -m 2 "http://127.0.0.1:$1/status-json.xsl" | grep -q "\"title\":\"$2\""; }

  extra=""
  if [ "$what" = master ]; then
    password="$(readme_block '<master-server>' 0 | sed -n 's:.*<master-password>\(.*\)</master-password>.*:\1:p')"
    [ -n "$password" ] || { echo "FAIL: no <master-server> example with a password in README.md"; exit 1; }
    extra="<authentication><relay-password>$password</relay-password></authentication>"
  fi
  ICECAST_EXTRA_XML="$extra" icecast_start "$work/main" || { echo "FAIL: the main Icecast did not start"; exit 1; }
  main=$ICECAST_PORT main_admin=$ICECAST_ADMIN_PASSWORD
  started+=("$ICECAST_PID")
  ffmpeg -nostdin -v error -re -f lavfi -i sine=frequency=1000 -ac 2 -c:a libmp3lame -b:a 128k \
    -content_type audio/mpeg -f mp3 "icecast://source:$ICECAST_SOURCE_PASSWORD@127.0.0.1:$main/live" \
    >"$work/source.log" 2>&1 &
  started+=($!)
  eventually 20 on_air "$main" "$main_admin" || { echo "FAIL: no source on the main server: $(cat "$work/source.log")"; exit 1; }

  snippet="$(readme_block "<$what" "$main")"
  [ -n "$snippet" ] || { echo "FAIL: no <$what> example in README.md"; exit 1; }
  ICECAST_EXTRA_XML="$snippet" icecast_start "$work/relay" || { echo "FAIL: Icecast refused the README's <$what> example"; exit 1; }
  relay=$ICECAST_PORT
  started+=("$ICECAST_PID")
  eventually 30 on_air "$relay" "$ICECAST_ADMIN_PASSWORD" ||
    fail "the relay server did not take /live on: $(grep -i -E 'relay|master' "$work/relay/log/error.log" | tail -n 3)"

  curl -s -m 5 -u "admin:$main_admin" \
    "http://127.0.0.1:$main/admin/metadata?mount=/live&mode=updinfo&song=Artist%20-%20Title" >/dev/null
  eventually 30 titled "$relay" "Artist - Title" || fail "the title did not reach the relay's listeners"
  # A listener of the relay hears the station's tone.
  curl -s -m 15 "http://127.0.0.1:$relay/live" 2>/dev/null | head -c 64000 >"$work/heard.mp3"
  tone="$(ffmpeg -v error -i "$work/heard.mp3" -ac 1 -f wav - 2>/dev/null | sox -t wav - -n stat 2>&1 |
    awk '/Rough.*frequency/ { print int($3 / 10 + 0.5) * 10 }')"
  check "the relay's listener hears" "$tone" 1000
  check "listeners of the main server" \
    "$(curl -s -m 2 "http://127.0.0.1:$main/status-json.xsl" | grep -o '"listeners":[0-9]*' | head -n 1)" '"listeners":1'
  ;;

*) echo "usage: peers_test.sh REPO stats|failure|interrupt|relay|master" >&2; exit 2 ;;
esac

[ $failures -eq 0 ] || exit 1
echo "OK: $what"
