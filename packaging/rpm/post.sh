# %post: $1 is 1 on a first install, 2 or more on an upgrade. The service is
# never started here: it cannot run before the operator has filled in the
# configuration.
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
  systemctl daemon-reload || :
fi
if [ "$1" -eq 1 ]; then
  cat <<'MSG'
krel-ad-connector is installed but not started. Edit /etc/krel/ad-connector.yml,
check it with 'sudo krel-ad-connector check-config', then start the service with
'sudo systemctl enable --now krel-ad-connector'.
MSG
fi
exit 0
