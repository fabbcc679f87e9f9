#!/bin/sh
# Stands in for the system's package installer: records its arguments in $STAND_IN_RECORD and
# exits with $STAND_IN_EXIT, or never ends when that is "hang".
printf '%s\n' "$@" > "$STAND_IN_RECORD"
if [ "$STAND_IN_EXIT" = hang ]; then
    exec sleep 100000
fi
exit "${STAND_IN_EXIT:-0}"
