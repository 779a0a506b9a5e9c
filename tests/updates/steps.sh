# Steps shared by the update scripts: a fresh panel, a client's request, a
# power cycle and the next start. Source it after tests/lib/check.sh with
# CLIENT and VV set (switch_client and vevavovavev).
. "$HERE/../lib/panel.sh"

client() { $PANELSIM_EXEC "$CLIENT" "$@"; }

new_panel() {
  power_cycle
  erase_sram
  install_stub "$FALLBACK_DIR/setup" fallback
  install_stub "$RUNTIME" runtime
}

next_start() {
  (cd / && $PANELSIM_EXEC "$VV" "$FALLBACK_DIR/setup" >/dev/null 2>&1)
  STATUS=$?
}
