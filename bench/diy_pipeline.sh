#!/bin/sh
# The do-it-yourself dictation that Linux users script with common tools, for comparison with the
# program: records from the default source while the key is held, and after the release encodes
# the recording, posts it to the service and types the answer's text into the focused window.
# A hotkey daemon would start it on the key's press; here the release is a line on standard input.
#
#   diy_pipeline.sh SERVICE_ADDRESS TOKEN
set -eu
ordner=$(mktemp -d)
trap 'rm -rf "$ordner"' EXIT
parecord --channels=1 --rate=16000 --file-format=wav "$ordner/aufnahme.wav" &
aufnahme=$!
read -r _
kill -INT "$aufnahme"
wait "$aufnahme" || true
ffmpeg -nostdin -loglevel error -y -i "$ordner/aufnahme.wav" -ac 1 -ar 16000 -c:a aac "$ordner/aufnahme.m4a"
text=$(curl -sS --fail -H "Authorization: Bearer $2" -H "Content-Type: audio/mp4" \
    --data-binary @"$ordner/aufnahme.m4a" "$1/v1/sprechwerk" | jq -r .text)
xdotool type --clearmodifiers -- "$text"
