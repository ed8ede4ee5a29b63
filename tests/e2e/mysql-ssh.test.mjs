// MySQL through an SSH jump host in the real app: a profile with the tunnel switched on connects,
// runs a query in the workspace and disconnects; a wrong jump host password shows the back end's
// error and opens no workspace; quitting the app with a tunnel open ends its session with a
// disconnect. The jump host's log must show the forwarded channel to MariaDB, so a direct
// connection that ignored the tunnel does not pass.
// Same environment as app.test.mjs (run.sh), plus the MariaDB and sshd services' variables
// (MORVIK_TEST_MYSQL_*, MORVIK_TEST_SSH_*): without them the file fails under CI=true, else skips.
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { By, Key } from 'selenium-webdriver'
import {
  alertText,
  button,
  check,
  click,
  configure,
  driver,
  eventually,
  overlayItem,
  run,
  runInEditor,
  same,
  screenshot,
  shownTab,
  startSession,
  test,
  windowsTitled,
} from './harness.mjs'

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

configure({ timeoutMs: 20000 })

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

// The local ports of the established TCP connections to the jump host: the app's SSH sessions,
// which the jump host's log names by them.
const sessionsToJumpHost = () =>
  readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .map((l) => l.trim().split(/\s+/))
    .filter(([, , remote, state]) => state === '01' && remote?.endsWith(`:${Number(JUMP.port).toString(16).toUpperCase().padStart(4, '0')}`))
    .map(([, local]) => parseInt(local.split(':')[1], 16))

// How often the jump host's log says goodbye to that port: the log outlives the test, and an earlier
// session may have had the same port, so only a new line counts.
const goodbyes = (session) =>
  readFileSync(env.MORVIK_TEST_SSH_LOG, 'utf8').split(`Received disconnect from 127.0.0.1 port ${session}:11: Disconnected by User`)
    .length - 1

test('quitting with Ctrl+Q while connected ends the jump host session with a disconnect', async () => {
  const forwardsBefore = forwardsToMysql()
  await newTunnelledProfile('Quit Via Jump', JUMP.password)
  await button('Connect')
  await eventually('the title "Quit Via Jump"', () => windowsTitled('Quit Via Jump').length === 1)
  await eventually('a channel forwarded by the jump host to MariaDB', () => forwardsToMysql() > forwardsBefore, 5000)
  const sessions = sessionsToJumpHost()
  check(sessions.length === 1, `sessions to the jump host: ${sessions}`)
  const earlier = goodbyes(sessions[0])
  const [xid] = windowsTitled('Quit Via Jump')
  execFileSync('xdotool', ['windowfocus', '--sync', xid])
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+q'])
  await eventually('the app to quit', () => windowsTitled('Quit Via Jump').length === 0, 10000)
  await eventually(`the jump host to log the disconnect of port ${sessions[0]}`, () => goodbyes(sessions[0]) > earlier, 5000)
  // The app is gone: the driver lets its session go, and later tests get a new one.
  await driver.quit().catch(() => {})
  await startSession()
})

run({ failedShot: 'mysql-ssh-failed' })
