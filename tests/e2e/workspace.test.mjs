// The workspace in the real app against an in-memory SQLite database: running statements with the
// editor's key, the result table and its statistics, integers past a double's precision, "No Results",
// a back-end error, the sidebar's databases and tables with the filter, a second tab with its own
// result, dragging the resize handles, and Disconnect.
// Same environment as app.test.mjs (run.sh): MORVIK_APP, WEBDRIVER_URL, SCREENSHOT_DIR.
import { By, Key, Origin } from 'selenium-webdriver'
import {
  check,
  click,
  driver,
  eventually,
  focusEditor,
  overlayItem,
  run,
  runInEditor,
  same,
  screenshot,
  shownTab,
  sleep,
  test,
} from './harness.mjs'

const tabTitles = () =>
  driver.executeScript(`return [...document.querySelectorAll('.view--tab')].map((b) =>
    (b.classList.contains('v-btn--active') ? '*' : '') + b.textContent.trim())`)

const visibleTables = () =>
  driver.executeScript(`return [...document.querySelectorAll('.li-table')]
    .filter((e) => e.offsetParent !== null).map((e) => e.textContent.trim())`)

async function resultOf(sql) {
  await runInEditor(sql)
  await sleep(200)
  return eventually(`the result of ${sql}`, async () => {
    const r = await shownTab()
    return !r.waiting && (r.head.length > 0 || r.alert) ? r : null
  })
}

test('connecting an in-memory SQLite profile opens the workspace with one tab', async () => {
  await eventually('the connection screen', () => driver.findElement(By.css('.connect-view')))
  const name = await driver.findElement(By.xpath(`//label[normalize-space(.)='Connection Name']/following::input[1]`))
  await name.sendKeys('Workspace')
  await click(By.css('.connect-view--card .v-select .v-field'))
  await click(overlayItem('SQLite'))
  await click(By.xpath(`//button[normalize-space(.)='Use Memory']`))
  await click(By.xpath(`//button[normalize-space(.)='Connect']`))
  await eventually('the editor', () => driver.findElement(By.css('.the-editor')))
  check(same(await tabTitles(), ['*Query 1']), `tabs: ${await tabTitles()}`)
})

test('a select shows its columns in order, the cells and the row count', async () => {
  const r = await resultOf(`SELECT 1+1, 'a' || 'b', 2.5, NULL`)
  check(same(r.head, ['1+1', "'a' || 'b'", '2.5', 'NULL']), `header: ${r.head}`)
  check(same(r.cells, ['2', 'ab', '2.5', '']), `cells: ${r.cells}`)
  check(r.stats[0] === 'Rows: 1', `stats: ${r.stats}`)
  check(/^Query Time: \d+\.\d\dms$/.test(r.stats[1]), `stats: ${r.stats}`)
  await screenshot('workspace-select')
})

test('integers a double cannot hold show every digit the back end wrote', async () => {
  const r = await resultOf('SELECT 9007199254740993, -9223372036854775808, 2.5')
  check(same(r.head, ['9007199254740993', '-9223372036854775808', '2.5']), `header: ${r.head}`)
  check(same(r.cells, ['9007199254740993', '-9223372036854775808', '2.5']), `cells: ${r.cells}`)
})

test('a thousand rows are all in the table; the last is on screen once scrolled to, and selecting the whole table copies every row', async () => {
  const r = await resultOf('WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) SELECT i, i * 2 AS twice FROM n')
  check(same(r.head, ['i', 'twice']), `header: ${r.head}`)
  const expected = Array.from({ length: 1000 }, (_, k) => [String(k + 1), String(2 * (k + 1))]).flat()
  check(same(r.cells, expected), `cells: ${r.cells.length}, ending ${r.cells.slice(-4)}`)
  check(r.stats[0] === 'Rows: 1000', `stats: ${r.stats}`)

  const results = `[...document.querySelectorAll('.view--tabs-window-item')]
    .find((t) => t.getAttribute('aria-hidden') !== 'true').querySelector('.tab--results')`
  await driver.executeScript(`const results = ${results}; results.scrollTop = results.scrollHeight`)
  await eventually('the last row inside the results area', () =>
    driver.executeScript(`
      const results = ${results}
      const cells = results.querySelectorAll('td')
      const last = cells[cells.length - 1].getBoundingClientRect()
      const area = results.getBoundingClientRect()
      return last.height > 0 && last.top >= area.top && last.bottom <= area.bottom`),
  )

  await driver.executeScript(`
    const results = ${results}
    results.scrollTop = 0
    const range = document.createRange()
    range.selectNodeContents(results)
    getSelection().removeAllRanges()
    getSelection().addRange(range)`)
  const rows = ['i\ttwice', ...Array.from({ length: 1000 }, (_, k) => `${k + 1}\t${2 * (k + 1)}`)]
  await eventually('every row in the selection', async () => {
    const lines = (await driver.executeScript('return getSelection().toString()')).split('\n').filter((l) => l !== '')
    return same(lines, rows)
  })
  await driver.executeScript('getSelection().removeAllRanges()')
})

test('a CREATE TABLE shows "No Results"', async () => {
  const r = await resultOf('CREATE TABLE orders (id INTEGER)')
  check(r.alert === 'No Results' && r.head.length === 0, `shows ${JSON.stringify(r)}`)
  check(r.stats[0] === 'Rows: 0', `stats: ${r.stats}`)
  await resultOf('CREATE TABLE Orders_archive (id INTEGER)')
  await resultOf('CREATE VIEW accounts AS SELECT 1 AS a')
})

test("an error shows the back end's message", async () => {
  const r = await resultOf('SELECT * FROM nowhere')
  check(/no such table: nowhere/.test(r.alert ?? ''), `alert: ${r.alert}`)
  check(r.stats[0] === 'Rows: 0', `the last good numbers stay: ${r.stats}`)
})

test('the sidebar lists "main" and, once it is chosen, the tables; the filter narrows them', async () => {
  await click(By.css('#view--sidebar .v-autocomplete .v-field'))
  await click(overlayItem('main'))
  const tables = await eventually('the tables', async () => {
    const t = await visibleTables()
    return t.length === 3 ? t : null
  })
  check(same([...tables].sort(), ['Orders_archive', 'accounts', 'orders']), `tables: ${tables}`)
  const filter = await driver.findElement(By.css('#view--sidebar .table-filter input'))
  await filter.sendKeys('ord')
  await eventually('the filtered list', async () => same((await visibleTables()).sort(), ['Orders_archive', 'orders']))
  await filter.sendKeys('[')
  await eventually('an invalid pattern taken as text', async () => (await visibleTables()).length === 0)
  await filter.sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, '^a')
  await eventually('names starting with a', async () => same(await visibleTables(), ['accounts']))
  await screenshot('workspace-sidebar')
})

test('a second tab runs its own query and the first keeps its result', async () => {
  await click(By.css('.view--tab-new'))
  await eventually('a second tab', async () => same(await tabTitles(), ['Query 1', '*Query 2']))
  const r = await resultOf('SELECT 42 AS answer')
  check(same(r.head, ['answer']) && same(r.cells, ['42']), `second tab: ${JSON.stringify(r)}`)
  await click(By.xpath(`//button[contains(@class,'view--tab')][contains(., 'Query 1')]`))
  const first = await eventually('the first tab', async () => {
    const s = await shownTab()
    return s.alert ? s : null
  })
  check(/no such table: nowhere/.test(first.alert), `first tab: ${JSON.stringify(first)}`)
})

test('the tab and sidebar keys work while the editor has the focus', async () => {
  await focusEditor()
  const ctrl = (...keys) => driver.actions().keyDown(Key.CONTROL).sendKeys(...keys).keyUp(Key.CONTROL).perform()
  await ctrl('t')
  await eventually('a third tab, active', async () => same(await tabTitles(), ['Query 1', 'Query 2', '*Query 3']))
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys(Key.ARROW_RIGHT).keyUp(Key.ALT).keyUp(Key.CONTROL).perform()
  await eventually('next wraps to the first', async () => same(await tabTitles(), ['*Query 1', 'Query 2', 'Query 3']))
  await ctrl('w')
  await eventually('the first tab closed', async () => same(await tabTitles(), ['*Query 2', 'Query 3']))
  await focusEditor()
  await ctrl('k')
  await eventually('the focus in the database selector', () =>
    driver.executeScript(`return !!document.activeElement?.closest('.v-autocomplete')`),
  )
})

// The page boxes of the shown tab's editor handle and of the sidebar's handle, and the page's height.
const handles = () =>
  driver.executeScript(`
    const tab = [...document.querySelectorAll('.view--tabs-window-item')].find((t) => t.getAttribute('aria-hidden') !== 'true')
    const box = (e) => { const r = e.getBoundingClientRect(); return {left: r.left, top: r.top, bottom: r.bottom} }
    return {
      editor: box(tab.querySelector('.resize-handle')),
      sidebar: box(document.querySelector('#view--sidebar + .resize-handle')),
      height: innerHeight,
    }`)

// A real drag: the pointer goes to `from` (page coordinates), presses, moves to `to` and lets go.
const drag = (from, to) =>
  driver
    .actions()
    .move({ origin: Origin.VIEWPORT, ...from })
    .press()
    .move({ origin: Origin.VIEWPORT, ...to })
    .release()
    .perform()

test('the resize handles follow the pointer, and the editor\'s stays inside the window', async () => {
  const before = await handles()
  const x = Math.round(before.editor.left) + 200
  const y = Math.round(before.editor.top) + 2
  await drag({ x, y }, { x, y: y + 150 })
  const editor = (await handles()).editor
  check(editor.top === y + 150, `editor handle at ${editor.top} after a drag to ${y + 150}`)

  const sx = Math.round(before.sidebar.left) + 2
  await drag({ x: sx, y: 400 }, { x: sx + 100, y: 400 })
  const sidebar = (await handles()).sidebar
  check(sidebar.left === sx + 100, `sidebar handle at ${sidebar.left} after a drag to ${sx + 100}`)

  // Near the bottom it still follows; past the point where it would leave the window it stops.
  const low = before.height - 40
  await drag({ x, y: y + 152 }, { x, y: low })
  check((await handles()).editor.top === low, `editor handle not at ${low}`)
  await drag({ x, y: low + 2 }, { x, y: before.height - 1 })
  const last = await handles()
  check(last.editor.bottom <= last.height, `editor handle at ${last.editor.top}..${last.editor.bottom}, window ${last.height} high`)
  await screenshot('workspace-resized')
})

test('Disconnect returns to the connection screen with "Successfully disconnected."', async () => {
  await click(By.css('.nav-disconnect'))
  await eventually('the connection screen', () => driver.findElement(By.css('.connect-view')))
  const text = await eventually('the notification', () =>
    driver.executeScript(`return document.querySelector('.v-snackbar')?.textContent ?? null`),
  )
  check(text.includes('Successfully disconnected.'), `notification: ${text}`)
})

run({ failedShot: 'workspace-failed' })
