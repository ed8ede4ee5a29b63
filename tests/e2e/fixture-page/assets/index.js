// A stand-in page for developing the shell without the real page: sets its window's title
// through the window service, as the real page does at start.
const label = window.__MORVIK__?.label ?? 'main'
fetch('morvik://localhost/__ipc/window:set_title', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ label, title: 'New Connection' }),
})
document.getElementById('app').textContent = `Morvik shell test page (${label})`
