# %postun: $1 is 0 after an erase, 1 or more after an upgrade, when a running
# service is restarted with the new binary.
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
  systemctl daemon-reload || :
  if [ "$1" -ge 1 ]; then
    systemctl try-restart krel-ad-connector.service >/dev/null 2>&1 || :
  fi
fi
exit 0
