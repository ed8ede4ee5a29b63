// The connection screen in the real app: saving an SQLite profile into the encrypted file,
// testing, connecting and disconnecting it, a failing profile, and the list after a restart.
// Same environment as app.test.mjs (run.sh): MORVIK_APP, WEBDRIVER_URL, SCREENSHOT_DIR,
// MORVIK_DATA_DIR.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import {
  DATA_DIR,
  alertText,
  button,
  check,
  click,
  driver,
  eventually,
  listItems,
  newSqliteProfile,
  overlayItem,
  run,
  screenshot,
  sleep,
  snack,
  startSession,
  test,
  windowsTitled,
} from './harness.mjs'

const byText = (tag, text) => By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`)

// The shell's open-file dialog is a GTK window of its own; choose `path` in it like a user.
async function chooseInFileDialog(path) {
  const [xid] = await eventually('the file dialog', () => windowsTitled('Open File')[0] && windowsTitled('Open File'))
  execFileSync('xdotool', ['windowfocus', '--sync', xid])
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+l'])
  await sleep(300)
  execFileSync('xdotool', ['type', '--delay', '20', path])
  await sleep(300)
  execFileSync('xdotool', ['key', 'Return'])
  await eventually('the dialog to close', () => windowsTitled('Open File').length === 0)
}

test('an SQLite profile using memory is saved into an encrypted file', async () => {
  await eventually('the connection screen', () => driver.findElement(By.css('.connect-view')))
  await newSqliteProfile('Scratch')
  await button('Use Memory')
  await button('Save')
  await eventually('"Saved"', async () => (await snack())?.[0] === 'Saved ')
  const text = readFileSync(join(DATA_DIR, 'data/favorites.json'), 'utf8')
  check(/^\{"iv":"[0-9a-f]{32}","hmac":"[0-9a-f]{64}","ciphertext":"[0-9a-f]+"\}$/.test(text), `file holds ${text}`)
  check(!text.includes('Scratch'), 'the profile name is in the clear')
  check((await listItems()).includes('Scratch'), 'the profile is listed')
})

test('testing the profile succeeds in green', async () => {
  await button('Test')
  const [text, colour] = await eventually('the test result', async () => {
    const s = await snack()
    return s && s[0].startsWith('The connection') ? s : null
  })
  check(text === 'The connection test was a success! ', `snack says ${text}`)
  check(colour === 'rgb(76, 175, 80)', `snack colour ${colour}`)
  await screenshot('connect-tested')
})

test('connecting titles the window with the name; disconnecting gives "New Connection" again', async () => {
  await button('Connect')
  await eventually('the title "Scratch"', () => windowsTitled('Scratch').length === 1)
  await screenshot('connect-workspace')
  const disconnect = await eventually('a Disconnect button', () =>
    driver.executeScript(`return document.querySelector('.nav-disconnect') ||
      [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Disconnect')`),
  )
  await disconnect.click()
  await eventually('the title "New Connection"', () => windowsTitled('New Connection').length === 1)
  await eventually('the connection screen', () => driver.findElement(By.css('.connect-view')))
  await eventually('"Successfully disconnected."', async () => (await snack())?.[0] === 'Successfully disconnected. ')
})

test('a profile whose database file is gone shows the back end error in the alert', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'morvik-e2e-db-'))
  const file = join(dir, 'gone.db')
  writeFileSync(file, '')
  try {
    await newSqliteProfile('Gone')
    await button('Select File')
    await chooseInFileDialog(file)
    await eventually('the chosen path', () =>
      driver.executeScript(`const p = document.querySelector('.sqlite-fieldset--path'); return p && p.textContent.trim() === arguments[0]`, file),
    )
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
  await button('Test')
  const shown = await eventually('the alert', alertText)
  check(/unable to open database file|no such file/i.test(shown), `alert says ${shown}`)
  await screenshot('connect-failed')
  // Another profile clears the alert.
  await click(byText('div', 'Scratch'))
  await eventually('the alert to go', async () => !(await alertText()))
})

test('typed passwords stay out of the page HTML, and the fields still show them', async () => {
  await click(By.css('.favorites-list--new'))
  await click(By.css('.connect-view--card .v-select .v-field'))
  await click(overlayItem('MySQL'))
  await eventually('the MySQL fields', () => driver.findElement(By.css('.mysql-fieldset')))
  await click(byText('label', 'SSH Tunnel'))
  await eventually('the SSH fields', () => driver.findElement(By.xpath(`//label[normalize-space(.)='SSH Password']`)))
  const field = (label) => driver.findElement(By.xpath(`//label[normalize-space(.)=${JSON.stringify(label)}]/following::input[1]`))
  const typed = { 'MySQL Password': 'db-Pa55word', 'SSH Password': 'jump-Pa55word' }
  for (const [label, text] of Object.entries(typed)) await (await field(label)).sendKeys(text)

  const html = await driver.executeScript('return document.documentElement.outerHTML')
  for (const text of Object.values(typed)) check(!html.includes(text), `the page's HTML holds ${text}`)
  for (const [label, text] of Object.entries(typed)) {
    const shown = await (await field(label)).getProperty('value')
    check(shown === text, `${label} shows ${shown}`)
  }
  // The eye shows the text as it was typed.
  await click(By.xpath(`//label[normalize-space(.)='MySQL Password']/ancestor::div[contains(@class,'v-field')]//i[contains(@class,'mdi-eye-off')]`))
  const input = await field('MySQL Password')
  await eventually('the password in plain view', async () => (await input.getAttribute('type')) === 'text')
  check((await input.getProperty('value')) === typed['MySQL Password'], 'the shown password changed')
})

test('after a restart the saved profile is listed again', async () => {
  await driver.quit()
  await startSession()
  await eventually('the saved profile', async () => (await listItems()).includes('Scratch'))
})

test('Ctrl+W does nothing on the connection screen; Ctrl+Shift+W closes the window', async () => {
  const [xid] = await eventually('the main window', () => windowsTitled('New Connection').length === 1 && windowsTitled('New Connection'))
  execFileSync('xdotool', ['windowfocus', '--sync', xid])
  await click(By.css('.connect-view--card'))
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+w'])
  await sleep(500)
  check(windowsTitled('New Connection').length === 1, 'Ctrl+W closed the window')
  check((await listItems()).includes('Scratch'), 'the page is still there')
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+w'])
  await eventually('the window to close', () => windowsTitled('New Connection').length === 0)
})

run({ failedShot: 'connect-failed' })
