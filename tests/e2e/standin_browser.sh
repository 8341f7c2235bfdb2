#!/bin/sh
# Stands in for the desktop's web browser, the default handler of https and
# mailto addresses in the tests' scratch XDG folders: notes each address it
# is given, then stays open for TOVAREN_E2E_BROWSER_STAYS seconds, as a
# browser that runs in the foreground does.
printf '%s\n' "$*" >> "${TOVAREN_E2E_OPENED:?}"
printf '%s\n' "$$" >> "${TOVAREN_E2E_OPENED}.pids"
exec sleep "${TOVAREN_E2E_BROWSER_STAYS:-0}"
