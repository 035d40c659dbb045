#!/usr/bin/env bash
# Runs a Windows program under Wine in the prefix the test script prepared
# (WINEPREFIX); used by CTest as the cross-compiling emulator.
export WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
