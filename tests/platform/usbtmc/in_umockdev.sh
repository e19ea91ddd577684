#!/bin/sh
# Runs a test program under umockdev's preload library. AddressSanitizer wants to be the
# first library loaded and would refuse the preload; the order does not matter to either.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec umockdev-wrapper "$@"
