// The profile file in the real app: a file the page can never read is kept before a save
// replaces it, one it cannot read for now is left alone, and two windows keep each other's saves.
// Same environment as app.test.mjs (run.sh): MORVIK_APP, WEBDRIVER_URL, SCREENSHOT_DIR,
// MORVIK_DATA_DIR.
import { execFileSync } from 'node:child_process'
import { createCipheriv, createHmac, randomBytes } from 'node:crypto'
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import {
  DATA_DIR,
  button,
  check,
  click,
  driver,
  eventually,
  listItems,
  newSqliteProfile,
  newWindowByKeys,
  overlayItem,
  run,
  same,
  snack,
  startSession,
  test,
  windowsTitled,
} from './harness.mjs'

const RED = 'rgb(244, 67, 54)'
const FOLDER = join(DATA_DIR, 'data')
const FILE = join(FOLDER, 'favorites.json')
const ENVELOPE = /^\{"iv":"[0-9a-f]{32}","hmac":"[0-9a-f]{64}","ciphertext":"[0-9a-f]+"\}$/

// A new app whose local-data folder holds exactly `bytes` as the profile file (nothing when null).
async function restartWith(bytes) {
  await driver.quit()
  rmSync(FOLDER, { recursive: true, force: true })
  if (bytes !== null) {
    mkdirSync(FOLDER, { recursive: true })
    writeFileSync(FILE, bytes)
  }
  await startSession()
}

// The bar once it shows a text that `wanted` accepts: [text, colour].
const snackShowing = (what, wanted) =>
  eventually(what, async () => {
    const s = await snack()
    if (s) s[0] = s[0].trim()
    return s && wanted(s[0], s[1]) ? s : null
  })

async function saveSqliteProfile(name) {
  await newSqliteProfile(name)
  await button('Use Memory')
  await button('Save')
}

// A profile envelope of `list` under a key the app does not hold, as after its credential-store
// item was reset.
function envelopeUnderAnotherKey(list) {
  const key = randomBytes(32)
  const iv = randomBytes(16)
  const aes = createCipheriv('aes-256-cbc', key, iv)
  const ciphertext = Buffer.concat([aes.update(JSON.stringify(list), 'utf8'), aes.final()])
  const hmac = createHmac('sha256', key).update(ciphertext).digest('hex')
  return Buffer.from(JSON.stringify({ iv: iv.toString('hex'), hmac, ciphertext: ciphertext.toString('hex') }))
}

const unreadable = [
  // Damaged UTF-8 with what a copy through the bridge could get wrong: characters beyond ASCII and
  // beyond the basic plane, a run of digits longer than a double holds, a NUL, CR LF.
  ['that is damaged', Buffer.from('[{"name":"caf\u00e9 \u2713 \ud83d\ude00","port":123456789012345678901}\r\n\u0000 cut sh', 'utf8')],
  ['made under another key', envelopeUnderAnotherKey([{ id: '1', name: 'Before the reset' }])],
  ['with an entry that is no profile', Buffer.from('[null,{"id":"1","name":"Beside a null"}]')],
]

for (const [what, damaged] of unreadable) {
  test(`a profile file ${what} is kept byte for byte and the save lands`, async () => {
    await restartWith(damaged)
    await snackShowing('the failed read in red', (_, colour) => colour === RED)

    await saveSqliteProfile('After the damage')
    const [shown] = await snackShowing('the save', (text) => text.startsWith('Saved.'))
    const kept = readdirSync(FOLDER).filter((name) => name !== 'favorites.json')
    check(kept.length === 1 && /^favorites-unreadable-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ\.json$/.test(kept[0]), `kept ${kept}`)
    check(shown === `Saved. The unreadable profile file was kept as data/${kept[0]}`, `the bar says ${shown}`)
    check(readFileSync(join(FOLDER, kept[0])).equals(damaged), 'the kept copy differs from the damaged file')
    check(ENVELOPE.test(readFileSync(FILE, 'utf8')), 'the profile file is no envelope')
    check(same(await listItems(), ['After the damage']), `the list shows ${await listItems()}`)
  })
}

test('a profile file that is not UTF-8 is left as it was, and the bar says why', async () => {
  const bytes = Buffer.from([0x5b, 0x7b, 0xff, 0xfe, 0x7d, 0x5d])
  await restartWith(bytes)
  await snackShowing('the failed read in red', (_, colour) => colour === RED)

  await saveSqliteProfile('Kept out')
  const expected = `The profile file could not be read and was left as it was: failed to read ${FILE}: not valid UTF-8 text`
  await snackShowing('the refused save', (text, colour) => colour === RED && text === expected)
  check(readFileSync(FILE).equals(bytes), 'the profile file was changed')
  check(readdirSync(FOLDER).length === 1, 'a copy was made of what could not be read')
  check((await listItems()).includes('Kept out'), 'the unsaved profile left the list')
})

test('two windows keep each other\'s saves', async () => {
  await restartWith(null)
  const main = await driver.getWindowHandle()
  // As a user opens a second window: Ctrl+N on the focused first one.
  const [xid] = await eventually('the window titled', () => windowsTitled('New Connection').length === 1 && windowsTitled('New Connection'))
  execFileSync('xdotool', ['windowfocus', '--sync', xid])
  const second = await newWindowByKeys(main)
  await driver.switchTo().window(second)
  await eventually('the second page', () => driver.findElement(By.css('.favorites-list--new')))

  await driver.switchTo().window(main)
  await saveSqliteProfile('from one')
  await snackShowing('"Saved" in the first window', (text) => text === 'Saved')
  await driver.switchTo().window(second)
  await saveSqliteProfile('from two')
  await snackShowing('"Saved" in the second window', (text) => text === 'Saved')
  const both = ['from one', 'from two']
  await eventually('both in the second window', async () => JSON.stringify(await listItems()) === JSON.stringify(both))

  // The first window's next write starts from the file too.
  await driver.switchTo().window(main)
  const first = await driver.findElement(By.xpath(`//div[contains(@class,'favorites-list--item')][normalize-space(.)='from one']`))
  await first.findElement(By.css('.favorites-list--menu')).click()
  await click(overlayItem('Duplicate'))
  const all = ['from one', 'from one - Copy', 'from two']
  await eventually('all three in the first window', async () => JSON.stringify(await listItems()) === JSON.stringify(all))

  // What the file holds, as a new app reads it.
  await driver.quit()
  await startSession()
  await eventually('all three after a restart', async () => JSON.stringify(await listItems()) === JSON.stringify(all))
})

run({ failedShot: 'profiles-failed' })
