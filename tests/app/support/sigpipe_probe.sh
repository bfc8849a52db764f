#!/bin/sh
# Tells the app which signals its child starts with ignored and blocked: the
# shell changes neither, unlike an interpreter that sets its own.
ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)
blocked=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)
printf '{"type":"begin","ignored":"%s","blocked":"%s"}\n' "$ignored" "$blocked"
