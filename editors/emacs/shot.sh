#!/bin/sh
# Makes docs/dap-emacs.png: Emacs with dap-mode (Debian's elpa-dap-mode),
# under Xvfb, stopped at a breakpoint on a C line of the hello example,
# with the debug adapter being kuvoemu --headless --dap.
#
#   editors/emacs/shot.sh [BUILD]      BUILD defaults to build/release
#
# Needs: emacs (emacs-gtk), elpa-dap-mode, xvfb, imagemagick, sdcc, and a
# build of kuvoemu and the SDK kit in BUILD.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

KUVO_SDK="$build/sdk/kit" "$root/sdk/kuvo-cc" --debug -o "$work/hello" "$root/sdk/examples/hello/hello.c" >/dev/null

KUVO_SHOT_SOURCE="$root/sdk/examples/hello/hello.c" \
KUVO_SHOT_LINE='printf("%s ", names[i]);' \
KUVO_SHOT_DIR="$work/hello" \
KUVO_SHOT_EMULATOR="$build/src/kuvoemu" \
KUVO_SHOT_OUT="$root/docs/dap-emacs.png" \
HOME="$work" \
timeout 180 xvfb-run -a -s "-screen 0 1600x900x24" \
    emacs -q -L "$here" --eval '(condition-case err (load "shot") (error (princ (format "shot: %S\n" err) (function external-debugging-output)) (kill-emacs 2)))'
