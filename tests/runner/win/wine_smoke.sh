#!/usr/bin/env bash
# Runs kestrune.exe under wine against the stand-in engine, plugin library and application, and
# checks the transcript they write, the exit codes and the program's import table. The caller
# provides the display (xvfb-run) and the wine prefix (WINEPREFIX).
# Usage: wine_smoke.sh <cross build folder> <mingw objdump>
set -uo pipefail
build="$1"
objdump="$2"
work="$build/smoke"
rm -rf "$work"
mkdir -p "$work"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Wine maps the root of the file system to Z:.
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }
# The same path as the transcript's JSON writes it.
json_path() { local p; p="$(windows_path "$1")"; echo "${p//\\/\\\\}"; }

# run <name> <program folder> <steps, comma-separated> [arguments...]; sets rc. Started from
# another folder, so the program must find its data beside itself.
run() {
  local name="$1" folder="$2" steps="$3"
  shift 3
  tr ',' '\n' <<<"$steps" >"$work/$name.script"
  (cd "$work" && TAVRINE_STANDIN_TRANSCRIPT="$(windows_path "$work/$name.jsonl")" \
    TAVRINE_STANDIN_SCRIPT="$(windows_path "$work/$name.script")" \
    timeout 60 wine "$folder/kestrune.exe" "$@" >"$work/$name.out" 2>&1)
  rc=$?
}

events() { grep -o '"event":"[a-z_]*"' "$1" 2>/dev/null | cut -d'"' -f4 | paste -sd' '; }

expect_line() { # transcript, line
  grep -qxF -- "$2" "$1" || fail "$(basename "$1"): no line $2"
}

expect_events() { # transcript, event names in order
  local seen
  seen="$(events "$1")"
  [ "$seen" = "$2" ] || fail "$(basename "$1"): events [$seen], expected [$2]"
}

expect_rc() { # name, expected ("nonzero" for any failure)
  if [ "$2" = nonzero ]; then
    [ "$rc" -ne 0 ] || fail "$1: exit code 0, expected a failure"
  else
    [ "$rc" -eq "$2" ] || fail "$1: exit code $rc, expected $2"
  fi
}

plugins=(AudioPlayerPlugin FileDropPlugin FileSelectorPlugin SecureStoragePlugin
  AudioRecorderPlugin SharePlugin UrlLauncherPlugin)
registrations="$(for p in "${plugins[@]}"; do echo -n " registrar plugin"; done)"
data="$(json_path "$build/data")"

# The whole run: start, first frame, window, minimum size, fonts, resources, close.
run main "$build" report_start,await_shown,report_window,report_minimum_size,report_font_change,report_resources,close a "b c"
t="$work/main.jsonl"
expect_rc main 0
expect_events "$t" "project app_main${registrations} first_frame after_first_frame window minimum_size font_change resources controller_released"
expect_line "$t" "{\"event\":\"project\",\"assets\":\"$data\\\\assets\",\"icu_data\":\"$data\\\\icudtl.dat\",\"app_library\":\"$data\\\\app.so\"}"
expect_line "$t" "{\"event\":\"app_main\",\"arguments\":[\"a\",\"b c\"],\"assets\":\"$data\\\\assets\",\"host_found\":true,\"host_visible\":false}"
for p in "${plugins[@]}"; do
  expect_line "$t" "{\"event\":\"registrar\",\"name\":\"$p\"}"
  expect_line "$t" "{\"event\":\"plugin\",\"plugin\":\"$p\",\"registrar\":\"$p\"}"
done
[ "$(grep -o '"plugin":"[A-Za-z]*"' "$t" | cut -d'"' -f4 | paste -sd' ')" = "${plugins[*]}" ] ||
  fail "main: plugins registered out of order"
expect_line "$t" '{"event":"first_frame","host_visible":false}'
expect_line "$t" '{"event":"after_first_frame","host_visible":true}'
grep -qE '^\{"event":"window","title":"Tavrine","class":"HOST_RUNNER_WIN32_WINDOW","visible":true,"outer":\[10,10,1100,760\],"client":\[0,0,([0-9]+,[0-9]+)\],"view":\[0,0,\1\],"view_parent_is_host":true,"window_dpi":96\}$' "$t" ||
  fail "main: window $(grep '"window"' "$t")"
expect_line "$t" '{"event":"minimum_size","minimum":[600,500],"others_untouched":true,"offered":0}'
expect_line "$t" '{"event":"font_change","offered":1,"reloads":1,"redraws":1}'
expect_line "$t" '{"event":"resources","fixed_file_version":"1.2.2.118","fixed_product_version":"1.2.2.118","FileVersion":"1.2.2+118","ProductVersion":"1.2.2+118","FileDescription":"kestrune","InternalName":"kestrune","ProductName":"kestrune","OriginalFilename":"kestrune.exe","manifest_as_invoker":true,"manifest_per_monitor_v2":true,"icon_images":10}'

# The File menu and the two channels. The clipboard is read back by clipboard_dump.exe, a
# second process, while the program runs.
steps=await_shown,report_menu,post_menu_commands,settle,report_commands,press_ctrl_n,settle
steps+=,report_commands,set_html:message,dump_clipboard:message,set_html:empty_html
steps+=,dump_clipboard:empty_html,set_html:empty_plain,dump_clipboard:empty_plain
steps+=,set_html:plain_only,set_html:plain_not_utf8,set_html:wrong_case,set_html:undecodable
steps+=,dump_clipboard:after_refusals,hold_clipboard,set_html:held,release_clipboard
steps+=,dump_clipboard:after_held,close
mkdir -p "$work/dumps"
TAVRINE_STANDIN_DUMP="$(windows_path "$work/dumps")" run channels "$build" "$steps"
t="$work/channels.jsonl"
expect_rc channels 0
expect_line "$t" '{"event":"menu","bar":["File"],"items":[[1001,"New Conversation\tCtrl+N"],[1002,"Settings...\tCtrl+,"]]}'
# The two menu items reach the application once each and not the engine; the accelerator and
# the unknown command reach the engine and not the application; Ctrl+N sends nothing.
[ "$(grep -cxF '{"event":"commands","offered":2,"menu_calls":2}' "$t")" = 2 ] ||
  fail "channels: commands $(grep '"commands"' "$t" | paste -sd' ')"
for method in newConversation settings; do
  [ "$(grep -cxF "{\"event\":\"menu_call\",\"method\":\"$method\",\"arguments\":null}" "$t")" = 1 ] ||
    fail "channels: $method not received once"
done
for success in message empty_html empty_plain; do
  expect_line "$t" "{\"event\":\"set_html_reply\",\"case\":\"$success\",\"kind\":\"success\",\"result\":null}"
done
expect_line "$t" '{"event":"set_html_reply","case":"plain_only","kind":"error","code":"invalid_arguments","message":"Missing clipboard content"}'
for failed in plain_not_utf8 held; do
  expect_line "$t" "{\"event\":\"set_html_reply\",\"case\":\"$failed\",\"kind\":\"error\",\"code\":\"clipboard_failed\",\"message\":\"Could not copy content\"}"
done
for unknown in wrong_case undecodable; do
  expect_line "$t" "{\"event\":\"set_html_reply\",\"case\":\"$unknown\",\"kind\":\"not_implemented\"}"
done
html_block() { # fragment
  local n=${#1}
  printf 'Version:0.9\r\nStartHTML:00000097\r\nEndHTML:%08d\r\nStartFragment:00000133\r\nEndFragment:%08d\r\n<html>\r\n<body>\r\n<!--StartFragment-->%s<!--EndFragment-->\r\n</body>\r\n</html>\0' \
    $((169 + n)) $((133 + n)) "$1"
}
utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; printf '\0\0'; }
expect_dump() { # case, plain, fragment
  expect_line "$t" "{\"event\":\"clipboard_dump\",\"case\":\"$1\",\"exit\":0}"
  cmp -s "$work/dumps/$1/text.bin" <(utf16 "$2") || fail "channels: $1 text differs"
  cmp -s "$work/dumps/$1/html.bin" <(html_block "$3") || fail "channels: $1 block differs"
}
LC_ALL=C expect_dump message 'héllo 😀' '<b>x</b>é'
LC_ALL=C expect_dump empty_html p ''
[ "$(stat -c %s "$work/dumps/empty_html/html.bin")" = 170 ] || fail "channels: empty block size"
LC_ALL=C expect_dump empty_plain '' '<b>x</b>é'
LC_ALL=C expect_dump after_refusals '' '<b>x</b>é'
LC_ALL=C expect_dump after_held '' '<b>x</b>é'

# A monitor of 144 DPI, as the stand-in engine answers it.
TAVRINE_STANDIN_DPI=144 run dpi144 "$build" await_shown,report_window,close
grep -qF '"outer":[15,15,1650,1140]' "$work/dpi144.jsonl" ||
  fail "dpi144: window $(grep '"window"' "$work/dpi144.jsonl")"
expect_rc dpi144 0

# Closed before the first frame: the late frame shows nothing and the program ends normally.
run early_close "$build" report_start,close
expect_rc early_close 0
expect_events "$work/early_close.jsonl" "project app_main${registrations} controller_released"

# Wine itself at 144 DPI: the window's own DPI sets the minimum size. The setting is read when
# wine starts, and put back at once.
desktop='HKCU\Control Panel\Desktop'
wine reg add "$desktop" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -k
run wine144 "$build" await_shown,report_window,report_minimum_size,close
wine reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1
wineserver -k
expect_rc wine144 0
grep -qF '"outer":[15,15,1650,1140]' "$work/wine144.jsonl" ||
  fail "wine144: window $(grep '"window"' "$work/wine144.jsonl")"
grep -qF '"window_dpi":144}' "$work/wine144.jsonl" || fail "wine144: wine did not answer 144"
expect_line "$work/wine144.jsonl" '{"event":"minimum_size","minimum":[900,750],"others_untouched":true,"offered":0}'

# The application fails to start: exit code 1, and no frame ever showed a window.
run app_fails "$build" report_start,fail
expect_rc app_fails 1
expect_events "$work/app_fails.jsonl" "project app_main app_main_fails controller_released"
expect_line "$work/app_fails.jsonl" "{\"event\":\"app_main\",\"arguments\":[],\"assets\":\"$data\\\\assets\",\"host_found\":true,\"host_visible\":false}"
grep -qF "the application did not start" "$work/app_fails.out" || fail "app_fails: no reason given"

# Copies of the program without its application library, and without the engine library.
for missing in data/app.so embed.dll; do
  copy="$work/without-${missing//\//-}"
  mkdir -p "$copy/data"
  cp "$build/kestrune.exe" "$build/embed.dll" "$build/embed_plugins.dll" "$copy/"
  cp "$build/data/app.so" "$copy/data/"
  rm "$copy/$missing"
done
run no_app "$work/without-data-app.so" report_start
expect_rc no_app 1
expect_events "$work/no_app.jsonl" "project controller_released"
grep -qF "could not load" "$work/no_app.out" || fail "no_app: no reason given"
# An application file that is no library, and a library without the entry point.
for broken in not-a-library no-entry-point; do
  mkdir -p "$work/$broken/data"
  cp "$build/kestrune.exe" "$build/embed.dll" "$build/embed_plugins.dll" "$work/$broken/"
done
echo "not a library" >"$work/not-a-library/data/app.so"
cp "$build/embed_plugins.dll" "$work/no-entry-point/data/app.so"
run not_a_library "$work/not-a-library" report_start
expect_rc not_a_library 1
grep -qF "could not load" "$work/not_a_library.out" || fail "not_a_library: no reason given"
run no_entry_point "$work/no-entry-point" report_start
expect_rc no_entry_point 1
grep -qF "has no app_main" "$work/no_entry_point.out" || fail "no_entry_point: no reason given"
run no_engine "$work/without-embed.dll" report_start
expect_rc no_engine nonzero
[ ! -e "$work/no_engine.jsonl" ] || fail "no_engine: the program started"

# A GUI program that imports the engine and the plugin library at load time.
imports="$("$objdump" -p "$build/kestrune.exe")"
grep -q 'Subsystem.*(Windows GUI)' <<<"$imports" || fail "objdump: not a GUI program"
for dll in embed.dll embed_plugins.dll; do
  grep -q "DLL Name: $dll" <<<"$imports" || fail "objdump: $dll not imported"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures smoke check(s) failed; transcripts in $work" >&2
  exit 1
fi
echo "wine smoke: all checks passed"
