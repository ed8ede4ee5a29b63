// Big results in the real window, each figure beside its reference from the same run:
//  1. a 10,000-row, 10-column SQLite result from the click on Run Query to the painted table, against a plain
//     one-table rendering of the same cells with the same cell styles in the same place (goal <= 0.35x);
//  2. with that result in a tab: opening a new tab, switching to the result's tab and away from it, each to the
//     painted window (goal <= 250 ms), beside the same switches with a one-row result;
//  3. Select All (the editing command of Ctrl+A and the context menu) in the new tab beside the hidden result,
//     which must cost what it costs beside a one-row result and select none of the hidden rows, and in the
//     result's own tab, where it brings every row into the rendering;
//  4. a 100,000-row result: Run Query to the painted table and the web process's peak memory.
//
// "Painted": the DOM holds every cell, then two animation frames have passed. A frame's callbacks run before
// its style, layout and paint, so the first callback comes before the frame that lays out the new cells and the
// second only once that frame is done; forcing layout from script instead would miss the paint and, for content
// the engine skips until it is on screen, measure work no frame does. The reference ends the same way.
//   node render.mjs --port N --app PATH --driver-pid PID [--rows 10000] [--big-rows 100000] [--rounds 5]
import { parseArgs } from 'node:util'
import { findWebProcesses, processMemoryMb } from './procfs.mjs'
import { startApp } from './webdriver.mjs'

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    app: { type: 'string' },
    'driver-pid': { type: 'string' },
    rows: { type: 'string', default: '10000' },
    'big-rows': { type: 'string', default: '100000' },
    rounds: { type: 'string', default: '5' },
  },
})
const rows = Number(values.rows)
const bigRows = Number(values['big-rows'])
const rounds = Number(values.rounds)
const base = `http://127.0.0.1:${values.port}`
const PAINT_GOAL = 0.35
const SWITCH_GOAL_MS = 250

// Ten columns of integers, reals, texts and NULLs from a recursive count; no ";" so the editor takes it whole.
const queryOf = (n) =>
  [
    'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ' + n + ')',
    "SELECT i AS c0, i * 2 AS c1, i * 0.5 AS c2, 'row ' || i AS c3, NULL AS c4,",
    "  hex(i) AS c5, i % 7 AS c6, 'text ' || (i * 31 % 1000) AS c7, i - 5000 AS c8, length('x' || i) AS c9",
    'FROM n',
  ].join('\n')
const SMALL = 'SELECT 1 AS c0'
// A text of the last row of the big result, as a selection of its cells holds it.
const lastRow = `row ${rows}\t`

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (x) => `${x.toFixed(0)} ms`

// Page helpers, installed once. The shown tab is the one whose strip button is active; the reference copies the
// result table's cell styles as they were when this benchmark was written, under a class of its own.
const helpers = `
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
  const shownTab = () => {
    const buttons = [...document.querySelectorAll('.view--tab')]
    const index = buttons.findIndex((b) => b.classList.contains('v-btn--active'))
    return document.querySelectorAll('.view--tabs-window-item')[index]
  }
  const style = document.createElement('style')
  style.textContent = \`
    .bench-reference table { border-spacing: 0; min-width: 100%; }
    .bench-reference th, .bench-reference td {
      font-size: 0.8em; padding: 2px 4px; white-space: nowrap; max-width: 200px; overflow: hidden;
      text-overflow: ellipsis; border-bottom: thin solid rgba(var(--v-border-color), var(--v-border-opacity));
    }
    .bench-reference th {
      height: 2em; position: sticky; top: 0; background: rgb(var(--v-theme-background)); text-align: left;
    }
    .bench-reference th + th { border-left: 1px solid rgba(var(--v-border-color), var(--v-border-opacity)); }
    .bench-reference td { cursor: pointer; }\`
  document.head.appendChild(style)

  // The body of every adapter_query reply, noted when it has been read, before the page parses it.
  const fetchBefore = window.fetch
  window.fetch = async (...args) => {
    const response = await fetchBefore(...args)
    if (String(args[0]).endsWith('/adapter_query')) {
      const text = response.text.bind(response)
      response.text = async () => {
        const body = await text()
        window.__bench.reply = { at: performance.now(), body }
        return body
      }
    }
    return response
  }
  window.__bench = { frames, shownTab, reply: null }`

// Runs `sql` in the shown tab by its Run Query button; resolves once `cells` result cells are in the DOM and
// painted, or with the alert's text.
const runScript = `
  const [sql, cells, done] = arguments
  const { frames, shownTab } = window.__bench
  const tab = shownTab()
  const results = tab.querySelector('.tab--results')
  tab.querySelector('.the-editor').env.editor.setValue(sql, 1)
  window.__bench.reply = null
  const shown = results.getElementsByClassName('data-table-cell')
  let built = null
  const clicked = performance.now()
  const observer = new MutationObserver(() => {
    const alert = results.querySelector('.v-alert')
    if (alert) {
      observer.disconnect()
      done({ error: alert.textContent })
    } else if (built === null && shown.length === cells) {
      built = performance.now()
      observer.disconnect()
      frames().then(() => {
        const painted = performance.now()
        const reply = window.__bench.reply
        if (cells > 1) window.__bench.big = reply.body
        done({ reply: reply.at - clicked, built: built - clicked, painted: painted - clicked,
               backEnd: Number(JSON.parse(reply.body).elapsed_ms) })
      })
    }
  })
  observer.observe(results, { childList: true, subtree: true })
  tab.querySelector('.run-query').click()`

// The reference: the last big reply's cells as one plain table in the shown tab's results area, timed from the
// first element made to the painted table; then taken out again.
const referenceScript = `
  const [done] = arguments
  const { frames, shownTab } = window.__bench
  const { fields, rows } = JSON.parse(window.__bench.big)
  const results = shownTab().querySelector('.tab--results')
  const start = performance.now()
  const frame = document.createElement('div')
  frame.className = 'bench-reference'
  const table = document.createElement('table')
  const head = table.createTHead().insertRow()
  for (const field of fields) {
    const th = document.createElement('th')
    th.setAttribute('width', '150')
    th.textContent = field
    head.appendChild(th)
  }
  const body = table.createTBody()
  for (const row of rows) {
    const tr = document.createElement('tr')
    for (const field of fields) {
      const td = document.createElement('td')
      const value = row[field]
      td.textContent = value === null || value === undefined ? '' : String(value)
      tr.appendChild(td)
    }
    body.appendChild(tr)
  }
  frame.appendChild(table)
  results.appendChild(frame)
  const built = performance.now()
  frames().then(() => {
    const painted = performance.now()
    frame.remove()
    frames().then(() => done({ built: built - start, painted: painted - start }))
  })`

// Select All, timed to the painted window after the selection has changed; then whether the selection's text
// holds `probe`, and the selection is cleared again.
const selectAllScript = `
  const [probe, done] = arguments
  const start = performance.now()
  document.addEventListener('selectionchange', () => window.__bench.frames().then(() => {
    const ms = performance.now() - start
    const holds = getSelection().toString().includes(probe)
    getSelection().removeAllRanges()
    window.__bench.frames().then(() => done({ ms, holds }))
  }), { once: true })
  document.execCommand('selectAll')`

// A click in the tab strip ('new', or the index of a tab's button), timed to the painted window.
const switchScript = `
  const [target, done] = arguments
  const start = performance.now()
  if (target === 'new') document.querySelector('.view--tab-new').click()
  else document.querySelectorAll('.view--tab')[target].click()
  window.__bench.frames().then(() => done(performance.now() - start))`

const activeTab = (s) =>
  s.script(`return [...document.querySelectorAll('.view--tab')].findIndex((b) => b.classList.contains('v-btn--active'))`)

const s = await startApp(base, values.app)
try {

  // A new profile: type SQLite, in memory, then Connect.
  await s.clickWhenReady(() => s.find('.connect-view .v-select .v-field'))
  await s.clickWhenReady(() =>
    s.findXPath("//div[contains(@class,'v-overlay')]//div[contains(@class,'v-list-item')][contains(., 'SQLite')]"),
  )
  await s.clickWhenReady(() => s.findXPath("//button[contains(., 'Use Memory')]"))
  await s.clickWhenReady(() => s.find('.connect-view--connect'))
  await s.until("return Boolean(document.querySelector('.the-editor')?.env?.editor)")
  await s.script(helpers)

  async function run(sql, cells) {
    const r = await s.asyncScript(runScript, sql, cells)
    if (r.error) throw new Error(`the query failed: ${r.error}`)
    return r
  }

  // Opens a tab beside the first and selects all there, goes to the first and back to the new one, then closes
  // the new one again.
  async function switches() {
    const open = await s.asyncScript(switchScript, 'new')
    const selectAll = await s.asyncScript(selectAllScript, lastRow)
    if (selectAll.holds) throw new Error('Select All in the new tab took rows of the hidden result')
    const to = await s.asyncScript(switchScript, 0)
    if ((await activeTab(s)) !== 0) throw new Error('the first tab did not become active')
    const from = await s.asyncScript(switchScript, 1)
    if ((await activeTab(s)) !== 1) throw new Error('the new tab did not become active')
    await s.asyncScript(`
      const done = arguments[0]
      document.querySelectorAll('.view--tab-close')[1].click()
      window.__bench.frames().then(done)`)
    if ((await activeTab(s)) !== 0) throw new Error('closing the new tab did not go back to the first')
    return { open, to, from, selectAll: selectAll.ms }
  }

  // Warm-up: the big reply once, so the reference has its cells and the engine has seen the code.
  await run(queryOf(rows), rows * 10)

  const paint = []
  const reference = []
  const loaded = []
  const small = []
  for (let round = 0; round < rounds; round++) {
    await run(SMALL, 1)
    small.push(await switches())
    let ours
    let theirs
    for (const what of round % 2 === 0 ? ['ours', 'reference'] : ['reference', 'ours']) {
      await run(SMALL, 1)
      if (what === 'ours') ours = await run(queryOf(rows), rows * 10)
      else theirs = await s.asyncScript(referenceScript)
    }
    // The big result is back in the first tab for the switches.
    await run(queryOf(rows), rows * 10)
    const tabs = await switches()
    paint.push(ours)
    reference.push(theirs)
    loaded.push(tabs)
    console.log(
      `round ${round + 1}: Run Query to painted ${ms(ours.painted)} (back end ${ms(ours.backEnd)}, reply read ` +
        `${ms(ours.reply)}, cells in the DOM ${ms(ours.built)}); plain table ${ms(theirs.painted)} (DOM ` +
        `${ms(theirs.built)}); ratio ${(ours.painted / theirs.painted).toFixed(2)}; tabs with the result: open ` +
        `${ms(tabs.open)}, to it ${ms(tabs.to)}, from it ${ms(tabs.from)}; Select All beside it ` +
        `${ms(tabs.selectAll)} (one-row result ${ms(small.at(-1).selectAll)})`,
    )
  }

  const ours = median(paint.map((r) => r.painted))
  const theirs = median(reference.map((r) => r.painted))
  console.log(
    `${rows} x 10, Run Query to painted table: median ${ms(ours)} against ${ms(theirs)} for one plain table of ` +
      `the same cells: ratio ${(ours / theirs).toFixed(2)} of the medians, ` +
      `${median(paint.map((r, i) => r.painted / reference[i].painted)).toFixed(2)} median of the rounds ` +
      `(goal <= ${PAINT_GOAL})`,
  )
  const tabFigure = (key) => `${ms(median(loaded.map((r) => r[key])))} (one-row result ${ms(median(small.map((r) => r[key])))})`
  console.log(
    `tabs beside the ${rows}-row result, median to the painted window: open a new tab ${tabFigure('open')}, ` +
      `switch to it ${tabFigure('to')}, switch away ${tabFigure('from')} (goal <= ${SWITCH_GOAL_MS} ms each)`,
  )

  // Select All in the result's own tab brings every row into the rendering, which would weigh on the rounds
  // above; so it has rounds of its own, each on a new result.
  const selectShown = []
  for (let round = 0; round < rounds; round++) {
    await run(SMALL, 1)
    await run(queryOf(rows), rows * 10)
    const shown = await s.asyncScript(selectAllScript, lastRow)
    if (!shown.holds) throw new Error("Select All in the result's tab did not take its last row")
    selectShown.push(shown.ms)
  }
  console.log(
    `Select All, median to the painted window: in a new tab beside the hidden ${rows}-row result ` +
      `${tabFigure('selectAll')}, none of its rows selected; in the result's own tab ` +
      `${ms(median(selectShown))} (${selectShown.map(ms).join(', ')})`,
  )

  // Last, as it takes the most memory: the big result once, then a switch away from it and back.
  await run(SMALL, 1)
  const big = await run(queryOf(bigRows), bigRows * 10)
  const bigTabs = await switches()
  const alive = await s.script(
    `return window.__bench.shownTab().querySelector('.tab--results').getElementsByClassName('data-table-cell').length`,
  )
  if (alive !== bigRows * 10) throw new Error(`after the ${bigRows}-row result the tab shows ${alive} cells`)
  const web = findWebProcesses(Number(values['driver-pid']))
  const peak = web.map((pid) => processMemoryMb(pid).peak)
  console.log(
    `${bigRows} x 10, Run Query to painted table: ${ms(big.painted)} (back end ${ms(big.backEnd)}, reply read ` +
      `${ms(big.reply)}, cells in the DOM ${ms(big.built)}); web process peak memory ` +
      `${peak.map((mb) => `${mb.toFixed(0)} MB`).join(', ')}; tabs: open ${ms(bigTabs.open)}, to it ` +
      `${ms(bigTabs.to)}, from it ${ms(bigTabs.from)}; the window still answers with every cell`,
  )
} finally {
  await s.end().catch(() => {})
}
