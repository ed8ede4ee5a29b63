// The profile file in the real app: a file the page cannot read is never overwritten by a save.
// Same environment as app.test.mjs (run.sh): MORVIK_APP, WEBDRIVER_URL, SCREENSHOT_DIR,
// MORVIK_DATA_DIR.
import { randomBytes } from 'node:crypto'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { DATA_DIR, button, check, driver, eventually, listItems, newSqliteProfile, run, snack, startSession, test } from './harness.mjs'

const RED = 'rgb(244, 67, 54)'
const FILE = join(DATA_DIR, 'data/favorites.json')

test('a save over a profile file that does not read leaves the file as it was', async () => {
  // An envelope whose authentication code cannot match this keyring's key.
  const hex = (bytes) => randomBytes(bytes).toString('hex')
  const text = JSON.stringify({ iv: hex(16), hmac: hex(32), ciphertext: hex(64) })
  mkdirSync(join(DATA_DIR, 'data'), { recursive: true })
  writeFileSync(FILE, text)
  // The page reads the file as it starts.
  await driver.quit()
  await startSession()
  await eventually('the failed read in red', async () => (await snack())?.[1] === RED)

  await newSqliteProfile('Kept out')
  await button('Use Memory')
  await button('Save')
  const [shown] = await eventually('the refused save', async () => {
    const s = await snack()
    return s && s[1] === RED && s[0].includes('left as it was') ? s : null
  })
  check(readFileSync(FILE, 'utf8') === text, 'the profile file was changed')
  check(!shown.startsWith('Saved'), `the bar says ${shown}`)
  check((await listItems()).includes('Kept out'), 'the unsaved profile left the list')
})

run({ failedShot: 'profiles-failed' })
