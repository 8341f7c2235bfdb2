#!/bin/sh
# Stands in for the system's link opener: notes each address it is given.
printf '%s\n' "$*" >> "${TOVAREN_E2E_OPENED:?}"
