// Drives the real app the way a user's page does: through WebKitWebDriver, with the page's own
// fetch bridge, the window titles the X server shows, and the File menu's accelerators.
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import {
  DATA_DIR,
  DRIVER_LOG,
  SHOTS,
  assertSame,
  check,
  configure,
  driver,
  eventually,
  newWindowByKeys,
  run,
  same,
  screenshot,
  sleep,
  test,
  windowsTitled,
} from './harness.mjs'

// A probe here that throws fails its wait at once rather than being tried again.
configure({ timeoutMs: 30000, retryOnError: false })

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

let mainHandle

const pageArea = () => driver.executeScript('return [innerWidth, innerHeight]')

test('the main window opens on the page, which titles it "New Connection"', async () => {
  const ids = await eventually('a window titled "New Connection"', () => windowsTitled('New Connection').length > 0)
  check(ids, 'no window titled New Connection')
  const url = await driver.getCurrentUrl()
  check(url.startsWith('morvik://localhost/'), `page at ${url}`)
  assertSame(await pageArea(), [1280, 800], 'page area [innerWidth, innerHeight], the menu bar outside it')
  await screenshot('main')
})

test('the page sees a frozen __MORVIK__ with its platform and label', async () => {
  const info = await driver.executeScript(`
    const m = window.__MORVIK__
    let replaced = true
    try { window.__MORVIK__ = {label: 'evil'} } catch {}
    try { m.label = 'evil' } catch {}
    replaced = window.__MORVIK__ !== m || m.label !== 'main'
    return [m.platform, m.label, Object.isFrozen(m), replaced]`)
  assertSame(info, ['linux', 'main', true, false], '[platform, label, frozen, replaced]')
})

test('page commands reach the back end and answer', async () => {
  const query = await ipc(driver, 'adapter_query', { query: 'select 1' })
  assertSame(query, { status: 400, body: '{"error":"Unable to get_adapter. No connection bound to the window!"}' }, 'adapter_query')
  const disconnect = await ipc(driver, 'adapter_disconnect', {})
  assertSame(disconnect.status, 400, 'adapter_disconnect status')
  const key = await ipc(driver, 'fetch_key')
  assertSame(key.status, 200, 'fetch_key status')
  check(/^"[0-9a-f]{64}"$/.test(key.body), `fetch_key answered ${key.body}`)
  assertSame(await ipc(driver, 'fetch_key'), key, 'second fetch_key')
  assertSame(await ipc(driver, 'Fetch_Key'), { status: 400, body: '"Command Fetch_Key not found"' }, 'unknown command')
  const bad = await ipc(driver, 'adapter_connect', {})
  assertSame(bad.status, 400, 'adapter_connect without args')
  check(bad.body.includes('missing required key title'), bad.body)
})

test('service calls outside the permission table are refused', async () => {
  for (const key of ['window:close', 'window:set_size', 'fs:remove', 'window:create']) {
    assertSame(await ipc(driver, key, { label: 'main' }), { status: 400, body: `"Command ${key} not allowed by ACL"` }, key)
  }
  check(windowsTitled('New Connection').length === 1, 'the window is unchanged')
})

test('the file service works inside the local-data folder only', async () => {
  assertSame(await ipc(driver, 'fs:mkdir', { path: 'data', recursive: true }), { status: 200, body: 'null' }, 'mkdir')
  assertSame(await ipc(driver, 'fs:write_text_file', { path: 'data/favorites.json', contents: '[]' }), { status: 200, body: 'null' }, 'write')
  assertSame(await ipc(driver, 'fs:read_text_file', { path: 'data/favorites.json' }), { status: 200, body: '"[]"' }, 'read')
  assertSame(readFileSync(join(DATA_DIR, 'data/favorites.json'), 'utf8'), '[]', 'file on disk')
  const escape = await ipc(driver, 'fs:write_text_file', { path: '../escaped.txt', contents: 'x' })
  assertSame(escape.status, 400, 'write with ..')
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
  assertSame(windowsTitled('Hijacked').length, 0, 'windows retitled from another origin')
  check(windowsTitled('New Connection').length === 1, 'main kept its title')
})

// A request the page builds itself: {status, body}.
async function send(driver, request) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (${request})().then(async (r) => done({status: r.status, body: await r.text()})).catch((e) => done({status: -1, body: String(e)}))`,
  )
}

test('a command whose body is not a text is answered unread, and the app answers the next call', async () => {
  const refused = { status: 400, body: JSON.stringify("Command fs:exists refused: the arguments must be sent as a JSON text by the window's own page") }
  const url = `'morvik://localhost/__ipc/fs:exists'`
  const bodies = {
    'a Blob': `new Blob(['{"path":"data"}'])`,
    'a Blob typed application/json': `new Blob(['{"path":"data"}'], {type: 'application/json'})`,
    'a FormData holding a Blob': `(() => { const f = new FormData(); f.append('path', new Blob(['data'])); return f })()`,
    'a Request holding a Blob': `new Request(${url}, {method: 'POST', body: new Blob(['{"path":"data"}'])})`,
    // Bytes the web view could hand over would be read safely, but only the page's own text is.
    'a FormData of texts': `(() => { const f = new FormData(); f.append('path', 'data'); return f })()`,
    'an ArrayBuffer': `new TextEncoder().encode('{"path":"data"}').buffer`,
    'a Uint8Array': `new TextEncoder().encode('{"path":"data"}')`,
    'a DataView': `new DataView(new TextEncoder().encode('{"path":"data"}').buffer)`,
    'a URLSearchParams': `new URLSearchParams('path=data')`,
    'a String object': `new String('{"path":"data"}')`,
    'a Request holding a text': `new Request(${url}, {method: 'POST', body: '{"path":"data"}'})`,
  }
  for (const [what, body] of Object.entries(bodies)) {
    const call = what.startsWith('a Request') ? `() => fetch(${body})` : `() => fetch(${url}, {method: 'POST', body: ${body}})`
    assertSame(await send(driver, call), refused, what)
    assertSame(await ipc(driver, 'fs:exists', { path: 'data' }), { status: 200, body: 'true' }, `the next call after ${what}`)
  }
  // A stream: this web view does not upload one, and were it to, it would carry no stamp.
  const streamed = await send(driver, `() => fetch(${url}, {method: 'POST', duplex: 'half',
    body: new ReadableStream({start(c) { c.enqueue(new TextEncoder().encode('{"path":"data"}')); c.close() }})})`)
  check(streamed.status === -1 || same(streamed, refused), `a ReadableStream: ${JSON.stringify(streamed)}`)
  // XMLHttpRequest is not the page's road either; a Blob sent through it is refused unread.
  const xhr = await driver.executeAsyncScript(`const done = arguments[0]
    const x = new XMLHttpRequest()
    x.open('POST', ${url})
    x.onloadend = () => done(x.status)
    x.send(new Blob(['{"path":"data"}'], {type: 'application/json'}))`)
  assertSame(xhr, 400, 'a Blob sent by XMLHttpRequest')
  assertSame(await ipc(driver, 'fs:exists', { path: 'data' }), { status: 200, body: 'true' }, 'the next call after the stream and the XMLHttpRequest')
  // A frame of the page, with a fetch of its own: its first, empty document is not ours; once
  // written to, it is ours by its address but carries no stamp.
  const framed = (write) => `() => {
    const f = document.body.appendChild(document.createElement('iframe'))
    if (${write}) { f.contentDocument.open(); f.contentDocument.write('<p>framed</p>'); f.contentDocument.close() }
    // The frame stays until its answer is read: a removed frame's response reads empty.
    return f.contentWindow.fetch(${url}, {method: 'POST', body: new Blob(['{"path":"data"}'])}).then(async (r) => {
      const body = await r.text()
      f.remove()
      return {status: r.status, text: async () => body}
    })
  }`
  assertSame(await send(driver, framed(false)), { status: 400, body: '"Command fs:exists not allowed by ACL"' }, 'an empty frame')
  assertSame(await send(driver, framed(true)), refused, 'a written frame')
  assertSame(await ipc(driver, 'fs:exists', { path: 'data' }), { status: 200, body: 'true' }, 'the call after the frames')
})

// The stamp goes only with a text the page passed in: a script that rigs the call or replaces what
// the shell's fetch uses neither gets another body stamped nor learns the stamp.
test('a page script cannot get a body other than its text stamped, nor read the stamp', async () => {
  const refused = { status: 400, body: JSON.stringify("Command fs:exists refused: the arguments must be sent as a JSON text by the window's own page") }
  const answered = { status: 200, body: 'true' }
  const url = `'morvik://localhost/__ipc/fs:exists'`
  const blob = `new Blob(['{"path":"data"}'], {type: 'application/json'})`
  const attempts = [
    ['a body that is a text when first read and a Blob after', answered, `() => {
      let reads = 0
      return fetch(${url}, {method: 'POST', get body() { return reads++ === 0 ? '{"path":"data"}' : ${blob} }}) }`],
    ['a Proxy whose body is a Blob', refused, `() => fetch(${url}, new Proxy({method: 'POST', body: '{"path":"data"}'},
      {get: (t, k) => (k === 'body' ? ${blob} : t[k])}))`],
    ['a Blob body inherited from Object.prototype', refused, `() => {
      Object.defineProperty(Object.prototype, 'body', {get: () => ${blob}, configurable: true})
      try { return fetch(${url}, {method: 'POST'}) } finally { delete Object.prototype.body } }`],
    ['a setter on Object.prototype under the stamp header', answered, `() => {
      Object.defineProperty(Object.prototype, 'Morvik-Stamp', {set: (v) => { window.__leak = v }, configurable: true})
      try { return fetch(${url}, {method: 'POST', body: '{"path":"data"}'}) } finally { delete Object.prototype['Morvik-Stamp'] } }`],
    ['an Array.prototype entry standing for the request', refused, `() => {
      Object.defineProperty(Array.prototype, '1', {get: () => ({method: 'POST', body: ${blob}}), configurable: true})
      try { return fetch(${url}, {method: 'POST', body: ${blob}}) } finally { delete Array.prototype['1'] } }`],
    ['startsWith, toUpperCase and Reflect.apply replaced', refused, `() => {
      const saved = [String.prototype.startsWith, String.prototype.toUpperCase, Reflect.apply]
      String.prototype.startsWith = () => true
      String.prototype.toUpperCase = () => 'POST'
      Reflect.apply = (f, self, args) => { window.__leak = args; return saved[2](f, self, args) }
      try { return fetch(${url}, {method: 'POST', body: ${blob}}) } finally {
        [String.prototype.startsWith, String.prototype.toUpperCase, Reflect.apply] = saved } }`],
  ]
  for (const [what, expected, call] of attempts) {
    assertSame(await send(driver, call), expected, what)
    assertSame(await ipc(driver, 'fs:exists', { path: 'data' }), answered, `the next call after ${what}`)
  }
  const [leak, source] = await driver.executeScript('return [String(window.__leak), String(window.fetch)]')
  assertSame(leak, 'undefined', 'what the rigged page caught')
  check(!/[0-9a-f]{32}/.test(source), `the shell's fetch shows a stamp: ${source}`)
})

test('the main page stays in place whatever it is navigated to', async () => {
  const start = await driver.getCurrentUrl()
  await driver.executeScript(`window.__stay = 'here'`)
  const stays = async (what) => {
    await sleep(700)
    assertSame(await driver.executeScript('return [location.href, window.__stay]'), [start, 'here'], what)
  }
  for (const to of ['about:blank', '/__ipc/x', 'morvik://localhost/__ipc/fetch_key', '/', '/assets/fonts/UFL.txt']) {
    await driver.executeScript('location.href = arguments[0]', to)
    await stays(to)
  }
  await driver.executeScript('location.reload()')
  await stays('a reload')
  // A load the window itself is asked for, as for a link dropped on it, goes nowhere either.
  const { pageLoad } = await driver.manage().getTimeouts()
  await driver.manage().setTimeouts({ pageLoad: 1500 })
  for (const to of ['about:blank', 'morvik://localhost/__ipc/fetch_key', 'morvik://localhost/']) {
    try {
      await driver.get(to)
    } catch (e) {
      if (e.name !== 'TimeoutError') throw e  // a load refused before it starts never ends
    }
    await stays(`the window asked to load ${to}`)
  }
  await driver.manage().setTimeouts({ pageLoad })
  // A form posting a JSON-looking text to a command does not run it.
  await driver.executeScript(`
    const form = document.body.appendChild(document.createElement('form'))
    form.method = 'POST'
    form.enctype = 'text/plain'
    form.action = 'morvik://localhost/__ipc/window:set_title'
    const field = form.appendChild(document.createElement('input'))
    field.name = '{"label":"main","title":"Posted","x":"'
    field.value = '"}'
    form.submit()`)
  await stays('a form posted to a command')
  assertSame(windowsTitled('Posted').length, 0, 'windows retitled by the form')
  // A frame inside the page still goes to our pages.
  const framed = await driver.executeAsyncScript(`
    const done = arguments[0]
    const f = document.body.appendChild(document.createElement('iframe'))
    f.onload = () => { const at = f.contentWindow.location.href; f.remove(); done(at) }
    f.src = 'morvik://localhost/assets/fonts/UFL.txt'`)
  assertSame(framed, 'morvik://localhost/assets/fonts/UFL.txt', 'a frame of ours')
  assertSame(await ipc(driver, 'fs:exists', { path: 'data' }), { status: 200, body: 'true' }, 'the bridge afterwards')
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
  assertSame(await pick([{ key: 'Escape' }]), { status: 200, body: 'null' }, 'cancelled dialog')
  const chosen = join(DATA_DIR, 'data', 'favorites.json')
  assertSame(await pick([{ key: 'ctrl+l' }, { type: chosen }, { key: 'Return' }]), { status: 200, body: JSON.stringify(chosen) }, 'chosen file')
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
  const second = await newWindowByKeys(mainHandle)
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
  assertSame(query.status, 400, 'adapter_query in the second window')
  assertSame(await ipc(driver, 'window:set_title', { label, title: 'Second Window' }), { status: 200, body: 'null' }, 'set_title')
  await eventually('the second title', () => windowsTitled('Second Window').length === 1)
  check(windowsTitled('New Connection').length === 1, 'main kept its title')
  assertSame(await pageArea(), [1280, 800], 'page area of the second window')
  await screenshot('second')
  // The page's size is where the window starts, not a lower bound: the user can still shrink it.
  execFileSync('xdotool', ['windowsize', '--sync', windowsTitled('Second Window')[0], '900', '600'])
  await eventually('a smaller page area', async () => {
    const [width, height] = await pageArea()
    return width === 900 && height < 600
  }, 5000)
  // The page destroys its own window (without waiting for the answer, as the page does).
  await driver.executeScript(
    `fetch('morvik://localhost/__ipc/window:destroy', {method: 'POST', body: JSON.stringify({label: arguments[0]})})`,
    label,
  )
  await eventually('the second window gone', async () => (await driver.getAllWindowHandles()).length === 1)
  await driver.switchTo().window(mainHandle)
  check(windowsTitled('Second Window').length === 0, 'the second window is gone')
})

run({ failedShot: 'failed' })
