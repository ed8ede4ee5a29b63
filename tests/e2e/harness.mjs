// What every end-to-end file shares: the WebDriver session on the real app, waiting, clicking,
// screenshots, the X window lookup, and the loop that runs a file's tests and prints the closing
// "N passed, N failed" line that run.sh adds up. Not a *.test.mjs itself, so run.sh leaves it alone.
import { execFileSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Builder, By, Key } from 'selenium-webdriver'

// Set by run.sh.
export const APP = process.env.MORVIK_APP
export const SERVER = process.env.WEBDRIVER_URL
export const SHOTS = process.env.SCREENSHOT_DIR
export const DRIVER_LOG = process.env.WEBDRIVER_LOG
export const DATA_DIR = process.env.MORVIK_DATA_DIR

// The session on the app; a live binding, so a file sees the new one after startSession().
export let driver

const settings = { timeoutMs: 15000, retryOnError: true }

// A file's own patience: the default wait of eventually() and click(), and whether a probe that
// throws is tried again (true) or fails the wait at once (false).
export function configure({ timeoutMs, retryOnError } = {}) {
  if (timeoutMs !== undefined) settings.timeoutMs = timeoutMs
  if (retryOnError !== undefined) settings.retryOnError = retryOnError
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export async function eventually(what, probe, timeoutMs = settings.timeoutMs) {
  const end = Date.now() + timeoutMs
  let last
  while (Date.now() < end) {
    if (settings.retryOnError) {
      try {
        last = await probe()
      } catch {
        last = undefined
      }
    } else {
      last = await probe()
    }
    if (last) return last
    await sleep(100)
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`)
}

export function check(cond, message) {
  if (!cond) throw new Error(message)
}

export const same = (a, b) => JSON.stringify(a) === JSON.stringify(b)

export function assertSame(actual, expected, what) {
  const a = JSON.stringify(actual)
  const e = JSON.stringify(expected)
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`)
}

// X window ids whose title is exactly `title` (no window manager: the X tree is all there is).
export function windowsTitled(title) {
  try {
    const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`
    return execFileSync('xdotool', ['search', '--name', pattern], { encoding: 'utf8' }).split('\n').filter(Boolean)
  } catch {
    return []
  }
}

export async function screenshot(name) {
  if (!SHOTS) return
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'))
}

export async function startSession() {
  driver = await new Builder()
    .usingServer(SERVER)
    .withCapabilities({ browserName: 'morvik', 'webkitgtk:browserOptions': { binary: APP, args: ['--automation'] } })
    .build()
  return driver
}

// A real Ctrl+N on the focused window: the page leaves it alone, so it reaches the File menu's
// accelerator. Answers the handle of the window it opens, beside the one of `current`.
export async function newWindowByKeys(current) {
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+n'])
  const handles = await eventually('a second window', async () => {
    const h = await driver.getAllWindowHandles()
    return h.length === 2 ? h : null
  })
  return handles.find((h) => h !== current)
}

// Menus, panels and the form move while the kit animates them, so a click is retried until the
// element takes it.
export async function click(locator) {
  await eventually(`a click on ${locator}`, async () => {
    for (const e of await driver.findElements(locator)) {
      if (!(await e.isDisplayed()) || !(await e.isEnabled())) continue
      await e.click()
      return true
    }
    return false
  })
}

export const button = (text) => click(By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)}]`))

export const overlayItem = (text) =>
  By.xpath(`//div[contains(@class,'v-overlay')]//div[contains(@class,'v-list-item ')][normalize-space(.)=${JSON.stringify(text)}]`)

export const alertText = () =>
  driver.executeScript(`const a = document.querySelector('.connect-view--alert'); return a && a.textContent.trim()`)

// The notification bar: [its text, its background colour], or null while it is not there.
export const snack = () =>
  driver.executeScript(`
    const bar = document.querySelector('.snackbar .v-snackbar__wrapper')
    const text = document.querySelector('.snackbar--text')
    return bar && text ? [text.textContent, getComputedStyle(bar).backgroundColor] : null`)

export const listItems = () =>
  driver.executeScript(`return [...document.querySelectorAll('.favorites-list--item')].map((e) => e.textContent.trim())`)

// Starts a new profile of type SQLite named `name` in the connection form.
export async function newSqliteProfile(name) {
  await click(By.css('.favorites-list--new'))
  const field = await driver.findElement(By.xpath(`//label[normalize-space(.)='Connection Name']/following::input[1]`))
  await field.sendKeys(name)
  await click(By.css('.connect-view--card .v-select .v-field'))
  await click(overlayItem('SQLite'))
  await eventually('the SQLite fields', () => driver.findElement(By.css('.sqlite-fieldset')))
}

// What the shown tab displays: header, cells, alert text and statistics chips.
export const shownTab = () =>
  driver.executeScript(`
    const tab = [...document.querySelectorAll('.view--tabs-window-item')].find((t) => t.getAttribute('aria-hidden') !== 'true')
    const results = tab.querySelector('.tab--results')
    return {
      head: [...results.querySelectorAll('th')].map((e) => e.textContent),
      cells: [...results.querySelectorAll('td.data-table-cell')].map((e) => e.textContent),
      alert: results.querySelector('.v-alert')?.textContent.trim() ?? null,
      waiting: !!results.querySelector('.query-wait'),
      stats: [...tab.querySelectorAll('.tab--stats .v-chip')].map((e) => e.textContent.trim()),
    }`)

// Clicks into the shown tab's editor until its hidden text area has the focus (right after a connect
// the page may still be settling) and returns the editor's element.
export async function focusEditor() {
  return eventually('the focus in the editor', async () => {
    let shown = null
    for (const e of await driver.findElements(By.css('.the-editor'))) if (await e.isDisplayed()) shown = e
    if (!shown) return null
    await shown.click()
    const focused = await driver.executeScript(
      `const a = document.activeElement; return !!a && a.tagName === 'TEXTAREA' && arguments[0].contains(a)`,
      shown,
    )
    return focused ? shown : null
  })
}

// Types into the shown tab's editor like a user (the editor's hidden text area takes key presses, not
// element typing), repeated until the editor holds exactly the text, and runs the statement around
// the cursor with Control+Enter.
export async function runInEditor(sql) {
  await eventually(`the editor to take the text ${JSON.stringify(sql)}`, async () => {
    const shown = await focusEditor()
    await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform()
    await driver.actions().sendKeys(sql).perform()
    return (await driver.executeScript('return arguments[0].env?.editor?.getValue() ?? null', shown)) === sql
  })
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform()
}

const tests = []
export const test = (name, fn) => tests.push({ name, fn })

// Runs the file's tests in order on one session, a screenshot `<failedShot>-N` for each failure,
// and ends with the closing line run.sh reads (also when the session cannot start).
export async function run({ failedShot }) {
  let passed = 0
  let failed = 0
  try {
    await startSession()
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
        await screenshot(`${failedShot}-${passed + failed}`)
      } catch {}
    }
  }
  try {
    await driver.quit()
  } catch {}
  console.log(`${passed} passed, ${failed} failed`)
  process.exit(failed === 0 ? 0 : 1)
}
