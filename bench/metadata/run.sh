#!/usr/bin/env bash
# Time to a video's metadata in Chromium and Firefox ESR (headless), over HTTP with byte ranges
# and as a local file: our finished MP4 beside the same streams remuxed by `ffmpeg -c copy`
# (moov at the end) and with `-movflags +faststart` (moov at the front), all in the same run.
#
#   bash bench/metadata/run.sh [options]
#     --build DIR       the build tree holding bench/metadata (default: build)
#     --seconds N       length of the recording our writer makes (default 600)
#     --file PATH       use this finished MP4 of ours instead of writing one
#     --rounds N        browser launches per browser and access (default 3); the files' order
#                       turns each round
#     --browsers LIST   chromium,firefox (default both)
#
# Prints each file's top-level boxes, then per launch: browser, access, and for each file the
# milliseconds from setting the source to `loadedmetadata` and the duration read. Then the median
# per browser, access and file, and ours / copy. A measurement, not a test.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build seconds=600 file= rounds=3 browsers=chromium,firefox
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --file) file=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --browsers) browsers=$2; shift 2 ;;
    *) sed -n '2,16p' "$0"; exit 2 ;;
  esac
done
here=$top/bench/metadata
source "$top/scripts/lib/process_group.sh"
out=$(mktemp -d)
server= browser=
# A browser's helper processes outlive it for a moment, writing into its profile under $out:
# each browser is ended with its whole process group first.
trap 'kill $server 2>/dev/null || true; end_groups; [ -n "${KEEP:-}" ] || rm -rf "$out"' EXIT

if [ -n "$file" ]; then
  cp "$file" "$out/ours.mp4"
else
  "$build/bench/metadata/write_mp4" "$out/ours.mp4" "$seconds"
fi
ffmpeg -v error -i "$out/ours.mp4" -map 0 -c copy "$out/copy.mp4"
ffmpeg -v error -i "$out/ours.mp4" -map 0 -c copy -movflags +faststart "$out/faststart.mp4"
for f in ours copy faststart; do
  printf '%-10s %6.1f MB  %s\n' "$f" "$(echo "$(stat -c %s "$out/$f.mp4") / 1048576" | bc -l)" \
    "$(node "$here/boxes.mjs" "$out/$f.mp4")"
done
cp "$here/harness.html" "$out/"

node "$here/server.mjs" "$out" >"$out/port" &
server=$!
for _ in $(seq 1 50); do [ -s "$out/port" ] && break; sleep 0.1; done
port=$(cat "$out/port")
touch "$out/reports.jsonl"

files=(ours.mp4 copy.mp4 faststart.mp4)
launch() {  # launch <browser> <url> <profile>
  case $1 in
    chromium)
      start_group chromium --headless --no-sandbox --disable-gpu --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$3" "$2" >/dev/null 2>&1 ;;
    firefox)
      mkdir -p "$3"
      cat >"$3/user.js" <<'PREFS'
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("app.update.enabled", false);
PREFS
      start_group firefox-esr --headless --no-remote --profile "$3" "$2" >/dev/null 2>&1 ;;
  esac
  browser=$!
}

for round in $(seq 1 "$rounds"); do
  shift_by=$(((round - 1) % 3))
  order=("${files[@]:$shift_by}" "${files[@]:0:$shift_by}")
  list=$(IFS=,; echo "${order[*]}")
  for b in ${browsers//,/ }; do
    for access in http file; do
      tag="$b $access"
      query="files=$list&report=http://127.0.0.1:$port/report&tag=${tag// /%20}"
      if [ "$access" = http ]; then url="http://127.0.0.1:$port/harness.html?$query"
      else url="file://$out/harness.html?$query"; fi
      before=$(wc -l <"$out/reports.jsonl")
      launch "$b" "$url" "$out/profile-$round-$b-$access"
      for _ in $(seq 1 1200); do
        [ "$(wc -l <"$out/reports.jsonl")" -gt "$before" ] && break
        sleep 0.1
      done
      end_group "$browser"
      browser=
      line=$(tail -n +"$((before + 1))" "$out/reports.jsonl" | head -n1)
      [ -n "$line" ] || { echo "$tag: no report"; continue; }
      node -e '
        const r = JSON.parse(process.argv[1]);
        console.log(r.tag.padEnd(14), r.results.map((x) =>
          `${x.file.replace(".mp4", "")} ${x.ms.toFixed(0)} ms (${x.outcome === "ok" ? x.duration.toFixed(1) + " s" : x.outcome})`).join("  "));
      ' "$line"
    done
  done
done
node -e '
  const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").filter(Boolean);
  const by = {};
  for (const line of lines) {
    const r = JSON.parse(line);
    for (const x of r.results) ((by[r.tag] ??= {})[x.file] ??= []).push(x.ms);
  }
  const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
  console.log("medians (ms):");
  for (const [tag, files] of Object.entries(by)) {
    const m = Object.fromEntries(Object.entries(files).map(([f, v]) => [f, median(v)]));
    console.log(" ", tag.padEnd(14), Object.entries(m).map(([f, v]) => `${f.replace(".mp4", "")} ${v.toFixed(0)}`).join("  "),
                ` ours/copy ${(m["ours.mp4"] / m["copy.mp4"]).toFixed(2)}`);
  }
' "$out/reports.jsonl"
