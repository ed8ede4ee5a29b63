// MySQL through an SSH jump host in the real app: a profile with the tunnel switched on connects,
// runs a query in the workspace and disconnects; a wrong jump host password shows the back end's
// error and opens no workspace. The jump host's log must show the forwarded channel to MariaDB, so
// a direct connection that ignored the tunnel does not pass.
// Same environment as app.test.mjs (run.sh), plus the MariaDB and sshd services' variables
// (MORVIK_TEST_MYSQL_*, MORVIK_TEST_SSH_*): without them the file fails under CI=true, else skips.
import { execFileSync } from 'node:child_process'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Builder, By, Key } from 'selenium-webdriver'

const APP = process.env.MORVIK_APP
const SERVER = process.env.WEBDRIVER_URL
const SHOTS = process.env.SCREENSHOT_DIR

const NEEDED = [
  'MORVIK_TEST_MYSQL_PORT',
  'MORVIK_TEST_MYSQL_USER',
  'MORVIK_TEST_MYSQL_PASSWORD',
  'MORVIK_TEST_SSH_HOST',
  'MORVIK_TEST_SSH_PORT',
  'MORVIK_TEST_SSH_USER',
  'MORVIK_TEST_SSH_PASSWORD',
  'MORVIK_TEST_SSH_LOG',
]
const missing = NEEDED.filter((v) => !process.env[v])
if (missing.length > 0) {
  if (process.env.CI === 'true') {
    console.log(`not ok - the MariaDB and sshd services are needed: ${missing.join(', ')} not set`)
    console.log('0 passed, 1 failed')
    process.exit(1)
  }
  console.log(`# skipped: ${missing.join(', ')} not set (start scripts/services/mariadb.sh and sshd.sh)`)
  console.log('0 passed, 0 failed')
  process.exit(0)
}
const env = process.env
const MYSQL = { host: '127.0.0.1', port: env.MORVIK_TEST_MYSQL_PORT, user: env.MORVIK_TEST_MYSQL_USER, password: env.MORVIK_TEST_MYSQL_PASSWORD }
const JUMP = { host: env.MORVIK_TEST_SSH_HOST, port: env.MORVIK_TEST_SSH_PORT, user: env.MORVIK_TEST_SSH_USER, password: env.MORVIK_TEST_SSH_PASSWORD }

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function eventually(what, probe, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs
  let last
  while (Date.now() < end) {
    try {
      last = await probe()
    } catch {
      last = undefined
    }
    if (last) return last
    await sleep(100)
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`)
}

function check(cond, message) {
  if (!cond) throw new Error(message)
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b)

function windowsTitled(title) {
  try {
    const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`
    return execFileSync('xdotool', ['search', '--name', pattern], { encoding: 'utf8' }).split('\n').filter(Boolean)
  } catch {
    return []
  }
}

async function screenshot(name) {
  if (!SHOTS) return
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'))
}

// Menus and the form move while the kit animates them, so a click is retried until the element takes it.
async function click(locator) {
  await eventually(`a click on ${locator}`, async () => {
    for (const e of await driver.findElements(locator)) {
      if (!(await e.isDisplayed()) || !(await e.isEnabled())) continue
      await e.click()
      return true
    }
    return false
  })
}

const button = (text) => click(By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)}]`))

const overlayItem = (text) =>
  By.xpath(`//div[contains(@class,'v-overlay')]//div[contains(@class,'v-list-item ')][normalize-space(.)=${JSON.stringify(text)}]`)

// The SSH section and the MySQL fields both have a "Port", so a field is looked up inside its section.
const field = (section, label) =>
  By.xpath(`//*[contains(@class,${JSON.stringify(section)})]//label[normalize-space(.)=${JSON.stringify(label)}]/following::input[1]`)

// Replaces a field's text like a user and waits until the form holds it (fields may come with defaults).
async function fill(locator, value) {
  const input = await eventually(`the field ${locator}`, () => driver.findElement(locator))
  await input.click()
  await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform()
  await input.sendKeys(value)
  const holds = async () => (await driver.executeScript('return arguments[0].value', input)) === String(value)
  await eventually(`${locator} to hold its value`, holds, 5000)
}

const alertText = () =>
  driver.executeScript(`const a = document.querySelector('.connect-view--alert'); return a && a.textContent.trim()`)

async function newTunnelledProfile(name, jumpPassword) {
  await eventually('the connection screen', () => driver.findElement(By.css('.connect-view')))
  await click(By.css('.favorites-list--new'))
  await fill(By.xpath(`//label[normalize-space(.)='Connection Name']/following::input[1]`), name)
  await click(By.css('.connect-view--card .v-select .v-field'))
  await click(overlayItem('MySQL'))
  await eventually('the MySQL fields', () => driver.findElement(By.css('.mysql-fieldset')))
  await fill(field('mysql-fieldset', 'MySQL Host'), MYSQL.host)
  await fill(field('mysql-fieldset', 'Port'), MYSQL.port)
  await fill(field('mysql-fieldset', 'MySQL User'), MYSQL.user)
  await fill(field('mysql-fieldset', 'MySQL Password'), MYSQL.password)
  await click(By.xpath(`//*[contains(@class,'connect-view--ssh')]//label[normalize-space(.)='SSH Tunnel']`))
  await fill(field('connect-view--ssh', 'SSH Host'), JUMP.host)
  await fill(field('connect-view--ssh', 'Port'), JUMP.port)
  await fill(field('connect-view--ssh', 'SSH User'), JUMP.user)
  await fill(field('connect-view--ssh', 'SSH Password'), jumpPassword)
}

// The jump host logs every forwarded channel with its target; counting them tells whether a
// connection went through it.
const forwardsToMysql = () => {
  const target = `target ${MYSQL.host} port ${MYSQL.port}`
  return readFileSync(env.MORVIK_TEST_SSH_LOG, 'utf8').split('\n').filter((l) => l.includes('direct') && l.includes(target)).length
}

// What the shown tab displays: cells, alert text and statistics chips.
const shownTab = () =>
  driver.executeScript(`
    const tab = [...document.querySelectorAll('.view--tabs-window-item')].find((t) => t.style.display !== 'none')
    const results = tab.querySelector('.tab--results')
    return {
      head: [...results.querySelectorAll('th')].map((e) => e.textContent),
      cells: [...results.querySelectorAll('td')].map((e) => e.textContent),
      alert: results.querySelector('.v-alert')?.textContent.trim() ?? null,
      waiting: !!results.querySelector('.query-wait'),
      stats: [...tab.querySelectorAll('.tab--stats .v-chip')].map((e) => e.textContent.trim()),
    }`)

// The editor's hidden text area takes key presses, not element typing.
async function runInEditor(sql) {
  const shown = await eventually('the editor', async () => {
    for (const e of await driver.findElements(By.css('.the-editor'))) if (await e.isDisplayed()) return e
    return null
  })
  await shown.click()
  await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform()
  await driver.actions().sendKeys(sql).perform()
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform()
}

const tests = []
const test = (name, fn) => tests.push({ name, fn })
let driver

test('a MySQL profile through the jump host connects, runs a query and disconnects', async () => {
  const forwardsBefore = forwardsToMysql()
  await newTunnelledProfile('Via Jump', JUMP.password)
  await button('Connect')
  await eventually('the title "Via Jump"', () => windowsTitled('Via Jump').length === 1)
  await eventually('a channel forwarded by the jump host to MariaDB', () => forwardsToMysql() > forwardsBefore, 5000)
  await runInEditor('SELECT 41+1 AS answer')
  const r = await eventually('the result', async () => {
    const s = await shownTab()
    return !s.waiting && s.cells.length > 0 ? s : null
  })
  check(same(r.head, ['answer']) && same(r.cells, ['42']), `result: ${JSON.stringify(r)}`)
  check(r.stats[0] === 'Rows: 1', `stats: ${r.stats}`)
  await screenshot('mysql-ssh-result')
  await click(By.css('.nav-disconnect'))
  await eventually('the connection screen', () => driver.findElement(By.css('.connect-view')))
  await eventually('the title "New Connection"', () => windowsTitled('New Connection').length === 1)
  await eventually('"Successfully disconnected."', () =>
    driver.executeScript(`return document.querySelector('.snackbar--text')?.textContent.includes('Successfully disconnected.')`),
  )
})

test("a wrong jump host password shows the back end's error and opens no workspace", async () => {
  await newTunnelledProfile('Bad Jump', `${JUMP.password}-wrong`)
  await button('Connect')
  const shown = await eventually('the alert', alertText)
  check(/^Failed to authenticate with the (jump host|SSH Server)$/.test(shown), `alert says ${shown}`)
  await screenshot('mysql-ssh-refused')
  check((await driver.findElements(By.css('.the-editor'))).length === 0, 'a workspace opened')
  check(windowsTitled('Bad Jump').length === 0, 'the window took the refused profile\'s name')
  check((await driver.findElements(By.css('.connect-view'))).length === 1, 'the connection screen went away')
})

async function main() {
  let passed = 0
  let failed = 0
  try {
    driver = await new Builder()
      .usingServer(SERVER)
      .withCapabilities({ browserName: 'morvik', 'webkitgtk:browserOptions': { binary: APP, args: ['--automation'] } })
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
        await screenshot(`mysql-ssh-failed-${passed + failed}`)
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
