// The workspace in the real app against an in-memory SQLite database: running statements with the
// editor's key, the result table and its statistics and column widths, integers past a double's precision,
// "No Results", a back-end error, the sidebar's databases and tables with the filter, a second tab with its
// own result, the focus order and Select All beside hidden tabs, far jumps in a big result, dragging the
// resize handles, the result table as assistive tools read it, and Disconnect.
// Same environment as app.test.mjs (run.sh): MORVIK_APP, WEBDRIVER_URL, SCREENSHOT_DIR.
import { execFileSync } from 'node:child_process'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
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

async function resultOf(sql, timeoutMs) {
  await runInEditor(sql)
  await sleep(200)
  return eventually(
    `the result of ${sql}`,
    async () => {
      const r = await shownTab()
      return !r.waiting && (r.head.length > 0 || r.alert) ? r : null
    },
    timeoutMs,
  )
}

// The shown tab's results area, in page scripts.
const shownResults = `[...document.querySelectorAll('.view--tabs-window-item')]
  .find((t) => t.getAttribute('aria-hidden') !== 'true').querySelector('.tab--results')`

// The header cells and cells of the shown result whose text does not fit, cut by the ellipsis.
const cutCells = () =>
  driver.executeScript(`
    return [...${shownResults}.querySelectorAll('th, td')]
      .filter((cell) => cell.scrollWidth > cell.clientWidth && cell.clientWidth < 200 - 8)
      .map((cell) => cell.textContent)`)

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

test("the page's first result has room for every header name once the header's bold face has loaded", async () => {
  // Ten columns do not fit the area, so each is as wide as its name; the bold face is first needed here.
  const names = Array.from({ length: 10 }, (_, i) => `quarterly_revenue_${i}`)
  const r = await resultOf(`SELECT ${names.map((name) => `1 AS ${name}`).join(', ')}`)
  check(same(r.head, names), `header: ${r.head}`)
  await driver.executeAsyncScript(`
    const done = arguments[0]
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(done)))`)
  const cut = await cutCells()
  check(cut.length === 0, `cut: ${cut}`)
  await screenshot('workspace-first-header')
})

test('a column is as wide as its widest text, not its longest', async () => {
  // Eight columns of nine different texts of 30 narrow letters and one of 15 wide ones: too wide for the area
  // together, so each column is as wide as its widest text, which has the fewest characters.
  const column = (k) => `CASE WHEN i = 5 THEN '${'W'.repeat(15)}' ELSE '${'i'.repeat(29)}' || i END AS c${k}`
  const columns = Array.from({ length: 8 }, (_, k) => column(k)).join(', ')
  const r = await resultOf(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) SELECT ${columns} FROM n`)
  check(r.cells.length === 80, `cells: ${r.cells.length}`)
  const cut = await cutCells()
  check(cut.length === 0, `cut: ${cut}`)
  await screenshot('workspace-widths')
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

// Where the focus is: the index of the query tab it is in (-1 outside them) and whether that tab is hidden,
// whether it is in an editor, and whether it fell back to the page's body.
const focusAt = () =>
  driver.executeScript(`
    const focused = document.activeElement
    const tab = focused?.closest('.view--tabs-window-item')
    return {
      tab: [...document.querySelectorAll('.view--tabs-window-item')].indexOf(tab),
      hidden: tab?.getAttribute('aria-hidden') === 'true',
      editor: !!focused?.closest('.the-editor'),
      body: !focused || focused === document.body,
    }`)

// Presses Tab (Shift+Tab when `back`) until the focus is in an editor; every place the focus passed on the way.
async function tabToEditor(back) {
  const path = []
  for (let press = 0; press < 40; press++) {
    if (back) await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform()
    else await driver.actions().sendKeys(Key.TAB).perform()
    const at = await focusAt()
    path.push(at)
    if (at.editor) return path
  }
  throw new Error(`no editor within 40 presses: ${JSON.stringify(path)}`)
}

const activeIndex = async () => (await tabTitles()).findIndex((title) => title.startsWith('*'))

// The focus reaches the shown tab's editor, and passes through no hidden tab and never falls back to the body.
async function checkTabsTo(shown, back, from) {
  await driver.executeScript('arguments[0].focus()', from)
  const path = await tabToEditor(back)
  const wrong = path.filter((at) => at.body || at.hidden || (at.tab !== -1 && at.tab !== shown))
  check(wrong.length === 0 && path.at(-1).tab === shown, `${back ? 'Shift+Tab' : 'Tab'}: ${JSON.stringify(path)}`)
}

test('Tab and Shift+Tab from the tab strip reach the shown tab\'s editor, never a hidden one', async () => {
  const strip = async () => (await driver.findElements(By.css('.view--tab')))[await activeIndex()]
  const reconnect = await driver.findElement(By.css('.nav-reconnect'))

  // Two tabs, the second shown.
  await click(By.xpath(`//button[contains(@class,'view--tab')][contains(., 'Query 3')]`))
  await eventually('the second tab shown', async () => (await activeIndex()) === 1)
  await checkTabsTo(1, false, await strip())
  await checkTabsTo(1, true, await strip())

  // A tab opened with the keys from the editor: the focus leaves the tab that is now hidden, and the keyboard
  // alone gets into the new tab's editor.
  await focusEditor()
  await driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform()
  await eventually('a third tab', async () => same(await tabTitles(), ['Query 2', 'Query 3', '*Query 4']))
  const left = await focusAt()
  check(!left.hidden, `the focus stayed in the hidden tab: ${JSON.stringify(left)}`)
  const path = await tabToEditor(false)
  check(path.at(-1).tab === 2 && path.every((at) => !at.hidden && !at.body), `Tab: ${JSON.stringify(path)}`)

  // Three tabs, the middle one shown, also from Reconnect backwards round the end of the page.
  await click(By.xpath(`//button[contains(@class,'view--tab')][contains(., 'Query 3')]`))
  await eventually('the middle tab shown', async () => (await activeIndex()) === 1)
  await checkTabsTo(1, false, await strip())
  await checkTabsTo(1, true, await strip())
  await checkTabsTo(1, true, reconnect)
})

// Per tab, how many groups of rows of its result are kept out of the rendering.
const waitingBodies = () =>
  driver.executeScript(`return [...document.querySelectorAll('.view--tabs-window-item')].map((tab) =>
    tab.querySelectorAll('.data-table-area :not(.data-table-spacer)[style*="display: none"]').length)`)

test('Select All beside a hidden 10,000-row result selects none of it', async () => {
  const r = await resultOf(
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) SELECT 'far ' || i AS far, i FROM n`,
    60000,
  )
  check(r.cells.length === 20000 && r.cells.at(-2) === 'far 10000', `cells: ${r.cells.length}`)
  check((await waitingBodies())[1] > 40, `waiting bodies: ${await waitingBodies()}`)

  await click(By.xpath(`//button[contains(@class,'view--tab')][contains(., 'Query 2')]`))
  await eventually('the first tab shown', async () => (await activeIndex()) === 0)
  const before = await waitingBodies()
  const selectAll = {
    'Control+A outside the editor': async () => {
      await driver.executeScript('document.activeElement?.blur()')
      await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform()
    },
    'the Select All command of the context menu': () => driver.executeScript(`document.execCommand('selectAll')`),
  }
  for (const [how, act] of Object.entries(selectAll)) {
    await act()
    const selected = await eventually(`a selection by ${how}`, async () => {
      const text = await driver.executeScript('return getSelection().toString()')
      // The shown tab's own result is in it.
      return text.includes('answer\n42') ? text : null
    })
    await sleep(300)
    check(!selected.includes('far '), `${how} took rows of the hidden result`)
    const after = await waitingBodies()
    check(same(after, before), `${how} brought hidden rows into the rendering: ${before} then ${after}`)
    await driver.executeScript('getSelection().removeAllRanges()')
  }
})

test('a far jump in a big result shows its rows in the first frame at the new place', async () => {
  await click(By.xpath(`//button[contains(@class,'view--tab')][contains(., 'Query 3')]`))
  await eventually('the big result shown', async () => (await activeIndex()) === 1)
  // At each frame after a scroll, before it is painted: whether rows lie under the middle of the area.
  await driver.executeScript(`
    const results = ${shownResults}
    window.__blankFrames = []
    window.__scrolls = 0
    let pending = false
    results.addEventListener('scroll', () => {
      window.__scrolls++
      if (pending) return
      pending = true
      requestAnimationFrame(() => {
        pending = false
        const box = results.getBoundingClientRect()
        const under = document.elementFromPoint(box.left + 20, box.top + box.height / 2)
        if (!under?.closest('tbody:not(.data-table-spacer)')) window.__blankFrames.push(results.scrollTop)
      })
    })`)
  const frames = () => driver.executeScript('return [window.__scrolls, window.__blankFrames]')

  // End, from a click on a cell, and back with Home.
  await driver.findElement(By.xpath(`//td[normalize-space(.)='far 3']`)).click()
  for (const key of [Key.END, Key.HOME]) {
    const [before] = await frames()
    await driver.actions().sendKeys(key).perform()
    await eventually(`a scroll by the key`, async () => (await frames())[0] > before)
    await sleep(500)
  }
  // Jumps like a drag of the scroll bar's thumb, one a frame.
  await driver.executeAsyncScript(`
    const done = arguments[0]
    const results = ${shownResults}
    const stops = [0.62, 0.18, 0.95, 0.4, 1]
    const jump = () => {
      if (stops.length === 0) return setTimeout(done, 300)
      results.scrollTop = stops.shift() * (results.scrollHeight - results.clientHeight)
      requestAnimationFrame(() => requestAnimationFrame(jump))
    }
    jump()`)
  const [scrolls, blank] = await frames()
  check(scrolls >= 7, `scroll events: ${scrolls}`)
  check(blank.length === 0, `frames without rows at scroll positions ${blank}`)
  const last = await driver.executeScript(`
    const results = ${shownResults}
    const cells = results.querySelectorAll('td')
    const box = cells[cells.length - 2].getBoundingClientRect()
    const area = results.getBoundingClientRect()
    return [cells[cells.length - 2].textContent, box.height > 0 && box.bottom <= area.bottom && box.top >= area.top]`)
  check(same(last, ['far 10000', true]), `the last row at the end: ${last}`)
  await screenshot('workspace-far-jump')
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

// The tables the accessibility tree holds (accessible-tables.py), with the cells of the given rows.
const here = dirname(fileURLToPath(import.meta.url))
function accessibleTables(...rows) {
  // Debian's own Python, which has the GObject bindings; the bus comes from the session, not the display.
  const env = { ...process.env }
  delete env.DISPLAY
  const out = execFileSync('/usr/bin/python3', [join(here, 'accessible-tables.py'), ...rows.map(String)], {
    encoding: 'utf8',
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  return JSON.parse(out)
}

test('assistive tools read the result as one table whose header cells head its cells, and no hidden tab\'s', async () => {
  accessibleTables()
  const count = (await tabTitles()).length
  await click(By.css('.view--tab-new'))
  await eventually('a new tab shown', async () => (await activeIndex()) === count)
  const r = await resultOf('WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) SELECT i, i * 2 AS twice FROM n')
  check(r.cells.length === 1000, `cells: ${r.cells.length}`)
  const tables = await eventually('the result in the accessibility tree', async () => {
    const found = accessibleTables(1, 2, -1)
    return found.length > 0 && found[0].cells['-1'] ? found : null
  })
  // The hidden tabs hold the 10,000-row result and "answer": neither is there.
  check(tables.length === 1, `tables: ${JSON.stringify(tables.map((t) => t.headers))}`)
  const [table] = tables
  check(same(table.headers, ['i', 'twice']) && table.columns === 2, `headers: ${JSON.stringify(table)}`)
  check(table.attributes.rowcount === '501', `row count: ${JSON.stringify(table.attributes)}`)
  const cell = (text, header) => ({ text, headers: [header] })
  check(same(table.cells['1'], [cell('1', 'i'), cell('2', 'twice')]), `row 1: ${JSON.stringify(table.cells['1'])}`)
  check(same(table.cells['2'], [cell('2', 'i'), cell('4', 'twice')]), `row 2: ${JSON.stringify(table.cells['2'])}`)
  const last = table.cells['-1']
  check(last.every((c, k) => same(c.headers, [['i', 'twice'][k]]) && /^\d+$/.test(c.text)), `last row: ${JSON.stringify(last)}`)

  // The page's own view of the same: one table, a header row and cells of the one table.
  const roles = await Promise.all(
    [By.css('.view--tabs-window-item:not([aria-hidden]) th'), By.css('.view--tabs-window-item:not([aria-hidden]) td')].map(
      async (locator) => (await driver.findElement(locator)).getAriaRole(),
    ),
  )
  check(same(roles, ['columnheader', 'cell']), `roles: ${roles}`)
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
