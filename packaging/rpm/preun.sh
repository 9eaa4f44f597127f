# %preun: $1 is 0 when the package is erased, 1 or more on an upgrade, which
# keeps the service running (postun restarts it).
if [ "$1" -eq 0 ] && command -v systemctl >/dev/null 2>&1; then
  if [ -d /run/systemd/system ]; then
    systemctl stop krel-ad-connector.service >/dev/null 2>&1 || :
  fi
  systemctl --no-reload disable krel-ad-connector.service >/dev/null 2>&1 || :
fi
exit 0
