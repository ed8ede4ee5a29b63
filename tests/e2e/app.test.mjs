// Drives the real app the way a user's page does: through WebKitWebDriver, with the page's own
// fetch bridge, the window titles the X server shows, and the File menu's accelerators.
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Builder } from 'selenium-webdriver'

const APP = process.env.MORVIK_APP
const SERVER = process.env.WEBDRIVER_URL
const SHOTS = process.env.SCREENSHOT_DIR
const DRIVER_LOG = process.env.WEBDRIVER_LOG
const DATA_DIR = process.env.MORVIK_DATA_DIR

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function eventually(what, probe, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs
  let last
  while (Date.now() < end) {
    last = await probe()
    if (last) return last
    await sleep(100)
  }
  throw new Error(`timed out waiting for ${what}`)
}

// X window ids whose title is exactly `title` (no window manager: the X tree is all there is).
function windowsTitled(title) {
  try {
    const out = execFileSync('xdotool', ['search', '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`], {
      encoding: 'utf8',
    })
    return out.split('\n').filter(Boolean)
  } catch {
    return []
  }
}

// One call through the page's bridge, from inside the page: {status, body}.
async function ipc(driver, command, args = {}) {
  return driver.executeAsyncScript(
    `const [command, args, done] = arguments;
     fetch('morvik://localhost/__ipc/' + command, {method: 'POST', body: JSON.stringify(args)})
       .then(async (r) => done({status: r.status, body: await r.text()}))
       .catch((e) => done({status: -1, body: String(e)}))`,
    command,
    args,
  )
}

function check(cond, message) {
  if (!cond) throw new Error(message)
}
function same(actual, expected, what) {
  const a = JSON.stringify(actual)
  const e = JSON.stringify(expected)
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`)
}

async function screenshot(driver, name) {
  const png = await driver.takeScreenshot()
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(png, 'base64'))
}

const tests = []
const test = (name, fn) => tests.push({ name, fn })

let driver
let mainHandle

test('the main window opens on the page, which titles it "New Connection"', async () => {
  const ids = await eventually('a window titled "New Connection"', () => windowsTitled('New Connection').length > 0)
  check(ids, 'no window titled New Connection')
  const url = await driver.getCurrentUrl()
  check(url.startsWith('morvik://localhost/'), `page at ${url}`)
  await screenshot(driver, 'main')
})

test('the page sees a frozen __MORVIK__ with its platform and label', async () => {
  const info = await driver.executeScript(`
    const m = window.__MORVIK__
    let replaced = true
    try { window.__MORVIK__ = {label: 'evil'} } catch {}
    try { m.label = 'evil' } catch {}
    replaced = window.__MORVIK__ !== m || m.label !== 'main'
    return [m.platform, m.label, Object.isFrozen(m), replaced]`)
  same(info, ['linux', 'main', true, false], '[platform, label, frozen, replaced]')
})

test('page commands reach the back end and answer', async () => {
  const query = await ipc(driver, 'adapter_query', { query: 'select 1' })
  same(query, { status: 400, body: '{"error":"Unable to get_adapter. No connection bound to the window!"}' }, 'adapter_query')
  const disconnect = await ipc(driver, 'adapter_disconnect', {})
  same(disconnect.status, 400, 'adapter_disconnect status')
  const key = await ipc(driver, 'fetch_key')
  same(key.status, 200, 'fetch_key status')
  check(/^"[0-9a-f]{64}"$/.test(key.body), `fetch_key answered ${key.body}`)
  same(await ipc(driver, 'fetch_key'), key, 'second fetch_key')
  same(await ipc(driver, 'Fetch_Key'), { status: 400, body: '"Command Fetch_Key not found"' }, 'unknown command')
  const bad = await ipc(driver, 'adapter_connect', {})
  same(bad.status, 400, 'adapter_connect without args')
  check(bad.body.includes('missing required key title'), bad.body)
})

test('service calls outside the permission table are refused', async () => {
  for (const key of ['window:close', 'window:set_size', 'fs:remove', 'window:create']) {
    same(await ipc(driver, key, { label: 'main' }), { status: 400, body: `"Command ${key} not allowed by ACL"` }, key)
  }
  check(windowsTitled('New Connection').length === 1, 'the window is unchanged')
})

test('the file service works inside the local-data folder only', async () => {
  same(await ipc(driver, 'fs:mkdir', { path: 'data', recursive: true }), { status: 200, body: 'null' }, 'mkdir')
  same(await ipc(driver, 'fs:write_text_file', { path: 'data/favorites.json', contents: '[]' }), { status: 200, body: 'null' }, 'write')
  same(await ipc(driver, 'fs:read_text_file', { path: 'data/favorites.json' }), { status: 200, body: '"[]"' }, 'read')
  same(readFileSync(join(DATA_DIR, 'data/favorites.json'), 'utf8'), '[]', 'file on disk')
  const escape = await ipc(driver, 'fs:write_text_file', { path: '../escaped.txt', contents: 'x' })
  same(escape.status, 400, 'write with ..')
  check(escape.body.startsWith('"forbidden path: '), escape.body)
  check(!existsSync(join(DATA_DIR, '../escaped.txt')), 'nothing written outside')
})

test('the page cannot leave our pages, and other origins cannot send commands', async () => {
  await driver.executeScript(`location.href = 'http://127.0.0.1:9/elsewhere'`)
  await sleep(500)
  const url = await driver.getCurrentUrl()
  check(url.startsWith('morvik://localhost/'), `navigated to ${url}`)
  // A frame of an opaque origin tries to retitle the window.
  await driver.executeScript(`
    const f = document.createElement('iframe')
    f.sandbox = 'allow-scripts'
    f.srcdoc = "<script>fetch('morvik://localhost/__ipc/window:set_title', {method: 'POST', body: JSON.stringify({label: 'main', title: 'Hijacked'})})</" + "script>"
    document.body.appendChild(f)`)
  await sleep(700)
  same(windowsTitled('Hijacked').length, 0, 'windows retitled from another origin')
  check(windowsTitled('New Connection').length === 1, 'main kept its title')
})

test('the open-file dialog gives one path, or null when cancelled', async () => {
  const pick = async (keys) => {
    const pending = ipc(driver, 'dialog:open', {})
    const [dialog] = await eventually('the file dialog', () => {
      const ids = windowsTitled('Open File')
      return ids.length ? ids : null
    })
    execFileSync('xdotool', ['windowfocus', '--sync', dialog])
    await sleep(600)
    for (const k of keys) {
      if (k.type) execFileSync('xdotool', ['type', '--delay', '20', k.type])
      else execFileSync('xdotool', ['key', '--clearmodifiers', k.key])
      await sleep(500)
    }
    return pending
  }
  same(await pick([{ key: 'Escape' }]), { status: 200, body: 'null' }, 'cancelled dialog')
  const chosen = join(DATA_DIR, 'data', 'favorites.json')
  same(await pick([{ key: 'ctrl+l' }, { type: chosen }, { key: 'Return' }]), { status: 200, body: JSON.stringify(chosen) }, 'chosen file')
})

test('a window opened from the menu gets its own label and its own state', async () => {
  mainHandle = await driver.getWindowHandle()
  const [xid] = windowsTitled('New Connection')
  execFileSync('xdotool', ['windowfocus', '--sync', xid])
  // A picture of the open File menu (windows sit at 0,0 without a window manager).
  execFileSync('xdotool', ['mousemove', '--window', xid, '78', '12', 'click', '1'])
  await sleep(700)
  try {
    execFileSync('import', ['-window', 'root', join(SHOTS, 'file-menu.png')])
  } catch {}
  execFileSync('xdotool', ['key', 'Escape'])
  await sleep(300)
  // A real Ctrl+N on the focused main window: the page leaves it alone, so it reaches the File
  // menu's accelerator.
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+n'])
  const handles = await eventually('a second window', async () => {
    const h = await driver.getAllWindowHandles()
    return h.length === 2 ? h : null
  })
  const second = handles.find((h) => h !== mainHandle)
  await driver.switchTo().window(second)
  const label = await eventually('the second page', () => driver.executeScript('return window.__MORVIK__ && window.__MORVIK__.label'))
  check(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(label), `label ${label}`)
  await eventually('two windows titled "New Connection"', () => windowsTitled('New Connection').length === 2)
  if (DRIVER_LOG) {
    const log = readFileSync(DRIVER_LOG, 'utf8')
    check(log.includes('menu event: MenuEvent { id: "new_window" }'), 'no menu event line')
    check(log.includes(`Opened window ${label}`), 'no "Opened window" line')
  }
  // Its own state: no connection of its own, its own title; main keeps its own.
  const query = await ipc(driver, 'adapter_query', { query: 'select 1' })
  same(query.status, 400, 'adapter_query in the second window')
  same(await ipc(driver, 'window:set_title', { label, title: 'Second Window' }), { status: 200, body: 'null' }, 'set_title')
  await eventually('the second title', () => windowsTitled('Second Window').length === 1)
  check(windowsTitled('New Connection').length === 1, 'main kept its title')
  await screenshot(driver, 'second')
  // The page destroys its own window (without waiting for the answer, as the page does).
  await driver.executeScript(
    `fetch('morvik://localhost/__ipc/window:destroy', {method: 'POST', body: JSON.stringify({label: arguments[0]})})`,
    label,
  )
  await eventually('the second window gone', async () => (await driver.getAllWindowHandles()).length === 1)
  await driver.switchTo().window(mainHandle)
  check(windowsTitled('Second Window').length === 0, 'the second window is gone')
})

async function main() {
  let passed = 0
  let failed = 0
  try {
    driver = await new Builder()
      .usingServer(SERVER)
      .withCapabilities({
        browserName: 'morvik',
        'webkitgtk:browserOptions': { binary: APP, args: ['--automation'] },
      })
      .build()
  } catch (e) {
    console.log(`not ok - start a WebDriver session: ${e.message}`)
    console.log('0 passed, 1 failed')
    process.exit(1)
  }
  for (const t of tests) {
    try {
      await t.fn()
      passed++
      console.log(`ok - ${t.name}`)
    } catch (e) {
      failed++
      console.log(`not ok - ${t.name}\n    ${e.stack || e}`)
      try {
        await screenshot(driver, `failed-${passed + failed}`)
      } catch {}
    }
  }
  try {
    await driver.quit()
  } catch {}
  console.log(`${passed} passed, ${failed} failed`)
  process.exit(failed === 0 ? 0 : 1)
}

main()
